// Download passes: at most one wallpaper per pass from a feed's pool into the
// cache. When the cache, or the feed, is at its limit, the new image replaces
// a file the host has already shown, and that file leaves only once the new
// one has arrived (a failing service never shrinks the folder), and before
// the new one is stored (a file that cannot be deleted never grows it).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_callback.h"
#include "engine/download.h"
#include "engine/naming.h"
#include "engine/path.h"
#include "engine/vprop.h"
#include "platform/datetime.h"
#include "platform/fs.h"

namespace {

bool IsEmptyFile(const std::string& path) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    const bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    return empty;
}

enum FeedLogState { kNoState, kFeedFull };

}  // namespace

struct CDownloadPass::PassLimits {
    int maxLocal;
    int displayedMinimum;  // shown files on record before one is replaced
    // 64-bit: MaxLocal may be up to 9,999,999 and feeds many. The cache is
    // full for fetching at MaxLocal per enabled feed; shown files leave
    // without a replacement only above MaxLocal per configured feed.
    int64_t cacheLimit;
    int64_t trimLimit;
    int64_t fastPaceMark;
};

struct CDownloadPass::Pick {
    int feed = -1;
    int slot = -1;
    CLumoraItem item;
    std::string victim;  // the shown file the new image replaces (empty: none)
};

// A pass brings one wallpaper: when a transfer fails for its wallpaper alone
// (missing, refused, no image), the next one is tried at once, up to a few.
int CDownloadPass::DownloadImages(uint32_t* interval) {
    int result = kPassIdle;
    for (int k = 0; k < CPacing::kTransfersPerPass; ++k) {
        bool another = false;
        const uint32_t before = *interval;
        const int r = DownloadOne(interval, &another);
        if (k > 0 && r == kPassIdle) {
            *interval = before;  // nothing left to try: the failure stands
            break;
        }
        result = r;
        if (!another) break;
    }
    return result;
}

int CDownloadPass::DownloadOne(uint32_t* interval, bool* another) {
    Lock lock(*this);
    if (m_closing.load()) return kPassIdle;
    // No download and no eviction while the image folder's list is unknown.
    if (!FileListReady()) {
        *interval = CPacing::kDownloadIntervalMs;
        return kPassIdle;
    }

    const PassLimits limits = ComputeLimitsLocked();
    // Above its limit (a limit the user lowered, files of an older list) the
    // cache, or a feed, first gives up shown files, a few per pass: a
    // replacement would keep it above, and the pass goes on once it is
    // within. Whatever cannot go yet (held open by another program) holds
    // every new image back.
    for (int k = 0; k < kTrimsPerPass; ++k)
        if (!TrimStrayFilesLocked() && !TrimOverLimitLocked()) break;
    const int64_t count = m_cache.Records().GetCount();
    const bool cacheFull = count >= limits.cacheLimit;
    const bool overLimit = count > limits.cacheLimit;
    const std::string globalVictim = cacheFull ? GlobalVictimLocked(limits) : std::string();
    if (m_feeds.IsEmpty() && !cacheFull) {
        *interval = CPacing::kDownloadIntervalMs;
        return kPassIdle;
    }
    // The image folder's drive is away (unplugged, a share offline): no
    // transfer could be stored, and none is tried.
    if (!ImageFolderPresentLocked("DownloadImages")) {
        *interval = CPacing::kDownloadIntervalMs;
        return kPassIdle;
    }
    const int nextFeed = m_nextfeed;
    Pick pick;
    if (m_feeds.IsEmpty() || overLimit || !PickItemLocked(limits, cacheFull, globalVictim, &pick)) {
        if (cacheFull) NoteCacheFullLocked(true, count, limits.cacheLimit);
        SaveFileList(ListSave::kIfChanged);
        *interval = CPacing::kDownloadIntervalMs;
        return kPassIdle;
    }
    // Below the free-space floor no new download starts (and so no shown
    // file leaves). Asked only when there is something to fetch: an idle
    // pass touches no file.
    if (!DiskHasRoom()) {
        SaveFileList(ListSave::kIfChanged);
        *interval = CPacing::kDownloadIntervalMs;
        return kPassIdle;
    }
    if (!cacheFull) NoteCacheFullLocked(false, count, limits.cacheLimit);
    // While requests get no answer at all, one goes out now and then to see
    // whether they get one again; this pass waits for it. The feed keeps its
    // turn.
    if (NoAnswerPausedLocked()) {
        m_nextfeed = nextFeed;
        *interval = m_pacing.NoAnswerWait(m_clock->TickCount());
        return kPassFailed;
    }

    // Images blocked on the way (every one refused alike): the next try
    // waits for its time; the feed keeps its turn.
    if (m_imageBlock.Waiting(m_clock->TickCount())) {
        m_nextfeed = nextFeed;
        *interval = m_imageBlock.Wait(m_clock->TickCount());
        return kPassFailed;
    }

    // A folder the system refused to write waits for its next try, without
    // a file operation or a log line; the feeds' turn has moved on, so the
    // pass tries the next one at once (its folder may be another).
    if (m_pacing.FolderPaused(ItemFolderPath(m_settings.ImgFolder, pick.item), m_clock->TickCount())) {
        *interval = CPacing::kDownloadIntervalMs;
        *another = true;
        return kPassFailed;
    }

    std::string path;
    if (!BuildLocalName(pick.item, NamingLocked(), path)) {
        *interval = CPacing::kDownloadIntervalMs;
        return kPassFailed;
    }
    std::string temp = path;
    ReplaceExtension(temp, "__t");

    // The transfer runs without the lock: a dialog's OK or a cache clean on
    // the host's thread must not wait for it.
    const uint32_t generation = m_generation;
    const uint64_t maxBytes = ImageCapLocked();
    lock.Unlock();
    m_client->m_maxImageBytes = maxBytes;
    const ServiceAnswer answer = DownloadImage(pick.item.Url, temp);
    lock.Relock();
    // Whether anything answered: the same for a page request and a transfer.
    if (TransferGotNoAnswer(answer))
        NoteNoAnswerLocked("DownloadImages", answer);
    else if (!TransferSaysNothingOfNetwork(answer) && !m_closing.load())
        NoteAnswerLocked("DownloadImages");

    // Whether the transfer before this one brought an image: then a busy or
    // silent answer now is this wallpaper's, not the service's.
    const bool othersWork = m_lastTransferBroughtImage;
    if (!m_closing.load() && answer.kind != ServiceAnswer::kStopped && !TransferFailedLocally(answer))
        m_lastTransferBroughtImage = answer.Ok();
    if (!m_closing.load()) {
        if (answer.Ok()) {
            NoteImageCameLocked();
        } else if (NoteRefusalLocked(answer)) {
            // A try while images are blocked: it counts against no
            // wallpaper and says nothing new; the next one waits.
            *interval = m_imageBlock.Wait(m_clock->TickCount());
            return kPassFailed;
        }
    }

    if (generation != m_generation) {
        // The feeds or the cache were replaced meanwhile: this file belongs
        // to none of them.
        if (answer.Ok()) plat::DeleteFileAt(temp);
        LogMessage("DownloadImages: feeds changed during the transfer, %s dropped", path.c_str());
        return kPassFailed;
    }
    if (!answer.Ok()) {
        const bool refused = answer.kind == ServiceAnswer::kHttpStatus && answer.status == 403;
        *another =
            refused || TransferFailedLocally(answer) || (CountsAgainstItem(answer) && !m_closing.load());
        const int result = AnswerFailedTransferLocked(pick, answer, othersWork, interval);
        // This refusal began the block: no further try in this pass.
        if (m_imageBlock.Blocked()) {
            *another = false;
            *interval = m_imageBlock.Wait(m_clock->TickCount());
        }
        return result;
    }
    const int recorded = RecordDownloadLocked(pick, path, temp);
    if (recorded != kPassDownloaded) {
        // No room after all (the file it replaces is held open): the pass
        // found nothing it could do.
        if (recorded == kPassIdle) *interval = CPacing::kDownloadIntervalMs;
        return recorded;
    }
    *interval = m_pacing.AfterImage(m_cache.Records().GetCount() >= limits.fastPaceMark);
    return kPassDownloaded;
}

CDownloadPass::PassLimits CDownloadPass::ComputeLimitsLocked() const {
    PassLimits l;
    l.maxLocal = m_settings.MaxLocal;
    l.displayedMinimum = l.maxLocal > 9 ? 4 : 1;
    const int enabled = CountEnabledFeeds();
    l.cacheLimit = static_cast<int64_t>(l.maxLocal) * (enabled > 0 ? enabled : 1);
    l.trimLimit = TrimLimitLocked();
    l.fastPaceMark = l.cacheLimit * 4 / 5;
    return l;
}

// The next feed in turn that has a wallpaper to fetch and room for it: below
// its own limit and, when the cache is full, with the oldest shown file to
// give up; or at its own limit with one of its own shown files to give up.
bool CDownloadPass::PickItemLocked(const PassLimits& limits, bool cacheFull, const std::string& globalVictim,
                                   Pick* pick) {
    const int n = m_feeds.GetSize();
    const int start = ((m_nextfeed % n) + n) % n;
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        CLumoraFeed& feed = m_feeds[i];
        if (!feed.IsEnabled()) continue;
        const int files = CountFeedFiles(i);
        std::string victim;
        if (files >= limits.maxLocal) {
            // Above its own limit a feed brings nothing: the trim gives up
            // its shown files first.
            if (files == limits.maxLocal && limits.maxLocal > 0 && !feed.Items.IsEmpty())
                victim = OwnVictimLocked(i);
            if (victim.empty()) {
                if (m_said.Changed(CLoggedStates::kDownloadFeed, i, kFeedFull))
                    LogMessage("DownloadImages: feed %d per-feed cache full (%d/%d)", i, files,
                               limits.maxLocal);
                // A full feed whose pages are used up starts over, so that
                // it has new images to offer once a file of it was shown.
                if (limits.maxLocal > 0 && feed.Items.IsEmpty()) RotateIfExhaustedLocked(i);
                continue;
            }
        } else {
            if (cacheFull) {
                if (globalVictim.empty()) continue;
                victim = globalVictim;
            }
            m_said.Changed(CLoggedStates::kDownloadFeed, i, kNoState);
        }
        if (feed.Items.IsEmpty()) {
            RotateIfExhaustedLocked(i);
            continue;
        }
        // Its failing wallpapers wait for their next try, behind every
        // untried one.
        const bool pagesLeft = feed.LastPage > 0 && feed.Page < feed.LastPage;
        const int slot = m_pools.PickSlot(i, feed.Items, pagesLeft, m_clock->TickCount());
        if (slot < 0) {
            m_refreshSoon.store(true);  // its next page is what it needs
            continue;
        }
        pick->feed = i;
        pick->slot = slot;
        pick->item = feed.Items[pick->slot];
        pick->victim = victim;
        m_nextfeed = (i + 1) % n;
        return true;
    }
    return false;
}

void CDownloadPass::RotateIfExhaustedLocked(int i) {
    const CLumoraFeed& feed = m_feeds[i];
    if (feed.LastPage <= 0 || feed.Page < feed.LastPage) return;
    // A feed whose last round through the pages found only what is cached
    // rests first.
    if (!m_pacing.StartFeedCycle(i, m_clock->TickCount())) return;
    LogMessage("DownloadImages: feed %d pool exhausted, rotating", i);
    RotateFeedLocked(i);
}

// When the cache is full: the least recently shown file, once enough shown
// files are on record. A report of a file that is not in the cache is used
// up without a victim, one per pass.
std::string CDownloadPass::GlobalVictimLocked(const PassLimits& limits) {
    MutexLock shown(m_shownLock);
    if (m_dispfiles.GetCount() < limits.displayedMinimum || m_dispfiles.IsEmpty()) return std::string();
    const std::string head(m_dispfiles.GetHead().Path);
    if (m_cache.Records().Find(head) == m_cache.Records().end()) {
        m_dispfiles.RemoveHead();
        return std::string();
    }
    // A shown file of no feed (an older list's) makes room first.
    const std::string stray = ShownStrayFileLocked(limits.displayedMinimum);
    if (!stray.empty()) return stray;
    if (!IsHeldFileLocked(head)) return head;
    // The oldest is held open by another program and waits for its next
    // try: the next shown file that can go makes room.
    int candidates = m_dispfiles.GetCount() - (limits.displayedMinimum - 1);
    for (CFileList::iterator r = m_dispfiles.begin(); r != m_dispfiles.end() && candidates > 0;) {
        const std::string path(r->Path);
        if (m_cache.Records().Find(path) == m_cache.Records().end()) {
            r = m_dispfiles.RemoveAt(r);  // not a file of this cache
            --candidates;
            continue;
        }
        if (!IsHeldFileLocked(path)) return path;
        ++r;
        --candidates;
    }
    return std::string();
}

// A cache above its limit (a host that ended between a new image and the
// shown file it replaced, or a limit the user lowered) gives up one shown
// file, with no replacement, per call: a feed above its own limit first, then
// the cache above the limit of all feeds. Replacements alone would keep it
// above for good. Every configured feed counts, enabled or not: switching a
// feed off (or a refused key, a feed the service named wrong) must not
// delete the pictures the host shows.
bool CDownloadPass::TrimOverLimitLocked() {
    const PassLimits limits = ComputeLimitsLocked();
    if (limits.maxLocal <= 0) return false;
    std::string victim;
    for (int i = 0; i < m_feeds.GetSize() && victim.empty(); ++i)
        if (CountFeedFiles(i) > limits.maxLocal) victim = OwnVictimLocked(i);
    if (victim.empty() && m_cache.Records().GetCount() > limits.trimLimit)
        victim = GlobalVictimLocked(limits);
    if (victim.empty()) return false;
    const int64_t before = m_cache.Records().GetCount();
    LogMessage("DownloadImages: cache above its limit (%s/%s), a shown file leaves",
               std::to_string(before).c_str(), std::to_string(limits.trimLimit).c_str());
    EvictShownFileLocked(victim);
    return m_cache.Records().GetCount() < before;
}

int CDownloadPass::RecordDownloadLocked(const Pick& pick, const std::string& path, const std::string& temp) {
    // A transfer stopped before its first byte, or an empty answer, leaves
    // an empty file: that is no image.
    if (IsEmptyFile(temp)) {
        plat::DeleteFileAt(temp);
        LogMessage("DownloadImages: empty file for %s, dropped", pick.item.Url.c_str());
        CountFailedAttemptLocked(pick);
        return kPassFailed;
    }
    // The new image is here: now the shown file it replaces goes, before
    // the new one counts. One that cannot go (held open by another program)
    // keeps its place, and the new image is not stored: the cache never
    // grows past its limit. The wallpaper stays in its pool for later.
    if (!pick.victim.empty() && !EvictShownFileLocked(pick.victim)) {
        plat::DeleteFileAt(temp);
        return kPassIdle;
    }
    // The record is on disk before the file has its name: a crash between
    // the two leaves no file the list does not know.
    const CFileData record(path, pick.item.Id, pick.feed);
    if (!RecordFileAdding(record)) {
        plat::DeleteFileAt(temp);
        return kPassFailed;
    }
    int error = 0;
    if (!plat::MoveReplace(temp, path, &error)) {
        // Recording the final path without the file there would count a
        // ghost in the cache and leave the temporary file for good.
        LogMessage("DownloadImages: can't rename %s, error %d", temp.c_str(), error);
        plat::DeleteFileAt(temp);
        RecordFileGone(record);
        return kPassFailed;
    }
    if (m_settings.VpropTitle || m_settings.VpropDescr)
        WriteVpropFile(path, pick.item, m_settings.VpropTitle, m_settings.VpropDescr);
    LogMessage("m_lclfiles Add: %s %s (feed %d)", path.c_str(), pick.item.Id.c_str(), pick.feed);
    m_cache.Records().AddTail(record);
    CItemArray& pool = m_feeds[pick.feed].Items;
    m_pools.Remove(pick.feed, pool, pick.slot, pick.item.Id);
    LogMessage("feed %d items removed, size=%d", pick.feed, pool.GetSize());
    AskPageIfPoolLowLocked(pick.feed);
    m_cache.SetDirty(true);
    if (!m_cache.Notified() && m_cache.Records().GetCount() > 4 && m_hosttype.load() == 1) {
        NotifyHost(PHC_NOTIFY_IMAGES);
        m_cache.SetNotified(true);
    }
    const std::string itemFolder = ItemFolderPath(m_settings.ImgFolder, pick.item);
    if (m_pacing.NoteFolderWritten(itemFolder))
        LogMessage("DownloadImages: the folder %s can be written again", itemFolder.c_str());
    return kPassDownloaded;
}

int CDownloadPass::AnswerFailedTransferLocked(const Pick& pick, const ServiceAnswer& answer, bool othersWork,
                                              uint32_t* interval) {
    const bool http = answer.kind == ServiceAnswer::kHttpStatus;
    // The drive's state: counts against no wallpaper and leaves the
    // network's pause alone. A file the system would not create is the
    // folder's state, which waits; a write that failed after the answer
    // came (a full disk) is the free-space floor's to hold.
    if (TransferFailedLocally(answer)) {
        if (answer.status == 0) {
            NoteFolderFailedLocked(ItemFolderPath(m_settings.ImgFolder, pick.item), answer.localError);
            *interval = CPacing::kDownloadIntervalMs;
        }
        return kPassFailed;
    }
    if (http && answer.status == 403) {
        LogMessage("DownloadImages: 403 Access Denied for %s", pick.item.Url.c_str());
        m_pools.Remove(pick.feed, m_feeds[pick.feed].Items, pick.slot, pick.item.Id);
        *interval = CPacing::kDownloadIntervalMs;
        return kPassFailed;
    }
    // A transfer the stop ended says nothing about the wallpaper.
    if (answer.kind == ServiceAnswer::kStopped || m_closing.load()) return kPassFailed;
    const bool silent = answer.kind == ServiceAnswer::kNotSent || answer.kind == ServiceAnswer::kBroken ||
                        answer.kind == ServiceAnswer::kTimedOut;
    if (http && answer.status == 429) {
        *interval = CPacing::AfterTooManyRequests(answer.retryAfterMs);
    } else if (SaysServiceIsBusy(answer)) {
        *interval = CPacing::AfterBusyService(*interval);
    } else if (CountsAgainstItem(answer)) {
        *interval = m_pacing.AfterItemFailure(*interval);
        CountFailedAttemptLocked(pick);
    } else if (silent && NoAnswerPausedLocked()) {
        // No answer: the shared pause decides when the next request goes.
        *interval = m_pacing.NoAnswerWait(m_clock->TickCount());
    }
    // Busy (5xx, 408, 429) or no answer right after an image came: the
    // others are served, this one is not. Counted, such a wallpaper leaves
    // its pool after its tries, so that a feed whose last page holds one
    // still gets to start over.
    if (othersWork && (SaysServiceIsBusy(answer) || silent)) CountFailedAttemptLocked(pick);
    return kPassFailed;
}

void CDownloadPass::CountFailedAttemptLocked(const Pick& pick) {
    // The last of its attempts takes it out of its pool; its id stays known,
    // so refresh passes do not add it again until the id set is rebuilt (a
    // rotation gives it another chance).
    const int attempts = m_pools.CountFailure(pick.feed, m_feeds[pick.feed].Items, pick.slot, pick.item.Id,
                                              m_clock->TickCount());
    if (attempts >= CFeedPools::kMaxItemAttempts)
        LogMessage("DownloadImages: %s dropped after %d failed attempts", pick.item.Url.c_str(), attempts);
    AskPageIfPoolLowLocked(pick.feed);
}

// The next page is asked as soon as few untried wallpapers are left, not at
// the next timed refresh pass: when the last ones left are bad, the pass
// that finds them all failing would otherwise wait for it.
void CDownloadPass::AskPageIfPoolLowLocked(int feed) {
    if (feed < 0 || feed >= m_feeds.GetSize()) return;
    const CLumoraFeed& f = m_feeds[feed];
    if (f.LastPage > 0 && f.Page >= f.LastPage) return;
    if (m_pools.CountUntried(feed, f.Items) < CFeedPools::kLowPool) m_refreshSoon.store(true);
}

// ---- requests that get no answer ----------------------------------------------------------

// ---- images blocked on the way ------------------------------------------------------------

namespace {

// "10:31": the local time of the clock's tick `then`, a tick before `now`.
std::string LocalTimeOfTick(double localNow, uint32_t now, uint32_t then) {
    const double date = localNow - static_cast<double>(now - then) / 86400000.0;
    const std::string text = plat::OleDateToText(date);  // "YYYY-MM-DD HH:MM:SS"
    return text.size() >= 16 ? text.substr(11, 5) : text;
}

std::string Seconds(uint32_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

void CDownloadPass::GetCacheStatus(const std::string& folder, std::vector<std::string>& names,
                                   std::vector<std::string>& values) {
    CImageFolder::GetCacheStatus(folder, names, values);
    Lock lock(*this);
    const uint32_t now = m_clock->TickCount();
    const double localNow = m_clock->LocalNow();
    if (m_pacing.NoAnswerState()) {
        names.push_back("Network:");
        values.push_back("no answer since " + LocalTimeOfTick(localNow, now, m_pacing.NoAnswerSince()) +
                         " (no network, or the service cannot be reached); next try in " +
                         Seconds(m_pacing.NoAnswerPaused(now) ? m_pacing.NoAnswerWait(now) : 0));
    }
    if (m_imageBlock.Blocked()) {
        names.push_back("Images:");
        values.push_back("blocked on the way since " + LocalTimeOfTick(localNow, now, m_imageBlock.Since()) +
                         " (" + m_imageBlock.Refusal() +
                         "): a web filter, a proxy that wants a password, or the image host refuses them; "
                         "next try in " +
                         Seconds(m_imageBlock.Waiting(now) ? m_imageBlock.Wait(now) : 0));
    }
}

bool CDownloadPass::NoteRefusalLocked(const ServiceAnswer& answer) {
    const std::string refusal = SharedRefusalOf(answer);
    if (refusal.empty()) return false;
    const bool wasBlocked = m_imageBlock.Blocked();
    if (m_imageBlock.NoteRefusal(refusal, m_clock->TickCount()) == CImageBlock::Change::kStarted)
        LogMessage(
            "DownloadImages: images are blocked on the way: %d transfers in a row got %s "
            "(a web filter, a proxy that wants a password, or the image host refusing); "
            "wallpapers are kept, tries go on now and then, at most %u s apart",
            m_imageBlock.RefusalsInRow(), refusal.c_str(), CImageBlock::kLongestWaitMs / 1000);
    return wasBlocked;
}

void CDownloadPass::NoteImageCameLocked() {
    uint32_t blockedMs = 0;
    if (m_imageBlock.NoteImage(m_clock->TickCount(), &blockedMs) == CImageBlock::Change::kEnded)
        LogMessage("DownloadImages: images come again (they were blocked for %u s)", blockedMs / 1000);
}

// ---- the image folder and its drive --------------------------------------------------------

// The most an image may be: the fixed cap, and never more than the room
// above the free-space floor.
uint64_t CDownloadPass::ImageCapLocked() {
    uint64_t available = 0, total = 0;
    int error = 0;
    if (!plat::FreeSpace(m_settings.ImgFolder, &available, &total, &error)) return kMaxImageBytes;
    const uint64_t floor = CPacing::FreeSpaceFloor(total);
    const uint64_t room = available > floor ? available - floor : 0;
    return std::min(kMaxImageBytes, room);
}

// Once when the folder's state begins; its later failures only lengthen
// its pause.
void CDownloadPass::NoteFolderFailedLocked(const std::string& folder, int error) {
    if (m_pacing.NoteFolderFailed(folder, error, m_clock->TickCount()))
        LogMessage("DownloadImages: the folder %s cannot be written (error %d: %s); downloads into it wait",
                   folder.c_str(), error, LocalErrorText(error));
}

void CDownloadPass::NoteCacheFullLocked(bool full, int64_t count, int64_t limit) {
    if (!m_said.Changed(CLoggedStates::kCacheFull, 0, full ? 1 : 0)) return;
    // Formatted as decimal texts: the limit may not fit an int.
    if (full)
        LogMessage("DownloadImages: cache full (%s/%s)", std::to_string(count).c_str(),
                   std::to_string(limit).c_str());
    else
        LogMessage("DownloadImages: cache has room again (%s/%s)", std::to_string(count).c_str(),
                   std::to_string(limit).c_str());
}

ServiceAnswer CDownloadPass::DownloadImage(const std::string& url, const std::string& file) {
    return m_client->DownloadImage(url, file);
}
