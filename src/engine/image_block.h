// Image transfers that all fail the same way: a web filter, a proxy that
// wants a password (407), referrer protection on the image host. Every image
// then answers the same refusal (a 403, an HTML page instead of a picture),
// and counting each against its wallpaper would drain the pools of good
// wallpapers while pages are asked to refill them, a transfer and a log line
// every second or so.
//
// This part watches the answers of image transfers. The same refusal from
// kFailuresToBlock transfers in a row with no image between is the state of
// the way to the image host, not of the wallpapers: transfers then wait,
// longer after each further refusal up to kLongestWaitMs (so images come
// again within a minute or so once the block is lifted), and those refusals
// count against no wallpaper. The first image ends it. Times are tick counts
// handed in by the caller; it reads no clock, takes no lock and writes no log
// (the engine logs the changes it reports).
#pragma once

#include <cstdint>
#include <string>

#include "service/api.h"

// The refusal an answer of an image transfer is, when every image of a
// blocked way would give it: a 401, 403, 407 or 451, or a page where the
// picture should be. Empty for any other answer (a missing wallpaper, a cut
// body, a busy or silent server are other states).
std::string SharedRefusalOf(const ServiceAnswer& answer);

class CImageBlock {
  public:
    // More than a pass's tries (eight): a feed with many bad wallpapers
    // (every third one a page, say) gives a run this long by chance about
    // once in a million tries, a blocked way within seconds.
    static constexpr int kFailuresToBlock = 12;
    static constexpr uint32_t kFirstWaitMs = 15000;
    static constexpr uint32_t kLongestWaitMs = 60000;

    enum class Change { kNone, kStarted, kEnded };

    // A transfer was refused (refusal: SharedRefusalOf, not empty). kStarted
    // when this refusal begins the block.
    Change NoteRefusal(const std::string& refusal, uint32_t now);
    // An image came. kEnded when that lifts a block; *blockedMs is then how
    // long it lasted.
    Change NoteImage(uint32_t now, uint32_t* blockedMs);

    bool Blocked() const { return m_blocked; }
    // Whether a transfer must wait now, and how long is left (at least 1 s).
    bool Waiting(uint32_t now) const;
    uint32_t Wait(uint32_t now) const;
    // The refusal that started the block (or leads the current run).
    const std::string& Refusal() const { return m_refusal; }
    int RefusalsInRow() const { return m_inRow; }
    uint32_t Since() const { return m_since; }

  private:
    std::string m_refusal;
    int m_inRow = 0;
    bool m_blocked = false;
    uint32_t m_since = 0;
    uint32_t m_waitMs = 0;
    uint32_t m_until = 0;
};
