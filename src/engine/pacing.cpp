// The pacing of the worker's requests (see pacing.h).
#include "engine/pacing.h"

#include <algorithm>

namespace {

// Whether tick `until` is still ahead of now (tick counts wrap).
// Whether the tick `until` is still ahead of `now`, for a pause of at most
// `longest`: what is left of it can never be more. A pause nothing ended (a
// service pause while no page is asked) would otherwise come back to life
// when the 32-bit tick count has moved on by 24.8 days and the signed
// difference turns.
bool Ahead(uint32_t until, uint32_t now, uint32_t longest) {
    const uint32_t left = until - now;
    return left > 0 && left <= longest;
}

}  // namespace

bool CountsAgainstItem(const ServiceAnswer& answer) {
    switch (answer.kind) {
        case ServiceAnswer::kNotImage:
        case ServiceAnswer::kCutBody:
        case ServiceAnswer::kUnusableUrl:
        case ServiceAnswer::kTooLarge:
            return true;
        case ServiceAnswer::kHttpStatus:
            return answer.status < 500 && answer.status != 408 && answer.status != 429;
        default:
            return false;
    }
}

bool SaysServiceIsBusy(const ServiceAnswer& answer) {
    const int status = answer.status;
    return answer.kind == ServiceAnswer::kHttpStatus && (status == 429 || status == 408 || status >= 500);
}

bool TransferGotNoAnswer(const ServiceAnswer& answer) {
    // A stall or a trickle ended by its bound is no answer in time, whether
    // or not a status came first.
    if (answer.kind == ServiceAnswer::kTimedOut) return true;
    return (answer.kind == ServiceAnswer::kNotSent || answer.kind == ServiceAnswer::kBroken) &&
           answer.status == 0;
}

bool TransferSaysNothingOfNetwork(const ServiceAnswer& answer) {
    // A local file that could not be created stops the transfer before any
    // request: nothing was asked of the network.
    return answer.kind == ServiceAnswer::kStopped || answer.kind == ServiceAnswer::kUnusableUrl ||
           (answer.kind == ServiceAnswer::kLocalWrite && answer.status == 0);
}

bool TransferFailedLocally(const ServiceAnswer& answer) {
    return answer.kind == ServiceAnswer::kLocalWrite;
}

bool PageSaysFeedIsWrong(int type, const ServiceAnswer& answer) {
    if (type != 0 && type != 1) return true;
    if (answer.kind != ServiceAnswer::kHttpStatus) return false;
    const int status = answer.status;
    if (status == 400 || status == 401 || status == 403 || status == 422) return true;
    return type == 1 && (status == 404 || status == 410);
}

bool PageGotNoAnswer(const ServiceAnswer& answer) {
    if (answer.kind == ServiceAnswer::kTimedOut) return true;  // not complete in time
    // An unreadable page came with a status; a failure before any came has none.
    return answer.status == 0 && answer.kind != ServiceAnswer::kDone &&
           answer.kind != ServiceAnswer::kHttpStatus && answer.kind != ServiceAnswer::kUnreadable;
}

bool PageSaysKeyIsRefused(const ServiceAnswer& answer, bool sentKey) {
    return sentKey && answer.kind == ServiceAnswer::kHttpStatus && answer.status == 401;
}

uint64_t CPacing::FreeSpaceFloor(uint64_t driveBytes) {
    const uint64_t share = driveBytes / 100 * kFloorPercent;
    return std::min(std::max(share, kFloorMinBytes), kFloorMaxBytes);
}

void CPacing::Reset() {
    m_downloadInterval = kDownloadIntervalMs;
    m_itemFailuresInRow = 0;
    m_cycleGaveNew.clear();
    m_restUntil.clear();
}

// ---- the download interval ------------------------------------------------------------------

uint32_t CPacing::AfterImage(bool nearlyFull) {
    m_itemFailuresInRow = 0;
    return nearlyFull ? kSlowIntervalMs : kDownloadIntervalMs;
}

uint32_t CPacing::AfterItemFailure(uint32_t interval) {
    ++m_itemFailuresInRow;
    if (m_itemFailuresInRow < kItemFailuresBeforeSlowing) return kDownloadIntervalMs;
    return std::min(std::max(interval, kDownloadIntervalMs) + kStretchStepMs, kMaxDownloadIntervalMs);
}

uint32_t CPacing::AfterBusyService(uint32_t interval) {
    return std::min(interval + kStretchStepMs, kMaxDownloadIntervalMs);
}

uint32_t CPacing::AfterTooManyRequests(uint32_t retryAfterMs) {
    if (retryAfterMs > kTooManyRequestsPauseMs) return std::min(retryAfterMs, kMaxRetryAfterMs);
    return kTooManyRequestsPauseMs;
}

// ---- requests that get no answer --------------------------------------------------------------

bool CPacing::NoAnswerPaused(uint32_t now) const {
    return m_noAnswerPauseMs != 0 && Ahead(m_noAnswerUntil, now, kLongestNoAnswerPauseMs);
}

uint32_t CPacing::NoAnswerWait(uint32_t now) const {
    const uint32_t left = m_noAnswerUntil - now;
    return std::max(kShortestNoAnswerWaitMs, std::min(left, kLongestNoAnswerPauseMs));
}

bool CPacing::NoteNoAnswer(uint32_t now) {
    const bool begins = m_noAnswerPauseMs == 0;
    if (begins) {
        m_noAnswerPauseMs = kFirstNoAnswerPauseMs;
        m_noAnswerSince = now;
    } else {
        m_noAnswerPauseMs = std::min(m_noAnswerPauseMs * 2, kLongestNoAnswerPauseMs);
    }
    m_noAnswerUntil = now + m_noAnswerPauseMs;
    return begins;
}

bool CPacing::NoteAnswer(uint32_t now, uint32_t* silentMs) {
    if (m_noAnswerPauseMs == 0) return false;
    *silentMs = now - m_noAnswerSince;
    m_noAnswerPauseMs = 0;
    return true;
}

// ---- the service's pause of page requests -----------------------------------------------------

bool CPacing::ServicePaused(uint32_t now) const {
    return m_servicePauseMs != 0 && Ahead(m_servicePauseUntil, now, kMaxRetryAfterMs);
}

uint32_t CPacing::NoteServiceUnwell(uint32_t retryAfterMs, uint32_t now) {
    uint32_t pause = m_servicePauseMs == 0 ? kFirstServicePauseMs : m_servicePauseMs * 2;
    pause = std::min(pause, kLongestServicePauseMs);
    if (retryAfterMs > pause) pause = std::min(retryAfterMs, kMaxRetryAfterMs);
    m_servicePauseMs = pause;
    m_servicePauseUntil = now + pause;
    return pause;
}

bool CPacing::NoteServiceWell() {
    const bool wasPaused = m_servicePauseMs != 0;
    m_servicePauseMs = 0;
    return wasPaused;
}

// ---- the API budget ---------------------------------------------------------------------------

bool CPacing::ApiRequestAllowed(uint32_t now) {
    while (!m_apiRequestTicks.empty() &&
           static_cast<uint32_t>(now - m_apiRequestTicks.front()) >= kApiWindowMs)
        m_apiRequestTicks.pop_front();
    return static_cast<int>(m_apiRequestTicks.size()) < kApiRequestsPerMinute;
}

void CPacing::NoteApiRequest(uint32_t now) {
    m_apiRequestTicks.push_back(now);
}

// ---- a feed's rest ----------------------------------------------------------------------------

void CPacing::NoteFeedGaveNew(int feed) {
    if (feed < 0) return;
    const size_t k = static_cast<size_t>(feed);
    if (m_cycleGaveNew.size() <= k) m_cycleGaveNew.resize(k + 1, 1);
    m_cycleGaveNew[k] = 1;
}

bool CPacing::StartFeedCycle(int feed, uint32_t now) {
    if (feed < 0) return false;
    const size_t k = static_cast<size_t>(feed);
    // A feed not seen in this run has not been through an empty cycle.
    if (m_cycleGaveNew.size() <= k) m_cycleGaveNew.resize(k + 1, 1);
    if (m_restUntil.size() <= k) m_restUntil.resize(k + 1, 0);
    // Its last round through the pages found only what is cached.
    if (!m_cycleGaveNew[k] && Ahead(m_restUntil[k], now, kRestAfterEmptyCycleMs)) return false;
    m_restUntil[k] = now + kRestAfterEmptyCycleMs;
    m_cycleGaveNew[k] = 0;
    return true;
}

// ---- the free-space floor ---------------------------------------------------------------------

bool CPacing::HasRoom(uint64_t available, uint64_t total, SpaceChange* change) {
    const bool room = available >= FreeSpaceFloor(total);
    *change = SpaceChange::kNone;
    if (room == m_lowSpace) {
        m_lowSpace = !room;
        *change = room ? SpaceChange::kRoomAgain : SpaceChange::kLow;
    }
    return room;
}

// ---- folders that cannot be written -------------------------------------------------------

bool CPacing::FolderPaused(const std::string& folder, uint32_t now) const {
    const auto it = m_failedFolders.find(folder);
    return it != m_failedFolders.end() && Ahead(it->second.until, now, kLongestFolderPauseMs);
}

bool CPacing::NoteFolderFailed(const std::string& folder, int error, uint32_t now) {
    const auto it = m_failedFolders.find(folder);
    if (it == m_failedFolders.end()) {
        m_failedFolders[folder] = FolderPause{kFirstFolderPauseMs, now + kFirstFolderPauseMs, error};
        return true;
    }
    it->second.pauseMs = std::min(it->second.pauseMs * 2, kLongestFolderPauseMs);
    it->second.until = now + it->second.pauseMs;
    it->second.error = error;
    return false;
}

bool CPacing::NoteFolderWritten(const std::string& folder) {
    return m_failedFolders.erase(folder) != 0;
}

bool CPacing::AnyFolderFailed(std::string* folder, int* error) const {
    if (m_failedFolders.empty()) return false;
    *folder = m_failedFolders.begin()->first;
    *error = m_failedFolders.begin()->second.error;
    return true;
}
