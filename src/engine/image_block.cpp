#include "engine/image_block.h"

#include <algorithm>
#include <string>

std::string SharedRefusalOf(const ServiceAnswer& answer) {
    if (answer.kind == ServiceAnswer::kNotImage) return "a page instead of an image";
    if (answer.kind != ServiceAnswer::kHttpStatus) return std::string();
    switch (answer.status) {
        case 401:
        case 403:
        case 407:
        case 451:
            return "HTTP " + std::to_string(answer.status);
        default:
            return std::string();
    }
}

CImageBlock::Change CImageBlock::NoteRefusal(const std::string& refusal, uint32_t now) {
    if (m_blocked) {
        // Another refusal while blocked (403 and then a page): still no
        // image, still the same state; only the wait grows.
        m_waitMs = std::min(kLongestWaitMs, m_waitMs * 2);
        m_until = now + m_waitMs;
        return Change::kNone;
    }
    if (refusal == m_refusal) {
        ++m_inRow;
    } else {
        m_refusal = refusal;
        m_inRow = 1;
    }
    if (m_inRow < kFailuresToBlock) return Change::kNone;
    m_blocked = true;
    m_since = now;
    m_waitMs = kFirstWaitMs;
    m_until = now + m_waitMs;
    return Change::kStarted;
}

CImageBlock::Change CImageBlock::NoteImage(uint32_t now, uint32_t* blockedMs) {
    const bool was = m_blocked;
    if (was && blockedMs) *blockedMs = now - m_since;
    m_refusal.clear();
    m_inRow = 0;
    m_blocked = false;
    m_waitMs = 0;
    return was ? Change::kEnded : Change::kNone;
}

bool CImageBlock::Waiting(uint32_t now) const {
    // What is left can never be more than the wait: right across the wrap
    // of the tick count, and a block that lasts for weeks never waits longer.
    const uint32_t left = m_until - now;
    return m_blocked && left > 0 && left <= m_waitMs;
}

uint32_t CImageBlock::Wait(uint32_t now) const {
    if (!Waiting(now)) return 1000;
    return std::max<uint32_t>(1000, m_until - now);
}
