// How much an HTTP stack with blocking reads (WinINet) is asked for at once.
//
// ReadPace (below) is the strategy in use. ReadWindow is the one from when
// the reads ran on the caller's thread, kept for the benchmark's comparison:
// a blocking read returns only when all it asked for has arrived (or the body
// ends), and a stop could only be seen between reads. Asking only for what has
// already arrived keeps every read short, but some stacks hand that over a
// few KiB at a time, and each call costs far more than the copy. So the
// window opens the way TCP's slow start does: while data is found waiting
// read after read, reads go blind (without asking first) and double up to
// kMax while they stay quick; a read that takes long, or data that is not
// waiting, closes the window again. On a trickling answer the window stays
// closed, so a stop waits at most for the next piece the server sends.
#pragma once

#include <cstdint>

namespace plat {

class ReadWindow {
  public:
    // Largest read; also the size of the caller's block buffer.
    static constexpr uint32_t kMax = 256 * 1024;
    // First blind read once the window opens.
    static constexpr uint32_t kFirst = 16 * 1024;
    // Reads in a row that found data waiting before the window opens.
    static constexpr int kWaitingStreak = 4;
    // A query that answered within this found data waiting.
    static constexpr uint64_t kWaitingUs = 2000;
    // A blind read at most this long lets the window grow ...
    static constexpr uint64_t kQuickUs = 10000;
    // ... one longer than this closes it.
    static constexpr uint64_t kSlowUs = 50000;

    // Bytes to ask for blind; 0 while closed: then ask what has arrived and
    // read only that.
    uint32_t Blind() const { return m_size; }

    // After a read of what had arrived: `available` bytes reported by a query
    // that took `queryUs`.
    void AfterQueried(uint32_t available, uint64_t queryUs);

    // After a blind read of `wanted` bytes that returned `got` in `readUs`.
    void AfterBlind(uint32_t wanted, uint32_t got, uint64_t readUs);

  private:
    uint32_t m_size = 0;
    int m_streak = 0;
};

// Blind reads sized by the pace of the data (the default strategy): no query
// before a read; each asks for what arrives in about kSpanUs at the rate the
// last full read saw, within the least size and ReadWindow::kMax, and the
// first asks the least. The stack's reads run on a thread of their own, so a
// stop does not wait for one and the size need not be small for it. What
// bounds it from below is the low-speed check, which sees the bytes of
// finished reads only: the least is what the lowest allowed speed brings in
// one span of the check (LeastFor), so a read at that speed ends within it.
class ReadPace {
  public:
    static constexpr uint32_t kLeast = 64 * 1024;  // without a low-speed limit
    static constexpr uint32_t kLeastFloor = 4096;
    static constexpr uint64_t kSpanUs = 500000;

    // The least size for a low-speed limit of bytesPerSec over spanMs (0:
    // none), in whole 4 KiB, within kLeastFloor and kLeast.
    static uint32_t LeastFor(uint32_t bytesPerSec, uint32_t spanMs);

    explicit ReadPace(uint32_t least = kLeast) : m_least(least), m_size(least) {}
    uint32_t Size() const { return m_size; }
    // After a read of `wanted` bytes that returned `got` in `readUs`.
    void After(uint32_t wanted, uint32_t got, uint64_t readUs);

  private:
    uint32_t m_least;
    uint32_t m_size;
};

// Read strategies, chosen by name (LUMORA_WININET_READ on Windows) so the
// benchmark can compare them in one run: "paced" (default, ReadPace),
// "adaptive" (ReadWindow), "available" (only what has arrived, every time),
// "block" (always kMax).
enum class ReadMode { kPaced, kAdaptive, kAvailable, kBlock };
ReadMode ReadModeFromName(const char* name);

}  // namespace plat
