// The download pass: at most one wallpaper per pass from a feed's pool into
// the cache, replacing a shown file when the cache or the feed is at its
// limit (download.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_block.h"
#include "engine/refresh.h"

// What one download pass did (DownloadImages).
enum DownloadPassResult { kPassIdle = 0, kPassDownloaded = 1, kPassFailed = -1 };

class CDownloadPass : public CRefreshPass {
  public:
    using CRefreshPass::CRefreshPass;

    // The largest image a transfer accepts (far above any real wallpaper).
    static constexpr uint64_t kMaxImageBytes = 200ull * 1024 * 1024;
    // Shown files a pass gives up at most before it looks for a new image,
    // while the cache or a feed is above its limit.
    static constexpr int kTrimsPerPass = 4;

    // One pass; *interval gets the wait before the next one.
    int DownloadImages(uint32_t* interval) EXCLUDES(m_stateLock);
    // One transfer of a pass; *another: it failed for the wallpaper alone,
    // and the pass may try the next one.
    int DownloadOne(uint32_t* interval, bool* another) EXCLUDES(m_stateLock);
    ServiceAnswer DownloadImage(const std::string& url, const std::string& file);
    // The Local Cache dialog's rows: the folder's (the image folder's part),
    // then the network's and the image host's states while they hold
    // downloads back, each with since when and the next try.
    void GetCacheStatus(const std::string& folder, std::vector<std::string>& names,
                        std::vector<std::string>& values) EXCLUDES(m_stateLock);

  protected:
    ~CDownloadPass() = default;
    // A cache above its limit gives up one shown file; whether one went.
    bool TrimOverLimitLocked() REQUIRES(m_stateLock);

  private:
    struct PassLimits;
    struct Pick;
    PassLimits ComputeLimitsLocked() const REQUIRES(m_stateLock);
    bool PickItemLocked(const PassLimits& limits, bool cacheFull, const std::string& globalVictim, Pick* pick)
        REQUIRES(m_stateLock);
    void RotateIfExhaustedLocked(int feed) REQUIRES(m_stateLock);
    std::string GlobalVictimLocked(const PassLimits& limits) REQUIRES(m_stateLock);
    // kPassDownloaded, kPassFailed, or kPassIdle when the file the new one
    // replaces cannot be deleted (the new one is dropped).
    int RecordDownloadLocked(const Pick& pick, const std::string& path, const std::string& temp)
        REQUIRES(m_stateLock);
    int AnswerFailedTransferLocked(const Pick& pick, const ServiceAnswer& answer, bool othersWork,
                                   uint32_t* interval) REQUIRES(m_stateLock);
    void CountFailedAttemptLocked(const Pick& pick) REQUIRES(m_stateLock);
    void AskPageIfPoolLowLocked(int feed) REQUIRES(m_stateLock);
    // The most bytes the next image transfer may write.
    uint64_t ImageCapLocked() REQUIRES(m_stateLock);
    void NoteCacheFullLocked(bool full, int64_t count, int64_t limit) REQUIRES(m_stateLock);
    void NoteFolderFailedLocked(const std::string& folder, int error) REQUIRES(m_stateLock);
    // A refusal every image may share is noted (and the block's start
    // logged); true when images were blocked before it, so that this
    // transfer was a try during the block.
    bool NoteRefusalLocked(const ServiceAnswer& answer) REQUIRES(m_stateLock);
    void NoteImageCameLocked() REQUIRES(m_stateLock);

    CImageBlock m_imageBlock GUARDED_BY(m_stateLock);
    // The last transfer that said anything of the service brought an image.
    bool m_lastTransferBroughtImage GUARDED_BY(m_stateLock) = false;
};
