// The state the engine's layers share: its construction, and the steps all
// passes take on it.
#include "engine/engine_state.h"

CEngineState::CEngineState(CLumoraSettings& settings, std::atomic<int32_t>& closing,
                           const std::atomic<int32_t>& hosttype)
    : m_settings(settings),
      m_closing(closing),
      m_hosttype(hosttype),
      m_client(&m_api),
      m_clock(&SystemClock()) {
    m_api.m_stop = &m_closing;
    Lock lock(*this);
    m_ids.reserve(11923);
}

int CEngineState::CountEnabledFeeds() const {
    int n = 0;
    for (const CLumoraFeed& f : m_feeds)
        if (f.IsEnabled()) ++n;
    return n;
}

int64_t CEngineState::TrimLimitLocked() const {
    const int feeds = m_feeds.GetSize();
    return static_cast<int64_t>(m_settings.MaxLocal) * (feeds > 0 ? feeds : 1);
}

void CEngineState::ApplyPendingApiKey() {
    if (!m_apiKeyPending) return;
    UseApiKeyLocked(m_pendingApiKey);
    m_pendingApiKey.clear();
    m_apiKeyPending = false;
}

void CEngineState::UseApiKeyLocked(const std::string& key) {
    m_api.m_apikey = key;
    if (m_client != &m_api) m_client->m_apikey = key;
}

// ---- a refused API key --------------------------------------------------------------------

bool CEngineState::ApiKeyRefused() const {
    Lock lock(*this);
    // A key given while the worker runs counts as given: the dialog shows
    // the state of the key the next pass sends.
    const std::string& next = m_apiKeyPending ? m_pendingApiKey : m_client->m_apikey;
    return m_keyRefused && next == m_refusedKey;
}

bool CEngineState::KeyRefusedLocked() {
    if (!m_keyRefused) return false;
    if (m_client->m_apikey == m_refusedKey) return true;
    m_keyRefused = false;
    m_refusedKey.clear();
    LogMessage("the API key was changed; page requests go on");
    return false;
}

void CEngineState::NoteKeyRefusedLocked(const std::string& key) {
    if (m_keyRefused && m_refusedKey == key) return;
    m_keyRefused = true;
    m_refusedKey = key;
    LogMessage("the service refused your API key; enter a new one in the plug-in's settings");
}

// ---- requests that get no answer ----------------------------------------------------------

bool CEngineState::NoAnswerPausedLocked() {
    return m_pacing.NoAnswerPaused(m_clock->TickCount());
}

// Every request that gets no answer doubles the pause of all of them, up to
// the longest; the state is logged when it begins, not at every request.
void CEngineState::NoteNoAnswerLocked(const char* who, const ServiceAnswer& answer) {
    if (!m_pacing.NoteNoAnswer(m_clock->TickCount())) return;
    if (answer.kind == ServiceAnswer::kTimedOut)
        LogMessage(
            "%s: no answer in time (%d): the network or the server stalls; requests paused, at most %u s "
            "at a time",
            who, answer.Code(), CPacing::kLongestNoAnswerPauseMs / 1000);
    else
        LogMessage("%s: no answer (%d): no network or no connection; requests paused, at most %u s at a time",
                   who, answer.Code(), CPacing::kLongestNoAnswerPauseMs / 1000);
}

void CEngineState::NoteAnswerLocked(const char* who) {
    uint32_t silentMs = 0;
    if (m_pacing.NoteAnswer(m_clock->TickCount(), &silentMs))
        LogMessage("%s: answers come again after %u s without", who, static_cast<unsigned>(silentMs / 1000));
}
