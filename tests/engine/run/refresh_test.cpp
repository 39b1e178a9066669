// Refresh passes: which feeds are asked for a page, what an answer does to
// the feed and its pool, failures and their count, and restarts of paging.
#include <algorithm>
#include <climits>
#include <ostream>

#include "support/run_fixture.h"

using namespace erun;

namespace {

// gtest builds a new EngineTest for each test, so every TEST_F below starts from the fixture's
// engine, fake client, clock, folder and log with no feeds of its own until the test adds them.
class RefreshTest : public EngineTest {};

// One row per reason a single refresh pass does or does not ask its one search feed for a page;
// setup runs after the feed is added and before the pass, so it may change the feed, the settings
// or the cache records.
struct GatingCase {
    const char* name;
    std::function<void(CLumoraEngine&, CLumoraFeed&, EngineTest*)> setup;
    int expectedPage;          // page asked, or 0 for no request
    const char* expectedLine;  // start of a line the pass must write once (empty: none checked)
};

// Runs each GatingCase on a fresh fixture, so no row sees another row's feed, cache records or
// log.
class RefreshGating : public EngineTest, public ::testing::WithParamInterface<GatingCase> {};

// Every row starts from the same answer, Catalog(3, 9): three items with a last page of 9, so only
// the row's setup decides which page is asked or whether a request goes at all.
TEST_P(RefreshGating, AsksOnlyFeedsWithRoom) {
    const GatingCase& c = GetParam();
    // The feed is added before setup so that setup's CLumoraFeed& is the engine's own Feeds()[0],
    // the one Refresh reads, and not a copy.
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    client.onPage = Catalog(3, 9);
    c.setup(*engine, engine->ForTesting().Feeds()[0], this);
    engine->Refresh(0);
    // An expectedPage of 0 means no request at all, so requests must stay empty rather than hold a
    // request for some page.
    if (c.expectedPage == 0) {
        EXPECT_TRUE(client.requests.empty()) << c.name;
    } else {
        ASSERT_EQ(client.requests.size(), 1u) << c.name;
        EXPECT_EQ(client.requests[0].page, c.expectedPage) << c.name;
    }
    // An empty expectedLine has '\0' as its first char and skips the check; otherwise exactly one
    // matching line is required, so the pass must state its reason once and not once per check.
    if (*c.expectedLine) {
        EXPECT_EQ(Log().LinesStartingWith(c.expectedLine).size(), 1u) << c.name << "\n" << Log().Dump();
    }
}

// Setup for the row that keeps the fresh feed as SearchFeed(0) made it: Page 0, which asks page 1.
void NoSetup(CLumoraEngine&, CLumoraFeed&, EngineTest*) {}

INSTANTIATE_TEST_SUITE_P(
    Table, RefreshGating,
    ::testing::Values(GatingCase{"fresh feed asks page 1", NoSetup, 1, "Refresh 0: page=1, lastTm="},
                      GatingCase{"disabled",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) {
                                     // The expected line carries the retry count verbatim, so this
                                     // row checks that the pass reports Retries as it stands and
                                     // does not count the skipped pass as one more.
                                     f.Flg = 0x10000;
                                     f.Retries = 4;
                                 },
                                 0, "Refresh 0: is disabled (retries 4)"},
                      GatingCase{"all pages done",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) {
                                     // Page equal to LastPage: nothing is left to ask, and the
                                     // line reports the last page.
                                     f.Page = 3;
                                     f.LastPage = 3;
                                 },
                                 0, "Refresh 0: all pages done (last=3)"},
                      GatingCase{"paging goes on",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) {
                                     // Page 2 of 3: the request asks Page + 1, that is 3, and the
                                     // row checks no particular line.
                                     f.Page = 2;
                                     f.LastPage = 3;
                                 },
                                 3, ""},
                      GatingCase{"per-feed cache full",
                                 [](CLumoraEngine& e, CLumoraFeed&, EngineTest* t) {
                                     // Records of files that exist: records of missing files are dropped.
                                     e.ForTesting().Settings().MaxLocal = 2;
                                     // Two of feed 0's files against MaxLocal 2 give the 2/2 of
                                     // the expected line; the file of feed 1 adds nothing to that
                                     // count.
                                     t->AddCached(2, 0);
                                     t->AddCached(1, 1);  // another feed's file
                                 },
                                 0, "Refresh 0: per-feed cache full (2/2)"},
                      GatingCase{"another feed's files do not count",
                                 [](CLumoraEngine& e, CLumoraFeed&, EngineTest*) {
                                     e.ForTesting().Settings().MaxLocal = 2;
                                     // Neither record is feed 0's (their keys are 1 and -1), so
                                     // with MaxLocal 2 the feed still has room and page 1 is
                                     // asked.
                                     e.ForTesting().CacheList().Records().AddTail(CFileData("c.jpg", "c", 1));
                                     e.ForTesting().CacheList().Records().AddTail(
                                         CFileData("d.jpg", "d", -1));
                                 },
                                 1, ""},
                      GatingCase{"MaxLocal 0",
                                 [](CLumoraEngine& e, CLumoraFeed&, EngineTest*) {
                                     // A count of 0 already meets a limit of 0, so the feed is
                                     // full before it has any file.
                                     e.ForTesting().Settings().MaxLocal = 0;
                                 },
                                 0, "Refresh 0: per-feed cache full (0/0)"},
                      GatingCase{"MaxLocal negative",
                                 [](CLumoraEngine& e, CLumoraFeed&, EngineTest*) {
                                     // A negative limit is printed as it stands (0/-5) and holds
                                     // the feed like 0 does, since 0 is already at or above it.
                                     e.ForTesting().Settings().MaxLocal = -5;
                                 },
                                 0, "Refresh 0: per-feed cache full (0/-5)"},
                      GatingCase{"max photos reached after page 1",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest* t) {
                                     // Page 1 with 499 pooled items and one cached file gives the
                                     // 500/500 of the line: pool and cache count together against
                                     // the cap, and a feed past its first page stops there.
                                     f.Page = 1;
                                     for (int i = 0; i < 499; ++i)
                                         f.Items.Add(MakeItem("p" + std::to_string(i)));
                                     t->AddCached(1, 0);
                                 },
                                 0, "Refresh 0: max photos reached (500/500)"},
                      GatingCase{"max photos never holds page 1",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) {
                                     // 600 pooled items but Page 0: the cap is not checked before
                                     // the first page, so page 1 is still asked.
                                     for (int i = 0; i < 600; ++i)
                                         f.Items.Add(MakeItem("p" + std::to_string(i)));
                                 },
                                 1, ""},
                      GatingCase{"one below max photos",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) {
                                     // 499 pooled and nothing cached is one below the cap, so
                                     // paging goes on with page 4 + 1 = 5.
                                     f.Page = 4;
                                     for (int i = 0; i < 499; ++i)
                                         f.Items.Add(MakeItem("p" + std::to_string(i)));
                                 },
                                 5, ""},
                      GatingCase{"page at INT_MAX wraps to page 1",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) { f.Page = INT_MAX; }, 1,
                                 "Refresh 0: page=1, lastTm="},
                      GatingCase{"negative page asks page 1",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) { f.Page = -7; }, 1, ""},
                      GatingCase{"feed type 2 never asks",
                                 [](CLumoraEngine&, CLumoraFeed& f, EngineTest*) { f.Type = 2; }, 0, ""}),
    [](const ::testing::TestParamInfo<GatingCase>& info) {
        // gtest accepts only letters, digits and '_' in a parameter's name, so every other char of
        // the row's name becomes '_'; the rows' names stay unique after that.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The log line of a query carries the page, the time text and whole minutes.
TEST_F(RefreshTest, QueryLineShowsMinutesSinceLastCompletedPass) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    client.onPage = Catalog(1, 5);
    // OLE dates count days, so 90 min 29 s back is (90 + 29/60) / 1440 of a day before the fake
    // clock's date.
    engine->ForTesting().CacheList().LastTime().m_dt =
        clock.dateBase - (90.0 + 29.0 / 60) / 1440.0;  // 90 min 29 s ago
    engine->Refresh(0);
    auto lines = Log().LinesStartingWith("Refresh 0: page=1, lastTm=");
    ASSERT_EQ(lines.size(), 1u) << Log().Dump();
    // 90 min 29 s is 90.48 minutes; the line shows 90.0, so the seconds are dropped before the
    // value is printed with one decimal.
    const std::string tail = ", min=90.0, retries=0";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    // The time text must be plat::OleDateToText of the stored value itself, so the line and the
    // cache list show the same time.
    EXPECT_NE(lines[0].find(plat::OleDateToText(engine->ForTesting().CacheList().LastTime().m_dt)),
              std::string::npos);
}

// One row per retry count a feed has before one more failed page: whether that failure leaves its
// paging and seed as they were, and whether it switches the feed off.
struct FailureCase {
    int retriesBefore;
    bool pagingKept;
    bool disabled;
};

class RefreshFailures : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

// Trace of the rows: the failure adds one to Retries; paging and seed are cleared once the new
// count is 3 or more (2 + 1 = 3), and the feed is switched off once it is 10 or more (9 + 1 = 10,
// while 8 + 1 = 9 is not).
TEST_P(RefreshFailures, CountRetriesResetPagingAndDisable) {
    const FailureCase& c = GetParam();
    CLumoraFeed f = SearchFeed(0);
    f.Retries = c.retriesBefore;
    f.Page = 4;
    f.LastPage = 9;
    f.Seed = "S33d";
    engine->ForTesting().Feeds().Add(f);
    // A page call that returns 0 is a failed page.
    client.onPage = [](int, CItemArray&, std::string&, int&) { return 0; };
    EXPECT_EQ(engine->Refresh(0), 0);
    ASSERT_EQ(client.requests.size(), 1u);
    // The request still asks Page + 1 = 5 in every row: the paging is reset only after this
    // failure is counted, so the next attempt is the first to ask page 1.
    EXPECT_EQ(client.requests[0].page, 5);
    const CLumoraFeed& g = engine->ForTesting().Feeds()[0];
    EXPECT_EQ(g.Retries, c.retriesBefore + 1);
    if (c.pagingKept) {
        EXPECT_EQ(g.Page, 4);
        EXPECT_EQ(g.LastPage, 9);
        EXPECT_EQ(g.Seed, "S33d");
    } else {
        EXPECT_EQ(g.Page, 0);
        EXPECT_EQ(g.LastPage, 0);
        EXPECT_EQ(g.Seed, "");
    }
    EXPECT_EQ(g.IsEnabled(), !c.disabled);
    // The "too many errors" line is written exactly when the feed is switched off, with no such
    // line for the rows that stay on.
    EXPECT_EQ(Log().Has("     too many errors, disabled"), c.disabled);
}

// The rows cover both sides of each bound: 1 and 2 around the reset of paging, 8 and 9 around
// switching the feed off, and 12 for a count already past 10.
INSTANTIATE_TEST_SUITE_P(Table, RefreshFailures,
                         ::testing::Values(FailureCase{0, true, false}, FailureCase{1, true, false},
                                           FailureCase{2, false, false}, FailureCase{5, false, false},
                                           FailureCase{8, false, false}, FailureCase{9, false, true},
                                           FailureCase{12, false, true}));

// A page request ended by its deadline is the network's state, said once as
// such: it costs the feed no retry, keeps its paging, and pauses the page
// requests of every feed like no answer at all, not the service's pause.
TEST_F(RefreshTest, PageNotCompleteInTimeIsTheNetworksState) {
    // Paging 4/9 and a seed-less search feed, so any reset of paging by this failure would show as
    // Page 0.
    CLumoraFeed f = SearchFeed(0);
    f.Page = 4;
    f.LastPage = 9;
    engine->ForTesting().Feeds().Add(f);
    // A second feed the same pass would ask next, were the network's pause not holding it.
    engine->ForTesting().Feeds().Add(SearchFeed(1));
    // A deadline after a 200 status counts as no answer for a page (PageGotNoAnswer is true for
    // kTimedOut with any status), unlike kBroken after a status, which does not.
    client.failAnswer = ServiceAnswer(ServiceAnswer::kTimedOut, 200);
    client.onPage = [](int, CItemArray&, std::string&, int&) { return 0; };
    EXPECT_EQ(engine->Refresh(0), 0);
    ASSERT_EQ(client.requests.size(), 1u);  // the pause holds the next feed's request
    const CLumoraFeed& g = engine->ForTesting().Feeds()[0];
    // No retry is counted, since the network's state says nothing about this feed.
    EXPECT_EQ(g.Retries, 0);
    EXPECT_EQ(g.Page, 4);
    // The pause's start is logged once with its bound of 60 s, the longest no-answer pause the
    // pacing allows.
    EXPECT_EQ(
        Log().Count("Refresh: no answer in time (-8): the network or the server stalls; requests paused, at "
                    "most 60 s at a time"),
        1)
        << Log().Dump();
    // No line of the service's pause: a stalled answer is kept apart from a busy or failing
    // service.
    EXPECT_TRUE(Log().LinesStartingWith("Refresh 0: the service is not available").empty());
}

// Trace: page 6 with 20 pages; attempts 1 to 3 ask page 7 with seed "abc" (Retries 0→1→2→3), the
// third clears paging and seed, so attempts 4 to 10 ask page 1 without a seed, and the tenth
// failure switches the feed off.
TEST_F(RefreshTest, FromTheThirdFailureEveryAttemptAsksPageOneWithoutSeed) {
    CLumoraFeed f = SearchFeed(0);
    f.Page = 6;
    f.LastPage = 20;
    f.Seed = "abc";
    engine->ForTesting().Feeds().Add(f);
    client.onPage = [](int, CItemArray&, std::string&, int&) { return 0; };
    // Twelve passes with no clock.Pass between them: each failed page here starts no pause that
    // holds the next pass.
    for (int pass = 0; pass < 12; ++pass) engine->Refresh(0);
    // Ten attempts, the tenth disables: passes 11 and 12 ask nothing.
    ASSERT_EQ(client.requests.size(), 10u);
    for (size_t k = 0; k < client.requests.size(); ++k) {
        // Attempts are counted from 0 here, so k < 3 is attempts 1 to 3.
        const int expected = k < 3 ? 7 : 1;
        EXPECT_EQ(client.requests[k].page, expected) << "attempt " << k + 1;
        EXPECT_EQ(client.requests[k].seed, k < 3 ? "abc" : "") << "attempt " << k + 1;
    }
    EXPECT_FALSE(engine->ForTesting().Feeds()[0].IsEnabled());
    // Passes 11 and 12 find it disabled; the log says so once.
    EXPECT_EQ(Log().Count("Refresh 0: is disabled (retries 10)"), 1);
}

// A feed of type 2 is sent no request, yet each pass still counts a retry against it, so ten
// passes reach 10 and switch it off.
TEST_F(RefreshTest, UnknownFeedTypeFailsWithoutRequestAndIsDisabledAfterTenPasses) {
    CLumoraFeed f;
    f.Type = 2;
    engine->ForTesting().Feeds().Add(f);
    client.onPage = Catalog(2, 2);
    for (int pass = 0; pass < 10; ++pass) engine->Refresh(0);
    // pageCalls counts every call of the fake client, so it stays 0 only if the pass never reaches
    // the client.
    EXPECT_EQ(client.pageCalls.load(), 0);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Retries, 10);
    EXPECT_FALSE(engine->ForTesting().Feeds()[0].IsEnabled());
}

// ---- a refused API key -------------------------------------------------------------
const char kKeyRefusedLine[] = "the service refused your API key; enter a new one in the plug-in's settings";
// Written when the key changes while it is refused; the key-change test expects it twice, for two
// changes.
const char kKeyChangedLine[] = "the API key was changed; page requests go on";

// One row per answer status and key: whether the page requests end as a refused key or as failures
// of each feed.
struct KeyCase {
    const char* name;
    const char* key;  // the key the requests carry ("": none)
    int type;         // of every feed
    int status;       // what every page request is answered
    bool refused;     // the key's state, not the feeds'
};

// Gives gtest the row's name to print, instead of the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyRefusal : public EngineTest, public ::testing::WithParamInterface<KeyCase> {};

// A 401 to a request that carried the key stops the page requests with that
// key: one request, no feed counted wrong or switched off, one line a user
// understands. A 401 without a key (the feed asks for what needs one) and
// any other refusal stay the feed's, as before.
TEST_P(KeyRefusal, RefusedKeyAsksNothingMoreAndNamesNoFeedWrong) {
    // Each row uses a fresh fixture, so the key, the log and the requests start empty.
    const KeyCase& c = GetParam();
    for (int k = 0; k < 3; ++k) {
        // Three feeds of one type, each at paging 4/9, so a refusal that reset or counted against
        // them would show in Page and Retries.
        CLumoraFeed f = c.type == 1 ? CollectionFeed(k) : SearchFeed(k);
        f.Page = 4;
        f.LastPage = 9;
        engine->ForTesting().Feeds().Add(f);
    }
    engine->SetApiKey(c.key);
    // Every page request is answered with the row's status.
    client.failAnswer = StatusAnswer(c.status);
    client.onPage = [](int, CItemArray&, std::string&, int&) { return 0; };
    // Twelve passes, each followed by ten minutes, the longest pause the pacing allows, so no
    // pause holds a pass and each feed can reach ten failures where a refusal is counted per feed.
    for (int pass = 0; pass < 12; ++pass) {
        engine->Refresh(0);
        clock.Pass(10 * 60000);  // past any pause
    }
    // The refused state belongs to the engine's key, apart from any feed.
    EXPECT_EQ(engine->ApiKeyRefused(), c.refused) << c.name;
    EXPECT_EQ(Log().Count(kKeyRefusedLine), c.refused ? 1 : 0) << c.name << "\n" << Log().Dump();
    for (const CLumoraFeed& g : engine->ForTesting().Feeds()) {
        if (c.refused) {
            EXPECT_TRUE(g.IsEnabled()) << c.name;
            EXPECT_EQ(g.Retries, 0) << c.name;
            EXPECT_EQ(g.Page, 4) << c.name;  // its paging waits for the key
        } else {
            // A 401 without a key and a 403 with one are the feeds' failures: every feed runs to
            // ten retries and is switched off, like any failed page.
            EXPECT_FALSE(g.IsEnabled()) << c.name;
            EXPECT_EQ(g.Retries, 10) << c.name;
        }
    }
    if (c.refused) {
        // One request in twelve passes and three feeds: after the first refusal no feed asks again
        // while the same key holds.
        EXPECT_EQ(client.requests.size(), 1u) << c.name;
        EXPECT_FALSE(Log().AnyContains("too many errors")) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRefusal,
                         ::testing::Values(KeyCase{"search 401 with the key", "K1", 0, 401, true},
                                           KeyCase{"collection 401 with the key", "K1", 1, 401, true},
                                           KeyCase{"search 401 without a key", "", 0, 401, false},
                                           KeyCase{"collection 401 without a key", "", 1, 401, false},
                                           KeyCase{"search 403 with the key", "K1", 0, 403, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             // The rows' names hold spaces and a digit run; each char other than a
                             // letter or digit becomes '_' so gtest accepts the name.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A new key resumes at the next pass and says so once; the same key given
// again does not (it is still the refused one); a new key refused too is
// said again. The Local Cache status shows the state while it holds.
TEST_F(RefreshTest, NewKeyResumesAtTheNextPass) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    engine->SetApiKey("old");
    // Until keyValid is set, every page call fails, so each key given before that is refused.
    bool keyValid = false;
    client.onPage = [&](int page, CItemArray& items, std::string& seed, int& lastPage) {
        return keyValid ? Catalog(2, 9)(page, items, seed, lastPage) : 0;
    };
    auto statusRow = [&] {
        std::vector<std::string> names, values;
        engine->GetCacheStatus(folder, names, values);
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == "API key:") return values[k];
        return std::string();
    };
    // The first pass is refused at once, and the status row then tells the user to enter a new
    // key.
    engine->Refresh(0);
    ASSERT_TRUE(engine->ApiKeyRefused());
    EXPECT_EQ(statusRow(), "refused by the service; enter a new one in the plug-in's settings");
    // Giving the same key again does not clear the refusal: the pass after it, ten minutes on,
    // asks nothing (still one request).
    engine->SetApiKey("old");  // the same key again
    clock.Pass(10 * 60000);
    engine->Refresh(0);
    EXPECT_EQ(client.requests.size(), 1u);
    EXPECT_TRUE(engine->ApiKeyRefused());

    // A different key clears the refusal at once, before any pass, and the status row goes away
    // with it.
    engine->SetApiKey("new");  // refused too
    EXPECT_FALSE(engine->ApiKeyRefused());
    EXPECT_EQ(statusRow(), "");
    // The next pass asks again with the new key; its refusal logs the refused line a second time.
    engine->Refresh(0);
    EXPECT_EQ(client.requests.size(), 2u);
    EXPECT_TRUE(engine->ApiKeyRefused());
    EXPECT_EQ(Log().Count(kKeyRefusedLine), 2) << Log().Dump();

    // With "newer" the page succeeds: Refresh returns 1 and the feed, still at Page 0, asks page
    // 1.
    engine->SetApiKey("newer");
    keyValid = true;
    clock.Pass(10 * 60000);
    EXPECT_EQ(engine->Refresh(0), 1);
    ASSERT_EQ(client.requests.size(), 3u);
    EXPECT_EQ(client.requests[2].page, 1);
    EXPECT_FALSE(engine->ApiKeyRefused());
    // Two changed-key lines, for "new" and "newer"; giving "old" again wrote none.
    EXPECT_EQ(Log().Count(kKeyChangedLine), 2) << Log().Dump();
    EXPECT_EQ(Log().Count(kKeyRefusedLine), 2) << Log().Dump();
    EXPECT_TRUE(engine->ForTesting().Feeds()[0].IsEnabled());
    // The refusals left the feed on and with no retry counted.
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Retries, 0);
}

// ---- many feeds -------------------------------------------------------------------
struct TurnCase {
    const char* name;
    int feeds;
    std::vector<int> failAt;  // requests (counted from 1) answered 503
    // The feeds asked, pass by pass (each pass after any pause has ended).
    std::vector<std::vector<int>> passes;
    int lastPage = 1;  // of every feed: 1, a feed that has its page asks no more
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs each TurnCase on a fresh fixture, so the request numbers of failAt count from that row's
// first request.
class RefreshTurns : public EngineTest, public ::testing::WithParamInterface<TurnCase> {};

// A pass asks at most a few pages, and the next pass goes on with the feed
// after the last one asked, also after a pause: no feed waits for the ones
// ahead of it in the list, and the download pass gets its turn soon.
TEST_P(RefreshTurns, NextPassGoesOnWhereThisOneStopped) {
    // Each row's passes are checked in turn against one engine, so a pass sees where the one
    // before it stopped.
    const TurnCase& c = GetParam();
    for (int k = 0; k < c.feeds; ++k) engine->ForTesting().Feeds().Add(SearchFeed(k));
    int request = 0;
    // Request numbers count every page call of the test, over all passes; the ids get the
    // request's number as prefix, so no answer's ids are dropped as already known.
    client.onPage = [&](int page, CItemArray& items, std::string& seed, int& lastPage) {
        ++request;
        if (std::find(c.failAt.begin(), c.failAt.end(), request) != c.failAt.end()) return 0;
        return Catalog(30, c.lastPage, "t" + std::to_string(request) + "_")(page, items, seed, lastPage);
    };
    // A page call that returns 0 is answered 503, a service that is busy, which ends the pass.
    client.failAnswer = StatusAnswer(503);
    for (size_t p = 0; p < c.passes.size(); ++p) {
        const size_t before = client.requests.size();
        // Cleared before each pass, so the flag read after it is what this pass set.
        engine->ForTesting().RefreshSoon().store(false);
        engine->Refresh(0);
        std::vector<int> asked;
        // feedKey of a search feed is its index as SearchFeed(k) made it, so asked lists the
        // feeds' indexes in request order.
        for (size_t r = before; r < client.requests.size(); ++r) asked.push_back(client.requests[r].feedKey);
        EXPECT_EQ(asked, c.passes[p]) << c.name << ", pass " << p;
        // A pass cut short by its share asks for the next one soon.
        const bool cut = asked.size() == static_cast<size_t>(CRefreshPass::kPagesPerPass);
        EXPECT_EQ(engine->ForTesting().RefreshSoon().load(), cut) << c.name << ", pass " << p;
        // Ten minutes ends any pause the 503 started, so the next pass runs in full.
        clock.Pass(10 * 60000);  // past any pause
    }
}

// Trace of "a feed without a page goes first": 6 feeds, last page 9; pass 1 asks 0 to 3 and is
// cut; pass 2 asks 4, whose 503 ends it; pass 3 asks 5, then 4 again, both without a first page,
// before 0 and 1, which want more; with a 503 at request 2, pass 2 goes on at feed 2, not at feed
// 1, which waits for pass 3.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshTurns,
    ::testing::Values(
        TurnCase{"three feeds in one pass", 3, {}, {{0, 1, 2}, {}}},
        TurnCase{"ten feeds, four a pass", 10, {}, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}, {}}},
        TurnCase{
            "a 503 ends the pass, the next goes on after that feed", 6, {2}, {{0, 1}, {2, 3, 4, 5}, {1}, {}}},
        TurnCase{"a 503 at the last feed", 3, {3}, {{0, 1, 2}, {2}, {}}},
        // Feeds that want more pages: one without its first
        // page goes before them.
        TurnCase{"a feed without a page goes first", 6, {5}, {{0, 1, 2, 3}, {4}, {5, 4, 0, 1}}, 9}),
    [](const ::testing::TestParamInfo<TurnCase>& info) {
        // gtest parameter names may hold only letters, digits and '_', so every other char of the
        // row's name becomes '_'.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(RefreshTest, SuccessAdvancesPagingPoolsNewIdsAndWritesPagingFile) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    // Two retries already counted; a successful page must clear them.
    engine->ForTesting().Feeds()[0].Retries = 2;
    client.onPage = [](int, CItemArray& items, std::string& seed, int& lastPage) {
        items.Add(MakeItem("a"));
        items.Add(MakeItem("b"));
        items.Add(MakeItem("a"));  // twice in one answer
        items.Add(MakeItem("known"));
        seed = "NewSeed";
        lastPage = 7;
        return 1;
    };
    // An id already known to the engine, so its item in the answer is left out of the pool.
    engine->ForTesting().Ids().insert("known");
    EXPECT_EQ(engine->Refresh(0), 1);
    const CLumoraFeed& f = engine->ForTesting().Feeds()[0];
    // Page 0 advanced to the page just answered, and the answer's last page and seed are kept.
    EXPECT_EQ(f.Page, 1);
    EXPECT_EQ(f.LastPage, 7);
    EXPECT_EQ(f.Seed, "NewSeed");
    EXPECT_EQ(f.Retries, 0);
    // The flag word the engine stores after this success, checked as a whole.
    EXPECT_EQ(f.Flg, 0x10001);
    // Four items came; the second "a" and "known" are left out, so the pool keeps "a" and "b" in
    // the answer's order.
    ASSERT_EQ(f.Items.GetSize(), 2);
    EXPECT_EQ(f.Items[0].Id, "a");
    EXPECT_EQ(f.Items[1].Id, "b");
    // The id set now holds "known", "a" and "b": each id once.
    EXPECT_EQ(engine->ForTesting().Ids().size(), 3u);
    // The count in the line is of the answer's four items, before duplicates and known ids are
    // left out.
    EXPECT_TRUE(Log().Has("Refresh 0: 4 items found, page 1/7 ")) << Log().Dump();
    // A success writes both the paging list and the file list to the folder.
    EXPECT_TRUE(plat::PathExists(Join(folder, "vdt_vd_paging.lst")));
    EXPECT_TRUE(plat::PathExists(Join(folder, "vdt_vd_files.lst")));
}

// A page whose items are all known adds nothing to the pool yet is still a success: paging moves
// on from 2 to 3 and the retry is cleared.
TEST_F(RefreshTest, AnswerOfOnlyKnownIdsStillCountsAsSuccess) {
    CLumoraFeed f = SearchFeed(0);
    f.Page = 2;
    f.Retries = 1;
    engine->ForTesting().Feeds().Add(f);
    engine->ForTesting().Ids().insert("x1");
    engine->ForTesting().Ids().insert("x2");
    client.onPage = [](int, CItemArray& items, std::string&, int& lastPage) {
        items.Add(MakeItem("x1"));
        items.Add(MakeItem("x2"));
        lastPage = 3;
        return 1;
    };
    EXPECT_EQ(engine->Refresh(0), 1);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Page, 3);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Retries, 0);
    EXPECT_TRUE(engine->ForTesting().Feeds()[0].Items.IsEmpty());
    // Page 3 of 3 reaches the last page, so the line ends with (Completed).
    EXPECT_TRUE(Log().Has("Refresh 0: 2 items found, page 3/3 (Completed)")) << Log().Dump();
}

// One row per page and last page of a single answer: whether its line is marked completed.
struct CompletedCase {
    int page;      // page the answer is for
    int lastPage;  // last page the answer reports
    bool completed;
};
class RefreshCompletedText : public EngineTest, public ::testing::WithParamInterface<CompletedCase> {};
// Page is set one below, so the pass asks c.page and the answer reports c.lastPage.
TEST_P(RefreshCompletedText, MarksTheLastPage) {
    const CompletedCase& c = GetParam();
    CLumoraFeed f = SearchFeed(0);
    f.Page = c.page - 1;
    engine->ForTesting().Feeds().Add(f);
    client.onPage = Catalog(1, c.lastPage);
    engine->Refresh(0);
    // The line is the page text, a space, then "(Completed)" or nothing, so an open feed's line
    // ends in that space.
    const std::string line = "Refresh 0: 1 items found, page " + std::to_string(c.page) + "/" +
                             std::to_string(c.lastPage) + " " + (c.completed ? "(Completed)" : "");
    EXPECT_TRUE(Log().Has(line)) << line << "\n" << Log().Dump();
}
// A last page of 0 counts as reached: page 3 of 0 is marked completed, like 1 of 1 and 2 of 2.
INSTANTIATE_TEST_SUITE_P(Table, RefreshCompletedText,
                         ::testing::Values(CompletedCase{1, 1, true}, CompletedCase{1, 2, false},
                                           CompletedCase{2, 2, true}, CompletedCase{3, 0, true},
                                           CompletedCase{5, 40, false}));

// Ids and seeds end up in line-based files: control characters there would
// split records; such ids are dropped like missing ones, seeds cleaned.
TEST_F(RefreshTest, UnusableIdsAreDroppedAndSeedsCleaned) {
    // One answer with ids that hold control chars, one too long, one at 255 chars and one plain,
    // and a seed with CR, LF and a tab.
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    client.onPage = [](int, CItemArray& items, std::string& seed, int& lastPage) {
        const char* bad[] = {"cr\rx", "lf\nx", "tab\tx", "nul-free\x01", "del\x7f"};
        for (const char* id : bad) items.Add(MakeItem(id));
        items.Add(MakeItem(std::string(256, 'L')));  // longer than any id
        items.Add(MakeItem(std::string(255, 'k')));  // long but fine
        items.Add(MakeItem("good"));
        seed = "se\r\ned\t1";
        lastPage = 4;
        return 1;
    };
    // Refresh still returns 1: unusable ids are dropped without failing the page.
    EXPECT_EQ(engine->Refresh(0), 1);
    const CLumoraFeed& f = engine->ForTesting().Feeds()[0];
    // Only the 255-char id and "good" stay; the 256-char id and the five holding CR, LF, tab, 0x01
    // or 0x7F are dropped.
    ASSERT_EQ(f.Items.GetSize(), 2);
    EXPECT_EQ(f.Items[0].Id, std::string(255, 'k'));
    EXPECT_EQ(f.Items[1].Id, "good");
    // The dropped ids reach the id set neither, so it holds the same two.
    EXPECT_EQ(engine->ForTesting().Ids().size(), 2u);
    // The seed's control chars are removed, not replaced: "se\r\ned\t1" becomes "seed1".
    EXPECT_EQ(f.Seed, "seed1");
    // Here the count is 2 of the eight items sent: unusable ids are dropped before the items are
    // counted, unlike duplicates and known ids.
    EXPECT_TRUE(Log().Has("Refresh 0: 2 items found, page 1/4 ")) << Log().Dump();
}

TEST_F(RefreshTest, CollectionFeedAsksItsCollectionAndKeepsNoSeed) {
    // A collection feed made with 77 is asked with feedKey 77.
    engine->ForTesting().Feeds().Add(CollectionFeed(77));
    client.onPage = [](int, CItemArray& items, std::string& seed, int& lastPage) {
        items.Add(MakeItem("c1"));
        // A seed in a collection's answer is not kept: the feed's Seed stays empty.
        seed = "ignored";
        lastPage = 2;
        return 1;
    };
    engine->Refresh(0);
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].feedKey, 77);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Seed, "");
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Items.GetSize(), 1);
}

// Feeds: 0 asks, 1 is off, 2 asks, 3 is at its last page; the fake clock records when each request
// goes and each sleep.
TEST_F(RefreshTest, PausesBetweenQueriesOnlyAndNotAfterTheLastFeed) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    CLumoraFeed disabled = SearchFeed(1);
    disabled.Flg = 0;
    engine->ForTesting().Feeds().Add(disabled);
    engine->ForTesting().Feeds().Add(SearchFeed(2));
    engine->ForTesting().Feeds().Add(SearchFeed(3));
    engine->ForTesting().Feeds()[3].Page = 2;
    engine->ForTesting().Feeds()[3].LastPage = 2;  // done: no query
    client.onPage = Catalog(1, 3);
    engine->Refresh(0);
    ASSERT_EQ(client.requests.size(), 2u);
    EXPECT_EQ(client.requests[0].at, 0u);
    // Feed 2's request goes 1500 ms after feed 0's: one pause between the two, none for the
    // disabled feed 1.
    EXPECT_EQ(client.requests[1].at, 1500u);  // the disabled feed costs no pause
    ASSERT_EQ(clock.sleeps.size(), 2u);       // after feeds 0 and 2; feed 3 asked nothing
    // Each sleep is the 1500 ms gap between page requests.
    for (auto& s : clock.sleeps) EXPECT_EQ(s.second, 1500u);
}

// closing is set at 700 ms, inside the pause after feed 0, so feed 1 is never asked.
TEST_F(RefreshTest, ClosingDuringThePauseEndsThePassButStillWritesTheList) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    engine->ForTesting().Feeds().Add(SearchFeed(1));
    client.onPage = Catalog(2, 5);
    clock.At(700, [this] { closing.store(1); });
    engine->Refresh(0);
    EXPECT_EQ(client.requests.size(), 1u);
    // The pass says it was interrupted and not that it completed, and still writes the file list.
    EXPECT_TRUE(Log().Has("Program closing, refresh interrupted"));
    EXPECT_FALSE(Log().Has("Refresh completed"));
    EXPECT_TRUE(plat::PathExists(Join(folder, "vdt_vd_files.lst")));
}

// An answer that arrives after the host replaced the feed list belongs to a
// feed that no longer exists: it is dropped and counts as nothing.
TEST_F(RefreshTest, AnswerToAReplacedFeedListIsDropped) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    engine->ForTesting().Feeds().Add(SearchFeed(1));
    // The list is replaced only once, inside the first page call, so the second call is an
    // ordinary answer.
    bool replaced = false;
    client.onPage = [&](int page, CItemArray& items, std::string& seed, int& lastPage) {
        if (!replaced) {
            replaced = true;
            CFeedArray other;
            other.Add(SearchFeed(5));
            other.Add(SearchFeed(6));
            // ApplyFeeds runs while feed 0's request is out, as the host's thread can.
            engine->ApplyFeeds(other);  // the dialog's OK on the host's thread
        }
        // The answer to the old feed 0 still comes, with four items, after the list is replaced.
        return Catalog(4, 9)(page, items, seed, lastPage);
    };
    engine->Refresh(0);
    EXPECT_TRUE(Log().Has("Refresh 0: feeds changed during the request, answer dropped")) << Log().Dump();
    const CLumoraFeed& f0 = engine->ForTesting().Feeds()[0];
    // The new list's first feed keeps its own query and state: the dropped answer set no page,
    // retry or item on it.
    EXPECT_EQ(f0.Query, "feed5");
    EXPECT_EQ(f0.Page, 0);
    EXPECT_EQ(f0.Retries, 0);
    EXPECT_TRUE(f0.Items.IsEmpty());
    // The pass goes on with the new list: feed 1 is asked and kept.
    ASSERT_EQ(client.requests.size(), 2u);
    // The pass goes on at index 1 of the new list, feed 6.
    EXPECT_EQ(client.requests[1].feedKey, 6);
    EXPECT_EQ(engine->ForTesting().Feeds()[1].Items.GetSize(), 4);
    // Four ids only: those of the answer that was kept; the dropped answer added none.
    EXPECT_EQ(engine->ForTesting().Ids().size(), 4u);
}

TEST_F(RefreshTest, ClosingOnEntryDoesNothing) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    client.onPage = Catalog(2, 5);
    // closing is set before the pass starts.
    closing.store(1);
    EXPECT_EQ(engine->Refresh(0), 0);
    EXPECT_EQ(client.pageCalls.load(), 0);
    // Not even a log line: the pass stops before any work.
    EXPECT_TRUE(Log().Lines().empty()) << Log().Dump();
}

TEST_F(RefreshTest, CompletedWhenEveryEnabledFeedIsAtItsLastPage) {
    // No feeds at all: completed at once.
    clock.now = 5000;
    // With no feeds every enabled feed is trivially done, so the pass completes and stores the
    // clock's local time.
    engine->Refresh(0);
    EXPECT_TRUE(Log().Has("Refresh completed"));
    EXPECT_DOUBLE_EQ(engine->ForTesting().CacheList().LastTime().m_dt, clock.LocalNow());

    // One feed reaching its last page in this pass, a disabled one not done.
    Log().Clear();
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    // Feed 0 at page 1 of Catalog(1, 2) asks page 2, its last; feed 1 is off at page 0, and being
    // off it does not hold completion.
    engine->ForTesting().Feeds()[0].Page = 1;
    CLumoraFeed off = SearchFeed(1);
    off.Flg = 0;
    engine->ForTesting().Feeds().Add(off);
    client.onPage = Catalog(1, 2);
    clock.now = 9000;
    engine->Refresh(0);
    EXPECT_TRUE(Log().Has("Refresh completed")) << Log().Dump();
    EXPECT_DOUBLE_EQ(engine->ForTesting().CacheList().LastTime().m_dt, clock.LocalNow());

    // A feed still paging: not completed, time kept.
    Log().Clear();
    const double kept = engine->ForTesting().CacheList().LastTime().m_dt;
    // A new feed reaches only page 1 of 2, so the pass is not completed and the stored time stays
    // as it was.
    engine->ForTesting().Feeds().Add(SearchFeed(2));
    clock.now = 20000;
    engine->Refresh(0);
    EXPECT_FALSE(Log().Has("Refresh completed"));
    EXPECT_DOUBLE_EQ(engine->ForTesting().CacheList().LastTime().m_dt, kept);
}

TEST_F(RefreshTest, TimestampInTheFutureIsReset) {
    // A stored time two days after the clock's date is in the future.
    engine->ForTesting().CacheList().LastTime().m_dt = clock.dateBase + 2.0;
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    client.onPage = [](int, CItemArray&, std::string&, int&) { return 0; };
    // The page fails, yet the time is still reset to kOleDate2000 and logged.
    engine->Refresh(0);
    EXPECT_TRUE(Log().Has("Refresh: fixed timestamp"));
    EXPECT_DOUBLE_EQ(engine->ForTesting().CacheList().LastTime().m_dt, kOleDate2000);
}

// ---- RotateFeed -------------------------------------------------------------------
struct RotateCase {
    const char* name;
    int type, sorting, page, lastPage;
    int expectPage, expectLastPage;
    const char* expectSeed;
    const char* expectLine;  // with %d = 0, or empty for none
};
class RotateFeedTable : public EngineTest, public ::testing::WithParamInterface<RotateCase> {};

// Each row starts with seed "seed", two pooled items, one cached record of feed 0 and an id set
// that also holds an id found nowhere.
TEST_P(RotateFeedTable, RestartsPagingByKind) {
    const RotateCase& c = GetParam();
    CLumoraFeed f = SearchFeed(0, c.sorting);
    f.Type = c.type;
    f.Page = c.page;
    f.LastPage = c.lastPage;
    f.Seed = "seed";
    f.Items.Add(MakeItem("pooled1"));
    f.Items.Add(MakeItem("pooled2"));
    engine->ForTesting().Feeds().Add(f);
    // A record of feed 0 whose id is kept by RotateFeed, unlike the ids of the pool it empties.
    engine->ForTesting().CacheList().Records().AddTail(CFileData(Join(folder, "k.jpg"), "cachedId", 0));
    // "stale" is neither pooled nor cached; the rebuilt id set must not keep it.
    engine->ForTesting().Ids() = {"pooled1", "pooled2", "cachedId", "stale"};
    // Any stored time is reset to kOleDate2000 by RotateFeed.
    engine->ForTesting().CacheList().LastTime().m_dt = 45000.0;
    engine->RotateFeed(0);
    const CLumoraFeed& g = engine->ForTesting().Feeds()[0];
    // The pool is emptied in every row, whether or not the paging restarts.
    EXPECT_TRUE(g.Items.IsEmpty()) << c.name;
    EXPECT_EQ(g.Page, c.expectPage) << c.name;
    EXPECT_EQ(g.LastPage, c.expectLastPage) << c.name;
    EXPECT_EQ(g.Seed, c.expectSeed) << c.name;
    if (*c.expectLine) {
        EXPECT_TRUE(Log().Has(c.expectLine)) << c.name << "\n" << Log().Dump();
    } else {
        EXPECT_TRUE(Log().LinesStartingWith("RotateFeed").empty()) << c.name;
    }
    // The id set holds what is cached, nothing of the emptied pool.
    EXPECT_EQ(engine->ForTesting().Ids().size(), 1u) << c.name;
    EXPECT_EQ(engine->ForTesting().Ids().count("cachedId"), 1u) << c.name;
    EXPECT_DOUBLE_EQ(engine->ForTesting().CacheList().LastTime().m_dt, kOleDate2000) << c.name;
    // The paging list is written in every row.
    EXPECT_TRUE(plat::PathExists(Join(folder, "vdt_vd_paging.lst"))) << c.name;
}

// Trace of the rows: a search with sorting 0 and every collection get new paging, 0/0 with no
// seed, even while paging; with a nonzero sorting, paging restarts at 0/0 with the seed kept only
// when Page is at or past a last page above 0, otherwise it stays as it was and no line is
// written.
INSTANTIATE_TEST_SUITE_P(
    Table, RotateFeedTable,
    ::testing::Values(
        RotateCase{"random search", 0, 0, 5, 5, 0, 0, "", "RotateFeed 0: new paging seed"},
        RotateCase{"collection", 1, 3, 5, 5, 0, 0, "", "RotateFeed 0: new paging seed"},
        RotateCase{"collection still paging", 1, 0, 2, 5, 0, 0, "", "RotateFeed 0: new paging seed"},
        RotateCase{"fixed order at its end", 0, 3, 5, 5, 0, 0, "seed", "RotateFeed 0: restarting pagination"},
        RotateCase{"fixed order beyond its end", 0, 1, 7, 5, 0, 0, "seed",
                   "RotateFeed 0: restarting pagination"},
        RotateCase{"fixed order still paging", 0, 5, 2, 5, 2, 5, "seed", ""},
        RotateCase{"fixed order without last page", 0, 2, 4, 0, 4, 0, "seed", ""}),
    [](const ::testing::TestParamInfo<RotateCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(RefreshTest, RotateFeedWithBadIndexRaisesTheInvalidArgumentError) {
    engine->ForTesting().Feeds().Add(SearchFeed(0));
    // Index 1 with one feed is out of range and raises CInvalidArgException instead of touching
    // any feed.
    EXPECT_THROW(engine->RotateFeed(1), CInvalidArgException);
}

// Every feed done (or off): a pass asks nothing and changes nothing, so it
// writes nothing either. A list of 5,000 records rewritten every 30 s would
// cost 400 KB a pass for months.
std::vector<std::string> g_replaced;
bool CountingMove(const std::string& from, const std::string& to, int* error) {
    g_replaced.push_back(to);
    // The real move still runs, so files are written as usual while being counted.
    return plat::RealFileOps().moveReplace(from, to, error);
}

TEST_F(RefreshTest, PassesWithEveryFeedDoneWriteNoFile) {
    CLumoraFeed done = SearchFeed(0);
    done.Page = 3;
    done.LastPage = 3;
    engine->ForTesting().Feeds().Add(done);
    CLumoraFeed off = SearchFeed(1);
    off.Flg = 0;
    engine->ForTesting().Feeds().Add(off);
    // Fifty of feed 0's files, so the file list holds records to write.
    AddCached(50, 0);
    clock.now = 5000;
    // The first pass writes the list that is not on disk yet; g_replaced is cleared after it so
    // only the later passes count.
    engine->Refresh(0);  // the first pass writes the list that is not on disk yet
    plat::FileOps ops = plat::RealFileOps();
    ops.moveReplace = &CountingMove;
    g_replaced.clear();
    // ops is local, so the hook is cleared with nullptr once the three passes are done, before ops
    // goes out of scope.
    plat::SetFileOpsForTest(&ops);
    for (int pass = 0; pass < 3; ++pass) {
        clock.now += 30000;
        engine->Refresh(0);
    }
    plat::SetFileOpsForTest(nullptr);
    EXPECT_TRUE(client.requests.empty());
    // No replace in three passes: with every feed done or off, no list is rewritten.
    EXPECT_TRUE(g_replaced.empty()) << g_replaced.size() << " files replaced, the first "
                                    << (g_replaced.empty() ? "" : g_replaced[0]);
}

}  // namespace
