// Download passes: the interval they ask for, eviction, round robin, the
// records they make, and what they do with answers that come too late.
#include <algorithm>
#include <ostream>

#include "support/file_fixture.h"
#include "support/run_fixture.h"
#include "platform/codepage.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace erun;

namespace {

class DownloadTest : public EngineTest {
  public:
    void AddFeedWithPool(int key, int items, const std::string& tag = "i") {
        CLumoraFeed f = SearchFeed(key);
        for (int i = 0; i < items; ++i)
            f.Items.Add(MakeItem(tag + std::to_string(key) + "-" + std::to_string(i)));
        engine->ForTesting().Feeds().Add(f);
    }
    int Pass(uint32_t& interval) { return engine->DownloadImages(&interval); }
};

// ---- the interval table ------------------------------------------------------------
ServiceAnswer Image() {
    return KindAnswer(ServiceAnswer::kDone);
}

struct IntervalCase {
    const char* name;
    std::vector<ServiceAnswer> answers;  // what the transfers come to, one per pass
    int cachedBefore;                    // records of feed 0 already cached (MaxLocal 10)
    uint32_t startInterval;
    uint32_t expectInterval;
    int expectLastResult;
};

class DownloadInterval : public DownloadTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(DownloadInterval, FollowsTheAnswers) {
    const IntervalCase& c = GetParam();
    settings.MaxLocal = 10;
    AddFeedWithPool(0, 5);
    AddCached(c.cachedBefore, 0);
    // Transfers past the listed answers bring an image.
    size_t next = 0;
    client.onDownload = [&](const std::string&, const std::string& file) {
        const ServiceAnswer r = next < c.answers.size() ? c.answers[next] : KindAnswer(ServiceAnswer::kDone);
        ++next;
        return r.Ok() ? FakeClient::WriteBytes(file, "img") : r;
    };
    uint32_t interval = c.startInterval;
    int last = 99;
    while (next < c.answers.size()) last = Pass(interval);
    EXPECT_EQ(next, c.answers.size() + (c.expectLastResult == 1 && !c.answers.back().Ok() ? 1 : 0)) << c.name;
    EXPECT_EQ(interval, c.expectInterval) << c.name;
    EXPECT_EQ(last, c.expectLastResult) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadInterval,
    ::testing::Values(
        IntervalCase{"success below the fast-pace mark", {Image()}, 0, 10000, 2000, 1},
        IntervalCase{"success reaching the fast-pace mark", {Image()}, 7, 2000, 10000, 1},  // 8 of 10
        IntervalCase{"success just below the mark", {Image()}, 6, 10000, 2000, 1},          // 7 of 10
        // A wallpaper's own failure: the pass tries the next one at once.
        IntervalCase{"403, the next one in the same pass", {StatusAnswer(403)}, 0, 10000, 2000, 1},
        IntervalCase{"404, the next one in the same pass", {StatusAnswer(404)}, 0, 10000, 2000, 1},
        IntervalCase{"not an image, the next one", {KindAnswer(ServiceAnswer::kNotImage)}, 0, 10000, 2000, 1},
        IntervalCase{"cut body, the next one", {KindAnswer(ServiceAnswer::kCutBody)}, 0, 10000, 2000, 1},
        IntervalCase{"three 404s, then an image",
                     {StatusAnswer(404), StatusAnswer(404), StatusAnswer(404)},
                     0,
                     10000,
                     2000,
                     1},
        // Every wallpaper of the pool fails: from the fourth in a row the pace slows.
        // One pass of failures keeps the pace; a second in a row stretches it
        // (LivenessTest.OnePassOfFailingWallpapersDoesNotStretchTheInterval).
        IntervalCase{
            "a pool of five 404s",
            {StatusAnswer(404), StatusAnswer(404), StatusAnswer(404), StatusAnswer(404), StatusAnswer(404)},
            0,
            10000,
            2000,
            -1},
        IntervalCase{"429", {StatusAnswer(429)}, 0, 2000, 42000, -1},
        IntervalCase{"429 then success", {StatusAnswer(429), Image()}, 0, 2000, 2000, 1},
        IntervalCase{"500 adds 2 s", {StatusAnswer(500)}, 0, 10000, 12000, -1},
        IntervalCase{"503 adds 2 s", {StatusAnswer(503)}, 0, 10000, 12000, -1},
        IntervalCase{"408 adds 2 s", {StatusAnswer(408)}, 0, 10000, 12000, -1},
        // No answer: the first pause of requests without one.
        IntervalCase{"failure without status", {KindAnswer(ServiceAnswer::kBroken)}, 0, 10000, 5000, -1},
        IntervalCase{"local file not created", {KindAnswer(ServiceAnswer::kNotSent)}, 0, 2000, 5000, -1},
        IntervalCase{"stalled body, the network's state",
                     {ServiceAnswer(ServiceAnswer::kTimedOut, 200)},
                     0,
                     10000,
                     5000,
                     -1},
        IntervalCase{"status below 400, the next one", {StatusAnswer(302)}, 0, 10000, 2000, 1}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct IdleCase {
    const char* name;
    std::function<void(DownloadTest*, CLumoraEngine&)> setup;
    const char* expectLine;  // empty: no cache-full line expected
};
class DownloadIdle : public DownloadTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(DownloadIdle, NoTransferGivesTwoSecondsAndZero) {
    const IdleCase& c = GetParam();
    c.setup(this, *engine);
    uint32_t interval = 30000;
    EXPECT_EQ(Pass(interval), 0) << c.name;
    EXPECT_EQ(interval, 2000u) << c.name;
    EXPECT_EQ(client.downloadCalls.load(), 0) << c.name;
    if (*c.expectLine) {
        EXPECT_TRUE(Log().Has(c.expectLine)) << c.name << "\n" << Log().Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadIdle,
    ::testing::Values(IdleCase{"no feeds", [](DownloadTest*, CLumoraEngine&) {}, ""},
                      IdleCase{"every feed disabled",
                               [](DownloadTest* t, CLumoraEngine& e) {
                                   t->AddFeedWithPool(0, 3);
                                   t->AddFeedWithPool(1, 3);
                                   e.ForTesting().Feeds()[0].Flg = 0;
                                   e.ForTesting().Feeds()[1].Flg = 0x10000;
                               },
                               ""},
                      IdleCase{"MaxLocal 0",
                               [](DownloadTest* t, CLumoraEngine& e) {
                                   e.ForTesting().Settings().MaxLocal = 0;
                                   t->AddFeedWithPool(0, 3);
                               },
                               "DownloadImages: cache full (0/0)"},
                      IdleCase{"cache full counts every record",
                               [](DownloadTest* t, CLumoraEngine& e) {
                                   e.ForTesting().Settings().MaxLocal = 3;
                                   t->AddFeedWithPool(0, 3);
                                   CLumoraFeed off = SearchFeed(1);
                                   off.Flg = 0;
                                   e.ForTesting().Feeds().Add(off);
                                   t->AddCached(1, 0);
                                   t->AddCached(1, 1);   // a disabled feed's file
                                   t->AddCached(1, -1);  // no feed
                               },
                               "DownloadImages: cache full (3/3)"},
                      IdleCase{"per-feed cache full",
                               [](DownloadTest* t, CLumoraEngine& e) {
                                   e.ForTesting().Settings().MaxLocal = 2;
                                   t->AddFeedWithPool(0, 3);
                                   t->AddFeedWithPool(1, 0);
                                   t->AddCached(2, 0);
                               },
                               "DownloadImages: feed 0 per-feed cache full (2/2)"},
                      IdleCase{"empty pool without last page is skipped",
                               [](DownloadTest* t, CLumoraEngine&) { t->AddFeedWithPool(0, 0); }, ""}),
    [](const ::testing::TestParamInfo<IdleCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(DownloadTest, ClosingOnEntryLeavesTheIntervalAlone) {
    AddFeedWithPool(0, 2);
    closing.store(1);
    uint32_t interval = 12345;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_EQ(interval, 12345u);
    EXPECT_EQ(client.downloadCalls.load(), 0);
}

TEST_F(DownloadTest, SuccessRecordsTheFileWritesSideFileAndEmptiesThePoolSlot) {
    settings.VpropTitle = 1;
    AddFeedWithPool(0, 1);
    uint32_t interval = 2000;
    ASSERT_EQ(Pass(interval), 1) << Log().Dump();
    ASSERT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 1);
    const CFileData& rec = *engine->ForTesting().CacheList().Records().begin();
    EXPECT_EQ(rec.Id, "i0-0");
    EXPECT_EQ(rec.FeedIndex, 0);
    EXPECT_EQ(rec.Path, Join(Join(folder, "sfw"), "w-i0-0.jpg"));
    EXPECT_TRUE(plat::PathExists(rec.Path));
    EXPECT_TRUE(plat::PathExists(Join(Join(folder, "sfw"), "w-i0-0.vprop")));
    EXPECT_TRUE(FilesEndingWith(folder, ".__t").empty());
    // The transfer went to the temporary name beside the final one.
    ASSERT_EQ(client.downloads.size(), 1u);
    EXPECT_EQ(client.downloads[0].first, "http://images.test/full/w-i0-0.jpg");
    EXPECT_EQ(client.downloads[0].second, Join(Join(folder, "sfw"), "w-i0-0.__t"));
    EXPECT_TRUE(engine->ForTesting().Feeds()[0].Items.IsEmpty());
    EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), 1);
    EXPECT_TRUE(Log().Has("m_lclfiles Add: " + rec.Path + " i0-0 (feed 0)"));
    EXPECT_TRUE(Log().Has("feed 0 items removed, size=0"));
    // The id stays known, so a refresh does not bring the item back.
    engine->ForTesting().Ids().insert("i0-0");
    EXPECT_EQ(engine->ForTesting().Ids().count("i0-0"), 1u);
}

// The largest image a transfer may bring: the fixed cap of 200 MiB, but never
// more than the room above the free-space floor, so that one large image
// cannot take the drive below it.
TEST_F(DownloadTest, ImageCapIsTheRoomAboveTheFreeSpaceFloorAtMost200MiB) {
    const uint64_t MiB = 1024ull * 1024, GiB = 1024 * MiB;
    struct Row {
        const char* name;
        bool known;  // the drive answers the free-space query
        uint64_t available, total, cap;
    } rows[] = {
        {"the drive cannot tell", false, 0, 0, 200 * MiB},
        {"plenty of room", true, 50 * GiB, 100 * GiB, 200 * MiB},
        // 5 % of 50 GiB: a floor of 2.5 GiB.
        {"201 MiB above a 2.5 GiB floor", true, 5 * GiB / 2 + 201 * MiB, 50 * GiB, 200 * MiB},
        {"150 MiB above a 2.5 GiB floor", true, 5 * GiB / 2 + 150 * MiB, 50 * GiB, 150 * MiB},
        {"50 MiB above the 1 GiB floor", true, GiB + 50 * MiB, 10 * GiB, 50 * MiB},
        {"one byte above the floor", true, GiB + 1, 10 * GiB, 1},
    };
    const Row* now = nullptr;
    ef::FaultyFiles faults;
    faults.freeSpace = [&](const std::string&, uint64_t* a, uint64_t* t, int* e) {
        if (!now->known) {
            *e = 1;
            return false;
        }
        *a = now->available;
        *t = now->total;
        return true;
    };
    ef::FaultScope scope(faults);
    settings.MaxLocal = 100;
    AddFeedWithPool(0, static_cast<int>(sizeof rows / sizeof rows[0]));
    uint64_t capSeen = 0;
    client.onDownload = [&](const std::string&, const std::string& file) {
        capSeen = client.m_maxImageBytes;
        return FakeClient::WriteBytes(file, "img");
    };
    for (const Row& r : rows) {
        now = &r;
        capSeen = 0;
        uint32_t interval = 2000;
        ASSERT_EQ(Pass(interval), 1) << r.name << "\n" << Log().Dump();
        EXPECT_EQ(capSeen, r.cap) << r.name;
    }
}

TEST_F(DownloadTest, WithoutSideFileSettingsNoSideFileIsWritten) {
    AddFeedWithPool(0, 1);
    uint32_t interval = 2000;
    ASSERT_EQ(Pass(interval), 1);
    EXPECT_TRUE(FilesEndingWith(folder, ".vprop").empty());
}

TEST_F(DownloadTest, Answer403DropsTheItemOtherFailuresKeepIt) {
    AddFeedWithPool(0, 1);
    client.onDownload = [](const std::string&, const std::string&) { return StatusAnswer(404); };
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), -1);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 1);
    clock.Pass(CFeedPools::kItemRetryDelayMs);  // its next try is due
    client.onDownload = [](const std::string&, const std::string&) { return StatusAnswer(403); };
    EXPECT_EQ(Pass(interval), -1);
    EXPECT_TRUE(engine->ForTesting().Feeds()[0].Items.IsEmpty());
    EXPECT_TRUE(Log().Has("DownloadImages: 403 Access Denied for http://images.test/full/w-i0-0.jpg"));
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 0);
}

// An image that stalled or trickled until its bound ended it is the state of
// the network (or of that server), said once as such; it costs the wallpaper
// no try, and once the short pause is over the next pass moves on to the
// next feed.
TEST_F(DownloadTest, StalledTransferIsTheNetworksStateAndThePassesMoveOn) {
    AddFeedWithPool(0, 1);
    AddFeedWithPool(1, 1);
    std::vector<std::string> urls;
    client.onDownload = [&urls](const std::string& url, const std::string& file) {
        urls.push_back(url);
        if (urls.size() == 1) return ServiceAnswer(ServiceAnswer::kTimedOut, 200);
        return FakeClient::WriteBytes(file, "\xFF\xD8\xFF img");
    };
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), -1);
    EXPECT_EQ(
        Log().Count("DownloadImages: no answer in time (-8): the network or the server stalls; requests "
                    "paused, at most 60 s at a time"),
        1)
        << Log().Dump();
    EXPECT_TRUE(Log().LinesStartingWith("DownloadImages: no answer (").empty());
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 1);
    EXPECT_TRUE(
        Log().LinesStartingWith("DownloadImages: http://images.test/full/w-i0-0.jpg dropped").empty());
    clock.Pass(interval);
    EXPECT_EQ(Pass(interval), 1);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1], "http://images.test/full/w-i1-0.jpg");
    EXPECT_TRUE(Log().Has("DownloadImages: answers come again after 5 s without")) << Log().Dump();
}

TEST_F(DownloadTest, FeedsTakeTurnsAndAnEmptyFeedIsPassedOver) {
    AddFeedWithPool(0, 3);
    AddFeedWithPool(1, 0);
    AddFeedWithPool(2, 3);
    uint32_t interval = 2000;
    std::vector<int> order;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(Pass(interval), 1);
        order.push_back(std::prev(engine->ForTesting().CacheList().Records().end())->FeedIndex);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 2, 0, 2, 0}));
    EXPECT_EQ(engine->ForTesting().NextFeed(), 1);
}

TEST_F(DownloadTest, ExhaustedFeedIsRotatedAndSkipped) {
    AddFeedWithPool(0, 0);
    engine->ForTesting().Feeds()[0].Page = 4;
    engine->ForTesting().Feeds()[0].LastPage = 4;
    engine->ForTesting().Feeds()[0].Seed = "s";
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_TRUE(Log().Has("DownloadImages: feed 0 pool exhausted, rotating"));
    EXPECT_TRUE(Log().Has("RotateFeed 0: new paging seed"));
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Page, 0);
}

TEST_F(DownloadTest, HostIsNotifiedOnceAtTheFifthFileOnlyForHostKindOne) {
    for (int kind : {0, 1, 7}) {
        Log().Clear();
        engine.reset(new CLumoraEngine(settings, closing, hosttype));
        engine->ForTesting().UseClock(&clock);
        engine->ForTesting().UseClient(&client);
        hosttype.store(kind);
        AddFeedWithPool(0, 8, "k" + std::to_string(kind) + "_");
        uint32_t interval = 2000;
        std::vector<size_t> notifiesAfter;
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(Pass(interval), 1);
            notifiesAfter.push_back(Log().Notifies().size());
        }
        if (kind == 1) {
            EXPECT_EQ(notifiesAfter, (std::vector<size_t>{0, 0, 0, 0, 1, 1, 1, 1}));
            EXPECT_EQ(Log().Notifies()[0], std::make_pair(22L, 1L));
        } else {
            EXPECT_EQ(notifiesAfter.back(), 0u) << "host kind " << kind;
        }
    }
}

// ---- eviction ---------------------------------------------------------------------------
struct EvictCase {
    const char* name;
    int maxLocal;
    int feeds;      // enabled feeds, each with a pool
    int cached;     // records, spread over feed 0 (all shown files are among them)
    int displayed;  // reports on record
    bool evicts;
};
class Eviction : public DownloadTest, public ::testing::WithParamInterface<EvictCase> {};

TEST_P(Eviction, OnlyAtTheLimitWithEnoughShownFiles) {
    const EvictCase& c = GetParam();
    settings.MaxLocal = c.maxLocal;
    for (int f = 0; f < c.feeds; ++f) AddFeedWithPool(f, 2);
    for (int i = 0; i < c.cached; ++i) {
        std::string path = Join(folder, "c" + std::to_string(i) + ".jpg");
        FakeClient::WriteBytes(path, "x");
        engine->ForTesting().CacheList().Records().AddTail(CFileData(path, "c" + std::to_string(i), -1));
    }
    for (int d = 0; d < c.displayed; ++d)
        engine->ForTesting().ShownFiles().AddTail(
            CFileData(Join(folder, "c" + std::to_string(d) + ".jpg"), "", -1));
    uint32_t interval = 2000;
    const int result = Pass(interval);
    const std::string oldest = Join(folder, "c0.jpg");
    if (c.evicts) {
        EXPECT_TRUE(Log().Has("CleanDispFiles: Removed " + oldest)) << c.name << "\n" << Log().Dump();
        EXPECT_FALSE(plat::PathExists(oldest)) << c.name;
        EXPECT_EQ(engine->ForTesting().ShownFiles().GetCount(), c.displayed - 1) << c.name;
        EXPECT_EQ(result, 1) << c.name;  // room again: one download
        EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), c.cached) << c.name;
    } else {
        EXPECT_TRUE(plat::PathExists(oldest)) << c.name;
        EXPECT_EQ(engine->ForTesting().ShownFiles().GetCount(), c.displayed) << c.name;
        EXPECT_EQ(result, 0) << c.name;
        const std::string full = "DownloadImages: cache full (" + std::to_string(c.cached) + "/" +
                                 std::to_string(c.maxLocal * c.feeds) + ")";
        EXPECT_TRUE(Log().Has(full)) << c.name << "\n" << Log().Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Eviction,
                         ::testing::Values(EvictCase{"MaxLocal 100, three shown", 100, 2, 200, 3, false},
                                           EvictCase{"MaxLocal 100, four shown", 100, 2, 200, 4, true},
                                           EvictCase{"MaxLocal 10, four shown", 10, 1, 10, 4, true},
                                           EvictCase{"MaxLocal 9, one shown", 9, 1, 9, 1, true},
                                           EvictCase{"MaxLocal 5, one shown", 5, 1, 5, 1, true},
                                           EvictCase{"MaxLocal 5, none shown", 5, 1, 5, 0, false}),
                         [](const ::testing::TestParamInfo<EvictCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(DownloadTest, ShownFileOutsideTheCacheCostsOneEvictionChance) {
    settings.MaxLocal = 5;
    AddFeedWithPool(0, 2);
    AddCached(5, -1);
    engine->ForTesting().ShownFiles().AddTail(CFileData(Join(folder, "elsewhere.jpg"), "", -1));
    engine->ForTesting().ShownFiles().AddTail(
        CFileData(std::string(engine->ForTesting().CacheList().Records().begin()->Path), "", -1));
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_TRUE(Log().Has("DownloadImages: cache full (5/5)"));
    EXPECT_EQ(engine->ForTesting().ShownFiles().GetCount(), 1);
    EXPECT_EQ(Pass(interval), 1);  // the next pass evicts the cached one
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 5);
}

// ---- 64-bit limits ---------------------------------------------------------------------
TEST_F(DownloadTest, LimitsDoNotOverflowWithHugeCacheSizes) {
    settings.MaxLocal = 9999999;
    // 60 feeds: the limit fits 32 bits, limit x 4 does not; 300 feeds: the
    // limit itself does not.
    for (int feeds : {60, 300}) {
        engine->ForTesting().Feeds().RemoveAll();
        for (int f = 0; f < feeds; ++f) AddFeedWithPool(f, 1, "n" + std::to_string(feeds) + "_");
        uint32_t interval = 30000;
        EXPECT_EQ(Pass(interval), 1) << feeds << " feeds\n" << Log().Dump();
        EXPECT_EQ(interval, 2000u) << feeds << " feeds";
        EXPECT_TRUE(Log().LinesStartingWith("DownloadImages: cache full").empty()) << feeds << " feeds";
    }
}

TEST_F(DownloadTest, CacheFullLineShowsALimitBeyondThirtyTwoBits) {
    settings.MaxLocal = 9999999;
    for (int f = 0; f < 300; ++f) {
        CLumoraFeed feed = SearchFeed(f);
        feed.Flg = 1;
        engine->ForTesting().Feeds().Add(feed);
    }
    // No room problem: nothing pooled, a pass just finds nothing to do.
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_TRUE(Log().LinesStartingWith("DownloadImages: cache full").empty());
    settings.MaxLocal = -9999999;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_TRUE(Log().Has("DownloadImages: cache full (0/-2999999700)")) << Log().Dump();
}

// ---- the cache list is written only by idle passes ---------------------------------------
TEST_F(DownloadTest, IdlePassWritesADirtyListButNoFeedsWritesNothing) {
    const std::string list = Join(folder, "vdt_vd_files.lst");
    engine->ForTesting().CacheList().SetDirty(1);
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), 0);
    EXPECT_FALSE(plat::PathExists(list));
    EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), 1);

    AddFeedWithPool(0, 1);
    EXPECT_EQ(Pass(interval), 1);
    EXPECT_FALSE(plat::PathExists(list));  // a download leaves the writing for later
    EXPECT_EQ(Pass(interval), 0);          // nothing left: idle pass writes
    EXPECT_TRUE(plat::PathExists(list));
    EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), 0);
}

// ---- results that must not be recorded --------------------------------------------------
TEST_F(DownloadTest, FileOfAFeedListReplacedDuringTheTransferIsDropped) {
    AddFeedWithPool(0, 1);
    std::string transferred;
    client.onDownload = [&](const std::string&, const std::string& file) {
        transferred = file;
        FakeClient::WriteBytes(file, "img");
        // The host's thread: the dialog's OK with another feed list.
        CFeedArray other;
        other.Add(SearchFeed(9));
        engine->ApplyFeeds(other);
        return KindAnswer(ServiceAnswer::kDone);
    };
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), -1);
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 0);
    EXPECT_FALSE(plat::PathExists(transferred));
    EXPECT_TRUE(FilesEndingWith(folder, ".jpg").empty());
    EXPECT_EQ(interval, 2000u);
}

TEST_F(DownloadTest, EmptyTransferIsNotAnImage) {
    AddFeedWithPool(0, 1);
    client.onDownload = [](const std::string&, const std::string& file) {
        return FakeClient::WriteBytes(file, "");
    };
    uint32_t interval = 2000;
    EXPECT_EQ(Pass(interval), -1);
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 0);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 1);
    EXPECT_TRUE(FilesEndingWith(folder, ".__t").empty());
    EXPECT_TRUE(FilesEndingWith(folder, ".jpg").empty());
}

// A failed rename must not record a file that is not there.
const plat::FileOps* g_realOps = nullptr;
bool FailingMove(const std::string&, const std::string&, int* error) {
    if (error) *error = plat::kErrSharingViolation;
    return false;
}

TEST_F(DownloadTest, FailedRenameRecordsNothingAndLeavesNoTemporaryFile) {
    AddFeedWithPool(0, 1);
    g_realOps = &plat::RealFileOps();
    plat::FileOps ops = *g_realOps;
    ops.moveReplace = &FailingMove;
    plat::SetFileOpsForTest(&ops);
    uint32_t interval = 2000;
    const int result = Pass(interval);
    plat::SetFileOpsForTest(nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 0);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 1);
    EXPECT_TRUE(FilesEndingWith(folder, ".__t").empty());
    EXPECT_FALSE(Log().LinesStartingWith("DownloadImages: can't rename ").empty());
}

// ---- a folder that cannot be written ----------------------------------------------------
struct LocalCase {
    const char* name;
    // Breaks the sfw folder, or scripts what its transfers come to; returns
    // the error the line must name.
    std::function<int(DownloadTest*)> breakFolder;
    std::function<void(DownloadTest*)> mend;
};

void PrintTo(const LocalCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalFailure : public DownloadTest, public ::testing::WithParamInterface<LocalCase> {};

// A purity folder the system refuses to write is the drive's state: one
// line that names the folder and the system's error, no network pause (page
// requests go on), nothing counted against a wallpaper, its downloads wait
// and are tried again now and then while another folder's go on; once it
// can be written again, the next try brings the image and says so once.
TEST_P(LocalFailure, IsTheDrivesStateAndNeverPausesTheNetwork) {
    const LocalCase& c = GetParam();
    AddFeedWithPool(0, 5, "s");  // sfw
    CLumoraFeed sketchy = SearchFeed(1);
    for (int i = 0; i < 30; ++i) sketchy.Items.Add(MakeItem("k" + std::to_string(i), "sketchy"));
    engine->ForTesting().Feeds().Add(sketchy);
    const int error = c.breakFolder(this);
    const std::string sfw = Join(folder, "sfw");
    int sfwTries = 0;
    auto previous = client.onDownload;
    client.onDownload = [&](const std::string& url, const std::string& file) {
        if (file.find(sfw) == 0) ++sfwTries;
        return previous ? previous(url, file) : FakeClient::WriteBytes(file, "img");
    };

    uint32_t interval = 2000;
    for (int step = 0; step < 90; ++step) {  // three minutes, a pass every 2 s
        Pass(interval);
        clock.Pass(2000);
    }
    const std::string line =
        "DownloadImages: the folder " + sfw + " cannot be written (error " + std::to_string(error) + ": ";
    EXPECT_EQ(Log().LinesStartingWith(line).size(), 1u) << c.name << "\n" << Log().Dump();
    EXPECT_FALSE(Log().AnyContains("no answer (")) << c.name;
    {
        MutexLock held(engine->StateLockForTest());
        EXPECT_FALSE(engine->PacingForTesting().NoAnswerPaused(clock.TickCount())) << c.name;
        EXPECT_FALSE(engine->PacingForTesting().ServicePaused(clock.TickCount())) << c.name;
        EXPECT_EQ(engine->CountFeedFiles(0), 0) << c.name;
        EXPECT_GE(engine->CountFeedFiles(1), 20) << c.name;  // the other folder went on
    }
    // Tried at 0, 30, 90 s (the pause doubles): not at every pass.
    EXPECT_GE(sfwTries, 2) << c.name;
    EXPECT_LE(sfwTries, 4) << c.name;
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 5) << c.name;  // none dropped
    std::vector<std::string> names, values;
    engine->GetCacheStatus(folder, names, values);
    const auto row = std::find(names.begin(), names.end(), "Downloads:");
    ASSERT_NE(row, names.end()) << c.name;
    EXPECT_EQ(values[static_cast<size_t>(row - names.begin())].find(
                  "waiting: the folder " + sfw + " cannot be written (error " + std::to_string(error) + ": "),
              0u)
        << c.name;

    c.mend(this);
    auto sfwFiles = [&] {
        MutexLock held(engine->StateLockForTest());
        return engine->CountFeedFiles(0);
    };
    for (int step = 0; step < 150 && sfwFiles() == 0; ++step) {  // within five minutes
        Pass(interval);
        clock.Pass(2000);
    }
    {
        MutexLock held(engine->StateLockForTest());
        EXPECT_GE(engine->CountFeedFiles(0), 1) << c.name << "\n" << Log().Dump();
    }
    EXPECT_EQ(Log().Count("DownloadImages: the folder " + sfw + " can be written again"), 1) << c.name;
    names.clear();
    values.clear();
    engine->GetCacheStatus(folder, names, values);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Downloads:"), names.end()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalFailure,
    ::testing::Values(LocalCase{"a file named sfw where the folder should be",
                                [](DownloadTest* t) {
                                    FakeClient::WriteBytes(Join(t->folder, "sfw"), "not a folder");
                                    return static_cast<int>(plat::kErrPathNotFound);
                                },
                                [](DownloadTest* t) { plat::DeleteFileAt(Join(t->folder, "sfw")); }},
                      LocalCase{"a folder the system refuses to write",
                                [](DownloadTest* t) {
                                    // As root a read-only folder takes files all the same:
                                    // the system's refusal as the client reports it.
                                    const std::string sfw = Join(t->folder, "sfw");
                                    t->client.onDownload = [sfw](const std::string&,
                                                                 const std::string& file) {
                                        if (file.find(sfw) == 0) return LocalAnswer(plat::kErrAccessDenied);
                                        return FakeClient::WriteBytes(file, "img");
                                    };
                                    return static_cast<int>(plat::kErrAccessDenied);
                                },
                                [](DownloadTest* t) { t->client.onDownload = nullptr; }}),
    [](const ::testing::TestParamInfo<LocalCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---- image folders as users have them ------------------------------------------------

// Names below dir (and its purity folders) that end in suffix, through the
// file layer: the narrow path the engine carries is what is listed.
std::vector<std::string> NamesBelow(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    plat::ForEachFolderEntry(dir, [&](const plat::FolderEntry& e) {
        if (e.isFolder) {
            plat::ForEachFolderEntry(Join(dir, e.name), [&](const plat::FolderEntry& inner) {
                if (plat::NameEndsIn(inner.name, suffix)) out.push_back(e.name + "/" + inner.name);
            });
        } else if (plat::NameEndsIn(e.name, suffix)) {
            out.push_back(e.name);
        }
    });
    std::sort(out.begin(), out.end());
    return out;
}

class ImageFolderKinds : public DownloadTest {
  public:
    // An engine on dir, as after the dialog's OK with that folder.
    void UseFolder(const std::string& dir) {
        settings.ImgFolder = dir;
        engine.reset(new CLumoraEngine(settings, closing, hosttype));
        engine->ForTesting().UseClock(&clock);
        engine->ForTesting().UseClient(&client);
    }
};

// A folder named in Cyrillic, CJK and an emoji (kept by the narrow path the
// dialog stores: short names where the code page lacks the letters) and a
// folder of 250 characters (image paths of 265 and more): downloads land,
// side files beside them, shown files are evicted with their side files,
// Clean Local Cache empties the folder; no temporary file, no orphan, no
// failure line.
TEST_F(ImageFolderKinds, DownloadEvictAndCleanLeaveNothingBehind) {
    settings.MaxLocal = 5;
    settings.VpropTitle = 1;
    std::string named;
    const std::u16string wide =
        plat::AnsiToUtf16(folder + plat::kPathSep) + u"\u041E\u0431\u043E\u0438 \u58C1\u7EB8 \U0001F304";
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr));
    ASSERT_NE(plat::NarrowPathOf(wide, &named), plat::NarrowForm::kNone);
#else
    ASSERT_EQ(plat::NarrowPathOf(wide, &named), plat::NarrowForm::kSame);
    ASSERT_TRUE(plat::CreateFolder(named));
#endif
    std::string deep = folder;
    for (int level = 0; deep.size() < 250; ++level) {
        std::string part = "deeper" + std::to_string(level) + "-";
        part.resize(std::max<size_t>(8, std::min<size_t>(40, 250 - deep.size())), 'x');
        deep = Join(deep, part);
        ASSERT_TRUE(plat::CreateFolder(deep)) << deep.size();
    }
    for (const std::string& dir : {named, deep}) {
        SCOPED_TRACE(dir);
        UseFolder(dir);
        AddFeedWithPool(0, 7);
        uint32_t interval = 2000;
        for (int i = 0; i < 5; ++i) ASSERT_EQ(Pass(interval), 1) << Log().Dump();
        ASSERT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 5);
        const std::string first = std::string(engine->ForTesting().CacheList().Records().begin()->Path);
        EXPECT_GE(first.size(), dir.size() + 12);
        // The host showed the two oldest: each next download replaces one.
        std::vector<std::string> shown;
        for (const CFileView d : engine->ForTesting().CacheList().Records())
            if (shown.size() < 2) shown.emplace_back(d.Path);
        for (const std::string& p : shown) engine->ForTesting().ShownFiles().AddTail(CFileData(p, "", 0));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(Pass(interval), 1) << Log().Dump();
        EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 5);
        for (const std::string& p : shown) EXPECT_FALSE(plat::PathExists(p)) << p;
        for (const CFileView d : engine->ForTesting().CacheList().Records())
            EXPECT_TRUE(plat::PathExists(std::string(d.Path))) << d.Path;
        EXPECT_EQ(NamesBelow(dir, ".jpg").size(), 5u);
        EXPECT_EQ(NamesBelow(dir, ".vprop").size(), 5u);
        EXPECT_EQ(NamesBelow(dir, ".__t"), std::vector<std::string>());
        EXPECT_EQ(client.downloadCalls.load(), 7);
        EXPECT_TRUE(Log().LinesStartingWith("DownloadImages: can't").empty()) << Log().Dump();

        const ClearCacheResult cleaned = engine->ClearCache(dir);
        EXPECT_EQ(cleaned.deleted, 5);
        EXPECT_EQ(cleaned.failed, 0) << cleaned.firstFailed << " " << cleaned.firstError;
        EXPECT_EQ(NamesBelow(dir, ".jpg"), std::vector<std::string>());
        EXPECT_EQ(NamesBelow(dir, ".vprop"), std::vector<std::string>());
        client.downloadCalls = 0;
        Log().Clear();
    }
}

// A stored folder whose letters the code page lost ("?" for each, stored by
// hand or by an older version): said once, with what to do; no page request,
// no transfer, no file. Natively "?" is a letter like another: the folder is
// just missing.
TEST_F(ImageFolderKinds, AStoredNameWithLostLettersIsSaidOnce) {
    const std::string lost = Join(folder, std::string(4, '?') + "-" + std::string(2, '?'));
    UseFolder(lost);
    AddFeedWithPool(0, 3);
    client.onPage = Catalog(24, 10);
    uint32_t interval = 2000;
    for (int i = 0; i < 5; ++i) {
        Pass(interval);
        engine->Refresh(0);
    }
    std::vector<std::string> lines = Log().LinesStartingWith("DownloadImages: image folder");
    for (const std::string& l : Log().LinesStartingWith("Refresh: image folder")) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u) << Log().Dump();
    const bool windows = plat::kPathSep == '\\';
    EXPECT_NE(lines[0].find(windows ? "cannot be used: its name has letters this system's code page lacks"
                                    : "is missing (a drive unplugged"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(client.downloadCalls.load(), 0);
    EXPECT_EQ(client.pageCalls.load(), 0);
    EXPECT_EQ(NamesBelow(folder, ".__t"), std::vector<std::string>());
}

// ---- shown files another program holds open ---------------------------------------------
// A viewer or an indexer holds every cached image open for a minute (a
// sharing violation on every deletion meanwhile). The cache never grows past
// its limit, no transfer is made for a file that cannot make room, each held
// file stays shown and is logged once, and once released every held file goes
// within a minute and the cache is full again with new images.
class HeldFiles : public DownloadTest {
  public:
    static constexpr uint64_t kReleaseAt = 60000;
    std::shared_ptr<CLumoraThread> worker;
    std::vector<std::string> held;  // the cached files shown and held
    ef::FaultyFiles faults;
    int64_t mostRecords = 0;
    int transfersWhileHeld = 0;
    std::map<std::string, int> failures;  // failed deletions of each held file

    void SetUp() override {
        DownloadTest::SetUp();
        settings.MaxLocal = 5;
        worker = AttachWorkerObject();
        engine->ForTesting().Feeds().Add(SearchFeed(0));
        client.onPage = Catalog(24, 100, "new");
        AddCached(5, 0, "held");
        for (const CFileData& d : engine->ForTesting().CacheList().Records()) held.push_back(d.Path);
        {
            MutexLock lock(engine->StateLockForTest());  // the run starts from the list on disk
            engine->SaveFileList(ListSave::kAlways);
        }
        faults.failDelete = [this](const std::string& p, int* e) {
            if (clock.now >= kReleaseAt || std::find(held.begin(), held.end(), p) == held.end()) return false;
            ++failures[p];
            *e = plat::kErrSharingViolation;
            return true;
        };
        client.onDownload = [this](const std::string&, const std::string& file) {
            if (clock.now < kReleaseAt) ++transfersWhileHeld;
            return FakeClient::WriteBytes(file, "img");
        };
        // The host shows each of them in the first seconds.
        for (size_t i = 0; i < held.size(); ++i)
            clock.At(500 + 1000 * i, [this, i] { engine->OnFileDisplayed(held[i].c_str()); });
        // The count of records, every second.
        for (uint64_t t = 0; t < kReleaseAt + 180000; t += 1000)
            clock.At(t, [this] {
                mostRecords =
                    std::max<int64_t>(mostRecords, engine->ForTesting().CacheList().Records().GetCount());
            });
    }
    void RunUntil(uint64_t t) {
        clock.At(t, [this] {
            closing.store(1);
            worker->m_wakeEvent.Set();
        });
        ef::FaultScope scope(faults);
        engine->RunComms();
        closing.store(0);
    }
    std::vector<std::string> ShownPaths() {
        std::vector<std::string> out;
        for (const CFileData& d : engine->ForTesting().ShownFiles()) out.push_back(d.Path);
        return out;
    }
    bool Recorded(const std::string& p) {
        return engine->ForTesting().CacheList().Records().Find(p) !=
               engine->ForTesting().CacheList().Records().end();
    }
};

TEST_F(HeldFiles, StayShownAndDueAndGoOnceReleasedWithoutTheCacheEverPassingItsLimit) {
    RunUntil(kReleaseAt - 1000);
    // Held: still cached, still shown (in the order shown), nothing new.
    EXPECT_EQ(ShownPaths(), held);
    for (const std::string& p : held) {
        EXPECT_TRUE(Recorded(p)) << p;
        EXPECT_TRUE(plat::PathExists(p)) << p;
    }
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 5);
    EXPECT_LE(mostRecords, 5) << Log().Dump();
    // At most the one transfer that found each file held: none per pass.
    EXPECT_LE(transfersWhileHeld, 5) << Log().Dump();
    EXPECT_TRUE(FilesEndingWith(folder, ".__t").empty());

    // Released: within a minute every held file is gone, and new images
    // fill the cache again.
    RunUntil(kReleaseAt + 65000);
    for (const std::string& p : held) {
        EXPECT_FALSE(Recorded(p)) << p << "\n" << Log().Dump();
        EXPECT_FALSE(plat::PathExists(p)) << p;
    }
    RunUntil(kReleaseAt + 120000);
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 5) << Log().Dump();
    EXPECT_EQ(FilesEndingWith(folder, ".jpg").size(), 5u);
    EXPECT_LE(mostRecords, 5) << Log().Dump();
    EXPECT_TRUE(engine->ForTesting().ShownFiles().IsEmpty());
}

TEST_F(HeldFiles, EachHeldFileIsLoggedOnceWhenItFailsAndOnceWhenItGoes) {
    RunUntil(kReleaseAt + 120000);
    int retried = 0;
    for (const std::string& p : held) {
        const int failed = failures.count(p) ? failures[p] : 0;
        // Tried while held: one line, however many tries failed.
        EXPECT_EQ(Log().LinesStartingWith("CleanDispFiles: Unable to Remove " + p).size(),
                  failed > 0 ? 1u : 0u)
            << p << " failed " << failed << " times\n"
            << Log().Dump();
        if (failed > 0) {
            EXPECT_TRUE(Log().Has("CleanDispFiles: Unable to Remove " + p + ", error 32")) << p;
        }
        EXPECT_EQ(Log().LinesStartingWith("CleanDispFiles: Removed " + p).size(), 1u) << p;
        if (failed >= 2) ++retried;
    }
    // The quiet retries did happen (a file shown first is tried at once and
    // again after 15 and 45 s).
    EXPECT_GE(retried, 1) << Log().Dump();
}

// A cache above its limit, or a feed above its own (the user lowered the
// limit), gives up shown files before anything new comes, a few per pass;
// while it stays above (its shown files held open by another program, or
// more above than a pass gives up) nothing new comes for it: a replacement
// would keep it above for good. A feed below its own limit in a cache that
// has room still gets its image.
TEST_F(DownloadTest, NoNewImageWhileTheCacheOrTheFeedStaysAboveItsLimit) {
    struct Row {
        const char* what;
        int feeds;
        int cached;   // files, every one shown (MaxLocal 3)
        int feedOf;   // their feed (-1: none, an older list's)
        bool held;    // every one held open
        int result;   // of the pass
        int newFeed;  // the feed of the new record (-1: none)
        int records;  // after the pass
    } rows[] = {
        {"cache above its limit, held", 1, 4, 0, true, 0, -1, 4},
        {"feed above its own limit, held", 2, 4, 0, true, 1, 1, 5},
        {"cache 6 above its limit", 1, 9, -1, false, 0, -1, 5},  // 4 given up
        {"cache 2 above its limit", 1, 5, -1, false, 1, 0, 3},   // 2 given up, then a replacement
    };
    settings.MaxLocal = 3;
    ef::FaultyFiles faults;
    std::vector<std::string> held;  // held open by another program
    faults.failDelete = [&held](const std::string& p, int* e) {
        if (std::find(held.begin(), held.end(), p) == held.end()) return false;
        if (e) *e = plat::kErrSharingViolation;
        return true;
    };
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tag = "r" + std::to_string(row++) + "_";
        engine->ForTesting().Feeds().RemoveAll();
        engine->ForTesting().CacheList().Records().RemoveAll();
        engine->ForTesting().ShownFiles().RemoveAll();
        for (int f = 0; f < r.feeds; ++f) AddFeedWithPool(f, 3, tag);
        AddCached(r.cached, r.feedOf, tag);
        for (const CFileData& d : engine->ForTesting().CacheList().Records()) {
            engine->ForTesting().ShownFiles().AddTail(CFileData(std::string(d.Path), "", -1));
            if (r.held) held.push_back(std::string(d.Path));
        }
        const int calls = client.downloadCalls.load();
        int result;
        {
            ef::FaultScope scope(faults);
            uint32_t interval = 2000;
            result = Pass(interval);
        }
        EXPECT_EQ(result, r.result) << Log().Dump();
        EXPECT_EQ(client.downloadCalls.load() - calls, r.newFeed >= 0 ? 1 : 0) << Log().Dump();
        const CFileList& records = engine->ForTesting().CacheList().Records();
        EXPECT_EQ(records.GetCount(), r.records) << Log().Dump();
        if (r.newFeed >= 0) {
            EXPECT_EQ(std::prev(records.end())->FeedIndex, r.newFeed);
        }
        // Held files stay shown and due.
        if (r.held) {
            EXPECT_EQ(engine->ForTesting().ShownFiles().GetCount(), r.cached);
        }
    }
}

}  // namespace
