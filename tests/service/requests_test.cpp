// API requests against the stand-in service: the exact request URLs and
// header lines, results, error texts, counters, and the page and collection
// requests with their answers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "common/strings.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "service/api.h"
#include "stand_in.h"

namespace {

const char kValidKey[] = "testkey123";  // the stand-in's accepted key
// What the user reads for an answer of the wrong shape: said plainly, the
// JSON library's own words only in the log.
const char kUnreadable[] = IDS_QS_UNREADABLE_ANSWER_T;

// Text as the dialogs and the settings store hand it over: in the narrow
// code page (the western one under wine, UTF-8 natively).
std::string Ansi(const std::string& utf8) {
    // Tests that pass user text through this hand the client the same bytes the dialogs would, so
    // they check that the client turns them back into UTF-8 on the wire.
    return plat::Utf8ToAnsi(utf8, 4096);
}

// Fixture for every test here. gtest builds a new one for each test, so each test starts with a
// fresh CLumoraApi that has no key and the default deadline. SetUp has already pointed the clients
// at the standin service and emptied its request log, its fault rules and the captured log.
class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clients are sent to the standin first. Reset then drops any requests and fault rules an
        // earlier test left behind, so OnlyRequest and the log counts see this test's traffic
        // alone.
        standin::UseForClients();
        standin::Reset();
        LogCapture::Clear();
    }
    // The one request the service saw since the last reset.
    Json::Value OnlyRequest() {
        // The count check is non-fatal, so the test keeps going. With several requests logged this
        // returns the last one; with none it returns a null Json::Value, whose fields read as
        // empty strings and fail the later checks.
        Json::Value log = standin::Log();
        EXPECT_EQ(log.size(), 1u);
        return log.size() ? log[log.size() - 1] : Json::Value();
    }
    // Kept for the fixture's lifetime; the tests read captured lines only through LogCapture's
    // static functions.
    LogCapture logs;
    CLumoraApi api;
};

// Takes a snapshot of the global call and error counters at construction; Calls and Errors give
// how much each has grown since. For example, if g_apiCalls is 7 when a Counters is made and 8
// after one answered request, Calls() is 1.
struct Counters {
    uint32_t calls = g_apiCalls, errors = g_apiErrors;
    uint32_t Calls() const { return g_apiCalls - calls; }
    uint32_t Errors() const { return g_apiErrors - errors; }
};

// Builds a search feed (Type 0). Sorting and topRange are numbers the client turns into words. The
// URL cases below show 0 random, 1 date_added, 2 relevance, 3 views, 4 favorites and 5 toplist,
// with 9 falling back to random; topRange 6 gives 1y and 9 gives 1M.
CLumoraFeed Search(const std::string& q, const std::string& cat, const std::string& pur, int sorting,
                   int topRange, const std::string& atleast = "", const std::string& ratios = "") {
    CLumoraFeed f;
    f.Type = 0;
    f.Query = q;
    f.Categories = cat;
    f.Purity = pur;
    f.Sorting = sorting;
    f.TopRange = topRange;
    f.Atleast = atleast;
    f.Ratios = ratios;
    return f;
}

// Each case is one page request, checked against the exact target the service saw. q, categories,
// purity and sorting lead; page follows the optional topRange, seed, atleast and ratios; apikey is
// last. Empty fields are left out, topRange only appears with toplist sorting, and a given seed
// only goes out in the random page-2 case.
TEST_F(Requests, SearchPageUrls) {
    struct Case {
        CLumoraFeed feed;
        int page;
        std::string seed, key, target;
    } cases[] = {
        {Search("", "111", "100", 0, 3), 1, "", "",
         "/api/v1/search?categories=111&purity=100&sorting=random&page=1"},
        {Search("", "111", "100", 0, 3), 2, "Ab12cd", "",
         "/api/v1/search?categories=111&purity=100&sorting=random&seed=Ab12cd&page=2"},
        {Search("", "111", "100", 5, 6), 1, "Ab12cd", "",
         "/api/v1/search?categories=111&purity=100&sorting=toplist&topRange=1y&page=1"},
        {Search("", "010", "110", 4, 2), 3, "", "",
         "/api/v1/search?categories=010&purity=110&sorting=favorites&page=3"},
        {Search("", "111", "100", 9, 3), 1, "Ab12cd", "",
         "/api/v1/search?categories=111&purity=100&sorting=random&page=1"},
        {Search("", "111", "100", 5, 9), 1, "", "",
         "/api/v1/search?categories=111&purity=100&sorting=toplist&topRange=1M&page=1"},
        {Search("+cats -dogs", "100", "100", 1, 3, "1920x1080", "16x9,16x10"), 1, "", "",
         "/api/v1/search?q=%2Bcats%20-dogs&categories=100&purity=100&sorting=date_added&atleast=1920x1080"
         "&ratios=16x9%2C16x10&page=1"},
        // The user's text goes out as UTF-8, whatever the narrow code page.
        {Search(Ansi("a/b\xC3\xA9"), "", "", 2, 3), 1, "", "",
         "/api/v1/search?q=a%2Fb%C3%A9&sorting=relevance&page=1"},
        {Search("", "111", "111", 3, 3), 1, "", kValidKey,
         "/api/v1/search?categories=111&purity=111&sorting=views&page=1&apikey=testkey123"},
    };
    for (Case& c : cases) {
        standin::Reset();
        api.m_apikey = c.key;
        CItemArray items;
        // QuerySearchPage takes the seed by reference and may rewrite it; the copy leaves the case
        // table as written.
        std::string seed = c.seed;
        int lastPage = 0, total = 0;
        // The target and error text are streamed only on failure, so a failed case names the URL
        // it was meant to hit.
        EXPECT_TRUE(api.QuerySearchPage(c.feed, c.page, items, seed, lastPage, total).Ok())
            << c.target << api.m_errtext;
        Json::Value req = OnlyRequest();
        EXPECT_EQ(req["method"].asString(), "GET");
        EXPECT_EQ(req["url"].asString(), c.target);
        // With no key the expected value is "", which Header also gives for a missing line (as the
        // Content-Type checks below rely on). This one check therefore covers both the sent key
        // and its absence.
        EXPECT_EQ(standin::Header(req, "X-API-Key"), c.key) << c.target;
    }
}

// Collection pages: purity goes before page only when given, and apikey is appended last when a
// key is set. A user name handed over in the narrow code page goes out percent-encoded in the
// path.
TEST_F(Requests, CollectionUrls) {
    struct Case {
        std::string user, id, purity, key;
        int page;
        std::string target;
    } cases[] = {
        {"demo", "15", "", "", 1, "/api/v1/collections/demo/15?page=1"},
        {"demo", "42", "110", "", 2, "/api/v1/collections/demo/42?purity=110&page=2"},
        {"demo", "42", "111", kValidKey, 1,
         "/api/v1/collections/demo/42?purity=111&page=1&apikey=testkey123"},
        // A name that is not URL-safe is percent-encoded in the path.
        {Ansi("Zo\xC3\xAB"), "51", "", "", 1, "/api/v1/collections/Zo%C3%AB/51?page=1"},
    };
    for (Case& c : cases) {
        standin::Reset();
        api.m_apikey = c.key;
        CItemArray items;
        int lastPage = 0, total = 0;
        EXPECT_TRUE(api.QueryCollectionPage(c.user.c_str(), c.id.c_str(), c.purity.c_str(), c.page, items,
                                            lastPage, total)
                        .Ok())
            << c.target << " " << api.m_errtext;
        Json::Value req = OnlyRequest();
        EXPECT_EQ(req["url"].asString(), c.target);
        // Only presence is checked here: the header is sent exactly when the key is non-empty.
        EXPECT_EQ(standin::HasHeader(req, "X-API-Key"), !c.key.empty());
        // Each collection queried here has items on the standin, so a zero total means the paging
        // block of the answer was not read.
        EXPECT_GT(total, 0) << c.target;
    }
    // The list of a user's collections: without a key a lone "?" ends it.
    standin::Reset();
    api.m_apikey = "";
    CCollectionArray colls;
    // GetUserCollections reports success as the int 1, not as a ServiceAnswer.
    ASSERT_EQ(api.GetUserCollections("demo", colls), 1) << api.m_errtext;
    Json::Value req = OnlyRequest();
    // With no parameters the query part is empty, but the "?" is still appended.
    EXPECT_EQ(req["url"].asString(), "/api/v1/collections/demo?");
    EXPECT_FALSE(standin::HasHeader(req, "X-API-Key"));
    standin::Reset();
    api.m_apikey = kValidKey;
    ASSERT_EQ(api.GetUserCollections("demo", colls), 1) << api.m_errtext;
    req = OnlyRequest();
    EXPECT_EQ(req["url"].asString(), "/api/v1/collections/demo?apikey=testkey123");
    EXPECT_EQ(standin::Header(req, "X-API-Key"), kValidKey);
}

// QueryServerApi has three flags. post moves the parameters from the query into the body. json
// turns the body into a JSON object and sets the JSON content type even on a GET. sendKey adds the
// X-API-Key line when a key is set. The URL here never gains an apikey parameter, not even with a
// key and sendKey; only the page functions add it.
TEST_F(Requests, HeaderLinesVerbsAndBodies) {
    struct Case {
        const char* name;
        bool post, json, sendKey;
        std::string key;
        CParamList params;
        std::string target, contentType, body;  // body "" = none sent
    };
    // Two parameters, one holding a space, show the encoding: %20 in the query and in the form
    // body, the raw text inside JSON.
    CParamList two;
    two.Append("a", "1");
    two.Append("b", "x y");
    const CParamList none;
    // The JSON body puts one member per line, with every value as a string, and ends in a newline.
    // With no parameters, a JSON post sends no body at all rather than an empty object.
    const std::vector<Case> cases = {
        {"get", false, false, true, "", two, "/api/v1/search?a=1&b=x%20y", "", ""},
        {"get with key", false, false, true, kValidKey, two, "/api/v1/search?a=1&b=x%20y", "", ""},
        {"key but not asked", false, false, false, kValidKey, none, "/api/v1/search?", "", ""},
        {"get json", false, true, false, "", none, "/api/v1/search?", "application/json", ""},
        {"post form", true, false, false, "", two, "/api/v1/search", "application/x-www-form-urlencoded",
         "a=1&b=x%20y"},
        {"post json", true, true, true, kValidKey, two, "/api/v1/search", "application/json",
         "{\n\"a\":\"1\",\n\"b\":\"x y\"\n}\n"},
        {"post json empty", true, true, false, "", none, "/api/v1/search", "application/json", ""},
    };
    for (const Case& c : cases) {
        standin::Reset();
        api.m_apikey = c.key;
        std::string response;
        // Code 0 is success for the raw call; the error text is streamed so a failure names its
        // cause.
        EXPECT_EQ(api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", c.params, response, c.post,
                                     c.json, c.sendKey)
                      .Code(),
                  0)
            << c.name << ": " << api.m_errtext;
        Json::Value req = OnlyRequest();
        EXPECT_EQ(req["method"].asString(), c.post ? "POST" : "GET") << c.name;
        EXPECT_EQ(req["url"].asString(), c.target) << c.name;
        // Every request carries the same Accept and User-Agent lines, GET or POST.
        EXPECT_EQ(standin::Header(req, "Accept"), "*/*") << c.name;
        EXPECT_EQ(standin::Header(req, "User-Agent"), "Mozilla/5.0 (compatible; MSIE 10.0)") << c.name;
        EXPECT_EQ(standin::Header(req, "Content-Type"), c.contentType) << c.name;
        // The key line needs both the flag and a non-empty key. "key but not asked" has a key and
        // still sends no line; "get" asks with an empty key and sends none either.
        bool keyLine = c.sendKey && !c.key.empty();
        EXPECT_EQ(standin::HasHeader(req, "X-API-Key"), keyLine) << c.name;
        if (keyLine) {
            EXPECT_EQ(standin::Header(req, "X-API-Key"), c.key) << c.name;
        }
        // A request without a body has no body member, so the default "" stands for none sent.
        EXPECT_EQ(req.get("body", "").asString(), c.body) << c.name;
        // Posts always carry a Content-Length equal to the body's byte count, "0" for the empty
        // JSON post; GETs carry none.
        EXPECT_EQ(standin::Header(req, "Content-Length"), c.post ? std::to_string(c.body.size()) : "")
            << c.name;
    }
}

// One plain GET per case with page=1, under a fault rule that makes the service answer a given
// way. HTTP error statuses come back as themselves with "HTTP Error <status>" and grow both
// counters. An empty 200 gives -3 and counts as a call only. A body that is not JSON still
// succeeds, since this call does not parse it.
TEST_F(Requests, ResultsErrorTextsAndCounters) {
    struct Case {
        const char* name;
        std::string faults;  // rules for the search path; "" = none
        std::string key;
        int result;
        std::string errtext;
        uint32_t calls, errors;
        std::string logLine;  // a line that must be logged ("" = none checked)
    } cases[] = {
        {"ok", "", "", 0, "", 1, 0, "QueryServerApi: RetCode: 0"},
        {"wrong key", "", "wrongkey", 401, "QueryServer: HTTP Error 401", 1, 1,
         "QueryServerApi: Response: {\"error\":\"Unauthorized\"}"},
        {"403", R"([{"match":"/api/","status":403}])", "", 403, "QueryServer: HTTP Error 403", 1, 1,
         "QueryServerApi: HTTP Error 403, url=URL"},
        {"404", R"([{"match":"/api/","status":404}])", "", 404, "QueryServer: HTTP Error 404", 1, 1,
         "QueryServerApi: RetCode: 404"},
        {"429", R"([{"match":"/api/","status":429}])", "", 429, "QueryServer: HTTP Error 429", 1, 1,
         "QueryServerApi: RetCode: 429"},
        {"500", R"([{"match":"/api/","status":500}])", "", 500, "QueryServer: HTTP Error 500", 1, 1,
         "QueryServerApi: Response: {\"error\":\"Internal Server Error\"}"},
        {"500 empty", R"([{"match":"/api/","status":500,"body":""}])", "", 500, "QueryServer: HTTP Error 500",
         1, 1, "QueryServerApi: Response: "},
        {"empty 200", R"([{"match":"/api/","kind":"empty"}])", "", -3,
         "Server returned an empty or unrecognized answer", 1, 0, "QueryServerApi: RetCode: -3"},
        {"invalid json is still a body", R"([{"match":"/api/","kind":"invalid_json"}])", "", 0, "", 1, 0,
         "QueryServerApi: RetCode: 0"},
    };
    for (const Case& c : cases) {
        standin::Reset();
        // Cases without rules get the standin's normal answer.
        if (!c.faults.empty()) standin::Faults(c.faults);
        LogCapture::Clear();
        api.m_apikey = c.key;
        // Both outputs start as "stale", so the test sees a success clear the error text to "" and
        // write a non-empty response.
        api.m_errtext = "stale";
        Counters before;
        std::string response = "stale";
        CParamList params;
        params.Append("page", "1");
        std::string url = CLumoraApi::BaseUrl() + "/api/v1/search";
        // The key is only sent when the case sets one, so the "wrong key" case gets its 401 from
        // the service's key check.
        int r = api.QueryServerApi(url, params, response, false, false, !c.key.empty()).Code();
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(api.m_errtext, c.errtext) << c.name;
        EXPECT_EQ(before.Calls(), c.calls) << c.name;
        EXPECT_EQ(before.Errors(), c.errors) << c.name;
        std::string line = c.logLine;
        size_t at = line.find("URL");
        // The 403 case expects the full request URL in its line. "URL" in the table is replaced by
        // the base URL plus "?page=1", which is where the GET puts its one parameter.
        if (at != std::string::npos) line.replace(at, 3, url + "?page=1");
        EXPECT_TRUE(LogCapture::Has(line)) << c.name << ": " << line;
        // Every case, including the empty answer, also logs the returned code in a RetCode line.
        EXPECT_TRUE(LogCapture::Has("QueryServerApi: RetCode: " + std::to_string(c.result))) << c.name;
        if (c.result == 0) {
            EXPECT_FALSE(response.empty()) << c.name;
        }
    }
}

// The connection fails before any answer. The code is -3, the text carries the platform's connect
// error number, and exactly one "Error <n> (" line is logged. Neither counter moves when nothing
// came back.
TEST_F(Requests, UnreachableServerIsAPlatformErrorWithoutBody) {
    // A port nobody listens on: the stand-in's own port after it is closed is
    // not ours to close, so use port 1 on loopback, which nothing serves here.
    Counters before;
    std::string response;
    CParamList params;
    int r =
        api.QueryServerApi("http://127.0.0.1:1/api/v1/search", params, response, false, false, false).Code();
    EXPECT_EQ(r, -3);
    EXPECT_EQ(api.m_errtext, "QueryServer: Generic Error " + std::to_string(plat::kHttpErrCannotConnect));
    EXPECT_EQ(LogCapture::LinesStartingWith("QueryServerApi: Error " +
                                            std::to_string(plat::kHttpErrCannotConnect) + " (")
                  .size(),
              1u);
    EXPECT_TRUE(LogCapture::Has("QueryServerApi: RetCode: -3"));
    EXPECT_EQ(before.Calls(), 0u);
    EXPECT_EQ(before.Errors(), 0u);
}

TEST_F(Requests, HttpsSpeaksTlsOnly) {
    // The stand-in speaks plain HTTP: an https request to it must fail in the
    // TLS handshake instead of going out in the clear.
    std::string https = "https" + CLumoraApi::BaseUrl().substr(4);
    ASSERT_EQ(CLumoraApi::BaseUrl().compare(0, 7, "http://"), 0);
    Counters before;
    std::string response;
    CParamList params;
    params.Append("page", "1");
    EXPECT_EQ(api.QueryServerApi(https + "/api/v1/search", params, response, false, false, false).Code(), -3);
    // 27 is the length of "QueryServer: Generic Error ", so only the prefix is compared; the
    // platform's number after it differs between builds.
    EXPECT_EQ(api.m_errtext.compare(0, 27, "QueryServer: Generic Error "), 0) << api.m_errtext;
    EXPECT_EQ(before.Calls(), 0u);
    // DownloadImage gives -2 for the same failed handshake and must leave no file behind. The
    // empty standin log then shows that nothing reached the service as plain HTTP.
    EXPECT_EQ(api.DownloadImage(https + "/bench/1mb.jpg", "service_https_probe.jpg").Code(), -2);
    EXPECT_FALSE(plat::PathExists("service_https_probe.jpg"));
    EXPECT_EQ(standin::Log().size(), 0u);
}

TEST_F(Requests, AFailedHandshakeNamesItsCauseInTheMessageAndTheLog) {
    // TLS to a server that speaks none: the platform's "no secure channel"
    // (WinINet's 12157 under wine, curl's 35). The message Check and Load
    // show is the client's text: the code, then the cause and what to do.
#ifdef _WIN32
    const int code = 12157;  // ERROR_INTERNET_SECURITY_CHANNEL_ERROR
#else
    const int code = 35;  // CURLE_SSL_CONNECT_ERROR
#endif
    const std::string https = "https" + CLumoraApi::BaseUrl().substr(4);
    std::string response;
    CParamList params;
    EXPECT_EQ(api.QueryServerApi(https + "/api/v1/search", params, response, false, false, false).Code(), -3);
    // The message is the generic error with the platform code, then a blank line (two CRLF pairs),
    // then the text naming the cause and what to do.
    EXPECT_EQ(api.m_errtext, "QueryServer: Generic Error " + std::to_string(code) + "\r\n\r\n" +
                                 IDS_QS_TLS_NO_COMMON_VERSION_T);
    const std::vector<std::string> lines = LogCapture::LinesStartingWith("QueryServerApi: Error ");
    ASSERT_EQ(lines.size(), 1u);
    // The single error line has the shape "QueryServerApi: Error <code> (" plus a detail, then ")
    // " plus the cause; the detail inside the parentheses is not checked.
    const std::string head = "QueryServerApi: Error " + std::to_string(code) + " (";
    EXPECT_EQ(lines[0].compare(0, head.size(), head), 0) << lines[0];
    const std::string tail = std::string(") ") + IDS_QS_TLS_NO_COMMON_VERSION_T;
    // The size check comes first so the offset in the suffix compare cannot wrap around when the
    // line is shorter than the tail.
    EXPECT_TRUE(lines[0].size() > tail.size() &&
                lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0)
        << lines[0];
}

// URLs the client cannot parse or does not serve fail with -1 and "Wrong URL format" before any
// connection. The response is emptied even though it came in as "stale", no RetCode line is
// logged, the call counter stays and the service sees nothing. Each log line shows the URL with
// the empty query's "?" appended.
TEST_F(Requests, UrlsThatCannotBeUsed) {
    struct Case {
        std::string url, logLine;
    } cases[] = {
        {"no-scheme/api", "QueryServerApi:, AfxParseURL failed, no-scheme/api?"},
        {"http://:80/x", "QueryServerApi:, AfxParseURL failed, http://:80/x?"},
        {"ftp://127.0.0.1/x", "QueryServerApi: Unsupported service type (1), ftp://127.0.0.1/x?"},
    };
    for (const Case& c : cases) {
        LogCapture::Clear();
        Counters before;
        std::string response = "stale";
        CParamList none;
        EXPECT_EQ(api.QueryServerApi(c.url, none, response, false, false, false).Code(), -1) << c.url;
        EXPECT_EQ(api.m_errtext, "QueryServer: Wrong URL format") << c.url;
        EXPECT_TRUE(LogCapture::Has(c.logLine)) << c.url;
        EXPECT_TRUE(LogCapture::LinesStartingWith("QueryServerApi: RetCode").empty()) << c.url;
        EXPECT_EQ(response, "");
        EXPECT_EQ(before.Calls(), 0u);
    }
    EXPECT_EQ(standin::Log().size(), 0u);
}

// A 200 whose body breaks off after 100 bytes returns -2, with the generic error prefix and one
// error log line. The cut answer does not count as a call.
TEST_F(Requests, BodyCutShortIsAPlatformErrorAfterText) {
    standin::Faults(R"([{"match":"/api/","kind":"drop","bytes":100}])");
    Counters before;
    std::string response;
    CParamList params;
    int r =
        api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", params, response, false, false, false)
            .Code();
    EXPECT_EQ(r, -2);
    EXPECT_EQ(api.m_errtext.compare(0, 27, "QueryServer: Generic Error "), 0) << api.m_errtext;
    EXPECT_EQ(LogCapture::LinesStartingWith("QueryServerApi: Error ").size(), 1u);
    EXPECT_EQ(before.Calls(), 0u);
}

// An answer that is not complete by the request's deadline ends there, as
// its own kind (the network's state), and nothing of it is kept: a server
// that accepts and then says nothing, or sends its page a few bytes at a
// time, cannot hold the caller. The engine's client has a deadline of its own.
TEST_F(Requests, AnswerNotCompleteByTheDeadlineEndsThere) {
    // The default deadline is 60000 ms; it is lowered to 1500 ms below so each case ends quickly.
    EXPECT_EQ(CLumoraApi().m_timeoutMs, 60000u);
    struct Case {
        const char* name;
        std::string rules;
        int status;
    } cases[] = {
        {"no head", R"([{"match":"/api/","kind":"slow","delay_ms":20000}])", 0},
        {"head, then a trickle", R"([{"match":"/api/","kind":"slow","chunk_bytes":8,"chunk_delay_ms":200}])",
         200},
        {"head and some text, then nothing",
         R"([{"match":"/api/","kind":"slow","chunk_bytes":100,"chunk_delay_ms":20000}])", 200},
    };
    // Each case must end between 1400 and 4500 ms: not before the deadline, and not held by the
    // 20-second delays. The deadline covers the whole answer, so 8 bytes every 200 ms do not
    // extend it.
    api.m_timeoutMs = 1500;
    for (const Case& c : cases) {
        standin::Reset();
        standin::Faults(c.rules);
        LogCapture::Clear();
        Counters before;
        std::string response;
        CParamList params;
        const auto t0 = std::chrono::steady_clock::now();
        const ServiceAnswer got = api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", params,
                                                     response, false, false, false);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        EXPECT_EQ(got.kind, ServiceAnswer::kTimedOut) << c.name;
        EXPECT_EQ(got.Code(), -8) << c.name;
        // Status is 0 when no head came and 200 when the head arrived before the deadline, so the
        // caller can tell a silent server from a slow body.
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_GE(ms, 1400) << c.name;
        EXPECT_LT(ms, 4500) << c.name;
        // Whatever part of the body had arrived is dropped.
        EXPECT_EQ(response, "") << c.name;
        EXPECT_EQ(api.m_errtext, "QueryServer: Generic Error " + std::to_string(plat::kHttpErrTimedOut))
            << c.name;
        EXPECT_EQ(LogCapture::LinesStartingWith("QueryServerApi: Error " +
                                                std::to_string(plat::kHttpErrTimedOut) + " (")
                      .size(),
                  1u)
            << c.name;
        EXPECT_TRUE(LogCapture::Has("QueryServerApi: RetCode: -8")) << c.name;
        // A timed-out answer is not counted as a call.
        EXPECT_EQ(before.Calls(), 0u) << c.name;
    }
    // The same deadline lets a whole answer through.
    standin::Reset();
    std::string response;
    CParamList params;
    // With the rules gone, the normal answer comes whole within the same 1500 ms.
    EXPECT_TRUE(
        api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", params, response, false, false, false)
            .Ok());
}

// Every carriage return is removed, not only those before a newline: "one\rtwo\r\r\nthree" becomes
// "onetwo\nthree". The third case puts the CRLF after 3000 bytes to show the removal well past the
// start of the body.
TEST_F(Requests, CarriageReturnsAreDroppedFromTheBody) {
    struct Case {
        std::string sent, received;
    } cases[] = {
        {"{\"a\":1}\r\n{\"b\":2}\r\n", "{\"a\":1}\n{\"b\":2}\n"},
        {"one\rtwo\r\r\nthree", "onetwo\nthree"},
        {std::string(3000, 'x') + "\r\n" + std::string(1500, 'y'),
         std::string(3000, 'x') + "\n" + std::string(1500, 'y')},
    };
    for (const Case& c : cases) {
        Json::Value rule;
        rule["match"] = "/api/";
        rule["status"] = 200;
        rule["body"] = c.sent;
        Json::Value rules(Json::arrayValue);
        rules.append(rule);
        standin::Reset();
        // FastWriter escapes the CRs in the body, so the rule text is valid JSON while the service
        // still sends the raw bytes.
        standin::Faults(Json::FastWriter().write(rules));
        std::string response;
        CParamList none;
        ASSERT_EQ(
            api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", none, response, false, false, false)
                .Code(),
            0);
        EXPECT_EQ(response, c.received);
    }
}

// Three requests go out: a search and a collection list with the right key, then a search with a
// wrong key that the service answers with 401. The first URL carries the key, yet no captured line
// holds either key. A logged address shows "apikey=***" instead, and the 401 body is logged
// without the key.
TEST_F(Requests, TheKeyNeverReachesTheLog) {
    api.m_apikey = kValidKey;
    CItemArray items;
    std::string seed;
    int lastPage = 0, total = 0;
    ASSERT_TRUE(api.QuerySearchPage(Search("", "111", "111", 0, 3), 1, items, seed, lastPage, total).Ok());
    CCollectionArray colls;
    ASSERT_EQ(api.GetUserCollections("alice", colls), 1);
    // A wrong key comes back as a 401 whose body is logged.
    api.m_apikey = "wrong-secret-key";
    EXPECT_FALSE(api.QuerySearchPage(Search("", "111", "111", 0, 3), 1, items, seed, lastPage, total).Ok());
    Json::Value log = standin::Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0]["url"].asString().find("apikey=testkey123"),
              std::string::npos);  // the request carries it
    for (const std::string& line : LogCapture::Lines()) {
        EXPECT_EQ(line.find("testkey123"), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-secret-key"), std::string::npos) << line;
    }
    EXPECT_TRUE(LogCapture::AnyContains("apikey=***"));
}

// One random search page holds 24 distinct items. lastPage is total divided by 24, rounded up: a
// total of 50 gives (50 + 23) / 24 = 3. Page 1 without a seed gets back the 6-character seed the
// service returns.
TEST_F(Requests, SearchPageOf24AndTheSeedKeepsTheOrder) {
    CLumoraFeed feed = Search("", "111", "100", 0, 3);
    CItemArray first;
    std::string seed;
    int lastPage = 0, total = 0;
    ASSERT_TRUE(api.QuerySearchPage(feed, 1, first, seed, lastPage, total).Ok()) << api.m_errtext;
    ASSERT_EQ(first.GetSize(), 24);
    EXPECT_GT(total, 48);
    EXPECT_EQ(lastPage, (total + 23) / 24);
    EXPECT_EQ(seed.size(), 6u);
    std::set<std::string> ids;
    // Each item has a 6-character id and purity "sfw" for purity 100. Its URL starts with the
    // service's base and ends in the file name, and FileType is image/png for .png names,
    // image/jpeg otherwise.
    for (const CLumoraItem& it : first) {
        ids.insert(it.Id);
        EXPECT_EQ(it.Id.size(), 6u);
        EXPECT_EQ(it.Purity, "sfw");
        // The service's path ends in the file name; its extension matches the type.
        ASSERT_GT(it.Url.size(), it.Name.size());
        EXPECT_EQ(it.Url.substr(it.Url.size() - it.Name.size()), it.Name);
        EXPECT_EQ(it.Url.compare(0, CLumoraApi::BaseUrl().size(), CLumoraApi::BaseUrl()), 0) << it.Url;
        std::string ext = it.Name.substr(it.Name.rfind('.'));
        EXPECT_EQ(ext == ".png" ? "image/png" : "image/jpeg", it.FileType) << it.Name;
    }
    EXPECT_EQ(ids.size(), 24u);

    // Page 1 again with the seed: the same order; page 2 with it: new ids.
    CItemArray again, second;
    // With the seed, page 1 repeats the first order and page 2 brings only new ids; the seed comes
    // back unchanged.
    std::string seed2 = seed;
    ASSERT_TRUE(api.QuerySearchPage(feed, 1, again, seed2, lastPage, total).Ok());
    ASSERT_EQ(again.GetSize(), 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(again[i].Id, first[i].Id);
    ASSERT_TRUE(api.QuerySearchPage(feed, 2, second, seed2, lastPage, total).Ok());
    for (const CLumoraItem& it : second) EXPECT_EQ(ids.count(it.Id), 0u) << it.Id;
    EXPECT_EQ(seed2, seed);

    // Another sorting: the service's null seed empties the stored one.
    std::string stored = "keepme";
    CItemArray dated;
    ASSERT_TRUE(api.QuerySearchPage(Search("", "111", "100", 1, 3), 1, dated, stored, lastPage, total).Ok());
    EXPECT_EQ(stored, "");
}

// Answers of the wrong shape, or not JSON at all, make a page request fail with the exact user
// text. Wrong types give kUnreadable, with the library's words only in a log line after
// "unexpected answer: "; invalid JSON gives "JSON parse error". CheckFeed then fails with 0 on the
// same answers, both for a search and for a collection.
TEST_F(Requests, MalformedAnswersAreFailedQueries) {
    struct Case {
        const char* name;
        std::string rules;
        std::string errtextStart;
    } cases[] = {
        {"wrong types", R"([{"match":"/api/","kind":"wrong_types"}])", kUnreadable},
        {"object id", R"([{"match":"/api/","kind":"wrong_types","set":{"data.3.id":{"x":1}}}])", kUnreadable},
        {"number element", R"([{"match":"/api/","kind":"wrong_types","set":{"data.5":7}}])", kUnreadable},
        {"invalid json", R"([{"match":"/api/","kind":"invalid_json"}])", "JSON parse error"},
    };
    for (const Case& c : cases) {
        standin::Reset();
        standin::Faults(c.rules);
        LogCapture::Clear();
        // Outputs hold the caller's values; a failed query leaves them all.
        CItemArray items;
        CLumoraItem prev;
        prev.Id = "prev01";
        items.Add(prev);
        std::string seed = "Ab12cd";
        // These are values a success would overwrite; the checks below show that a failure leaves
        // items, seed, lastPage and total as they were.
        int lastPage = 5, total = 99;
        EXPECT_FALSE(
            api.QuerySearchPage(Search("", "111", "100", 0, 3), 1, items, seed, lastPage, total).Ok())
            << c.name;
        EXPECT_EQ(api.m_errtext, c.errtextStart) << c.name;
        if (c.errtextStart == kUnreadable) {
            EXPECT_TRUE(LogCapture::AnyContains("unexpected answer: ")) << c.name;
        }
        ASSERT_EQ(items.GetSize(), 1) << c.name;
        EXPECT_EQ(items[0].Id, "prev01");
        EXPECT_EQ(seed, "Ab12cd") << c.name;
        EXPECT_EQ(lastPage, 5) << c.name;
        EXPECT_EQ(total, 99) << c.name;

        int checked = -1;
        CLumoraFeed feed = Search("", "111", "100", 1, 3);
        EXPECT_EQ(api.CheckFeed(feed, checked), 0) << c.name;
        // CheckFeed's text only has to start with the same words as the page request's.
        EXPECT_EQ(api.m_errtext.compare(0, c.errtextStart.size(), c.errtextStart), 0) << c.name;

        CLumoraFeed coll;
        coll.Type = 1;
        coll.Username = "demo";
        coll.CollId = "42";
        coll.Purity = "";
        EXPECT_EQ(api.CheckFeed(coll, checked), 0) << c.name;
        // A failed collection check leaves the count at 0.
        EXPECT_EQ(checked, 0) << c.name;
    }
}

// CheckFeed returns 1 when the feed answers, setting total from the paging block of the answer;
// without that block it still succeeds, with total 0. A Type 2 feed sends no request and returns 0
// with total 0, leaving the error text untouched.
TEST_F(Requests, CheckFeed) {
    struct Case {
        const char* name;
        CLumoraFeed feed;
        std::string rules;
        int result;
        bool positiveTotal;
        size_t requests;
    };
    CLumoraFeed coll;
    coll.Type = 1;
    coll.Username = "demo";
    coll.CollId = "27";
    coll.Purity = "100";
    CLumoraFeed other = Search("", "111", "100", 0, 3);
    other.Type = 2;
    std::vector<Case> cases = {
        {"search", Search("", "111", "100", 1, 3), "", 1, true, 1},
        {"collection", coll, "", 1, true, 1},
        {"no paging block", Search("", "111", "100", 1, 3),
         R"([{"match":"/api/","status":200,"body":"{\"data\":[{\"id\":\"abc123\"}]}"}])", 1, false, 1},
        {"type 2 sends nothing", other, "", 0, false, 0},
    };
    for (Case& c : cases) {
        standin::Reset();
        if (!c.rules.empty()) standin::Faults(c.rules);
        api.m_errtext = "untouched";
        // Starts at -1 so the test sees CheckFeed write 0 on every path that reports no items.
        int total = -1;
        EXPECT_EQ(api.CheckFeed(c.feed, total), c.result) << c.name;
        EXPECT_EQ(total > 0, c.positiveTotal) << c.name;
        if (!c.positiveTotal) {
            EXPECT_EQ(total, 0) << c.name;
        }
        EXPECT_EQ(standin::Log().size(), c.requests) << c.name;
        if (c.requests == 0) {
            EXPECT_EQ(api.m_errtext, "untouched");
        }
    }
    // The collection "Nature" of demo holds 3 wallpapers.
    int total = 0;
    // The standin's collection 27 of demo holds 3 items, so the collection case gives exactly 3.
    ASSERT_EQ(api.CheckFeed(coll, total), 1);
    EXPECT_EQ(total, 3);
}

// Lists of a user's collections, from handmade bodies or from the service's own answer. Missing
// fields default to id "0", an empty label and count 0, and a null element becomes a record of
// defaults. A missing or non-list "data" succeeds with no records and no "found" line. One element
// of the wrong type fails the whole list with kUnreadable and keeps none of the valid ones.
TEST_F(Requests, UserCollections) {
    struct Case {
        const char* name;
        std::string user, body;  // body "" = the stand-in's real answer
        int result;
        std::vector<std::string> records;  // "id|label|count"
        std::string logLine;               // "" = no "found" line
        std::string errtext;
    } cases[] = {
        {"two",
         "demo",
         R"({"data":[{"id":15,"label":"Default","count":10},{"id":27,"label":"Nature","count":3}]})",
         1,
         {"15|Default|10", "27|Nature|3"},
         "GetUserCollections: found 2 collections for demo",
         ""},
        {"real answer",
         "demo",
         "",
         1,
         {"15|Default|10", "27|Nature|3", "42|Everything|60"},
         "GetUserCollections: found 3 collections for demo",
         ""},
        {"empty list", "empty", "", 1, {}, "GetUserCollections: found 0 collections for empty", ""},
        {"defaults",
         "demo",
         R"({"data":[{"label":"NoId"},{"id":8},null]})",
         1,
         {"0|NoId|0", "8||0", "0||0"},
         "GetUserCollections: found 3 collections for demo",
         ""},
        {"no data", "demo", R"({"meta":{"total":0}})", 1, {}, "", ""},
        {"data not a list", "demo", R"({"data":{"id":1}})", 1, {}, "", ""},
        {"unknown user", "nobody-here", "", 0, {}, "", "QueryServer: HTTP Error 404"},
        {"invalid json", "demo", R"({"data":[{"id":1)", 0, {}, "", "JSON parse error"},
        {"text count",
         "demo",
         R"({"data":[{"id":1,"label":"A","count":2},{"id":2,"count":"many"}]})",
         0,
         {},
         "",
         kUnreadable},
        {"label object", "demo", R"({"data":[{"id":1,"label":{"en":"A"}}]})", 0, {}, "", kUnreadable},
        {"element number", "demo", R"({"data":[5]})", 0, {}, "", kUnreadable},
    };
    for (const Case& c : cases) {
        standin::Reset();
        if (!c.body.empty()) {
            Json::Value rule;
            // The rule matches only the collections path.
            rule["match"] = "/api/v1/collections/";
            rule["status"] = 200;
            rule["body"] = c.body;
            Json::Value rules(Json::arrayValue);
            rules.append(rule);
            standin::Faults(Json::FastWriter().write(rules));
        }
        LogCapture::Clear();
        // Cleared so a success can be checked for leaving the text empty.
        api.m_errtext = "";
        CCollectionArray colls;
        EXPECT_EQ(api.GetUserCollections(c.user.c_str(), colls), c.result) << c.name;
        std::vector<std::string> got;
        for (const CLumoraCollection& col : colls)
            got.push_back(col.Id + "|" + col.Label + "|" + std::to_string(col.Count));
        EXPECT_EQ(got, c.records) << c.name;
        if (c.logLine.empty()) {
            // Without an expected line, no "found" line may appear at all.
            EXPECT_TRUE(LogCapture::LinesStartingWith("GetUserCollections: found").empty()) << c.name;
        } else {
            EXPECT_TRUE(LogCapture::Has(c.logLine)) << c.name;
        }
        // This is a prefix compare: with an expected "" it always holds, so the check below adds
        // the exact empty case.
        EXPECT_EQ(api.m_errtext.compare(0, c.errtext.size(), c.errtext), 0)
            << c.name << ": " << api.m_errtext;
        if (c.errtext.empty()) {
            EXPECT_EQ(api.m_errtext, "") << c.name;
        }
        // Invalid JSON is reported to the user without a log line of its own.
        if (c.errtext == "JSON parse error") {
            EXPECT_FALSE(LogCapture::AnyContains("JSON parse error")) << c.name;
        }
    }
}

// Labels come back in the narrow code page: the Windows build expects single-byte western text,
// while the native build keeps the UTF-8 bytes. The user name goes out percent-encoded, as in
// CollectionUrls.
TEST_F(Requests, CollectionLabelsInTheNarrowCodePage) {
    CCollectionArray colls;
    ASSERT_EQ(api.GetUserCollections(Ansi("Zo\xC3\xAB").c_str(), colls), 1) << api.m_errtext;
    ASSERT_EQ(colls.GetSize(), 1);
    EXPECT_EQ(colls[0].Id, "51");
#ifdef _WIN32
    EXPECT_EQ(colls[0].Label, "Fleurs d'\xE9t\xE9");
#else
    EXPECT_EQ(colls[0].Label, "Fleurs d'\xC3\xA9t\xC3\xA9");
#endif
}

// The service's address with another host name: the same server, another origin.
std::string OtherOrigin() {
    std::string url = standin::Url();
    size_t host = url.find("127.0.0.1");
    return url.replace(host, 9, "localhost");
}

// A fault rule that answers the matching requests (once, or every time)
// with a redirect.
std::string RedirectFault(const std::string& match, const std::string& location, int status = 302,
                          bool once = true) {
    // The rule is built as text without escaping, so match and location must hold no quote or
    // backslash. With once, "count":1 limits the rule to the first matching request, so a followed
    // redirect gets the normal answer.
    return "[{\"match\":\"" + match + "\"," + (once ? "\"count\":1," : "") +
           "\"status\":" + std::to_string(status) + ",\"headers\":{\"Location\":\"" + location + "\"}}]";
}

// Each case answers the first search with a redirect and checks how far the client follows.
// Same-origin and relative targets are followed with the key header, and another origin without
// it. Another origin whose address carries the key, and a non-HTTP target, are refused: the 302 is
// returned and only one request is made. A 303 after a POST is followed as a GET with no body.
TEST_F(Requests, RedirectsKeepTheKeyWithItsOriginOnBothBuilds) {
    // Neither HTTP stack follows redirects on its own: left alone, both took
    // the key header along to any other host.
    const std::string base = standin::Url(), other = OtherOrigin();
    struct Case {
        const char* name;
        std::string location;
        bool post;
        int result, requests;
        const char* secondUrl;  // of the followed request
        bool keyOnSecond;
        const char* secondMethod;
    } cases[] = {
        {"same origin", base + "/api/v1/search?page=2", false, 0, 2, "/api/v1/search?page=2", true, "GET"},
        {"relative", "/api/v1/search?page=3", false, 0, 2, "/api/v1/search?page=3", true, "GET"},
        {"other origin", other + "/api/v1/search?page=2", false, 0, 2, "/api/v1/search?page=2", false, "GET"},
        {"other origin, key in the address", other + "/api/v1/search?apikey=testkey123", false, 302, 1, "",
         false, ""},
        {"after a post", base + "/api/v1/search?page=4", true, 0, 2, "/api/v1/search?page=4", true, "GET"},
        {"not http", "ftp://127.0.0.1/x", false, 302, 1, "", false, ""},
    };
    api.m_apikey = kValidKey;
    for (const Case& c : cases) {
        standin::Reset();
        standin::Faults(RedirectFault("/api/v1/search?categories", c.location, c.post ? 303 : 302));
        CParamList params;
        params.Append("categories", "111");
        std::string response;
        // For the POST the parameters go into the body, so the query is written into the URL by
        // hand to match the rule's "/api/v1/search?categories"; the GET gets it from its
        // parameters.
        const std::string url = base + "/api/v1/search" + (c.post ? "?categories=111" : "");
        EXPECT_EQ(api.QueryServerApi(url, params, response, c.post, false, true).Code(), c.result) << c.name;
        Json::Value log = standin::Log();
        ASSERT_EQ(log.size(), static_cast<unsigned>(c.requests)) << c.name;
        EXPECT_EQ(standin::Header(log[0], "X-API-Key"), kValidKey) << c.name;
        if (c.requests == 2) {
            EXPECT_EQ(log[1]["url"].asString(), c.secondUrl) << c.name;
            EXPECT_EQ(standin::HasHeader(log[1], "X-API-Key"), c.keyOnSecond) << c.name;
            EXPECT_EQ(log[1]["method"].asString(), c.secondMethod) << c.name;
            EXPECT_FALSE(log[1].isMember("body")) << c.name;
            // A followed redirect leaves a "redirected (" line; a refused one leaves "redirect
            // refused (" and the status as the error text.
            EXPECT_TRUE(LogCapture::AnyContains("QueryServerApi: redirected (")) << c.name;
        } else {
            EXPECT_EQ(api.m_errtext, "QueryServer: HTTP Error " + std::to_string(c.result)) << c.name;
            EXPECT_TRUE(LogCapture::AnyContains("QueryServerApi: redirect refused (")) << c.name;
        }
        // The key never shows in the log, not even in a redirect's address.
        EXPECT_FALSE(LogCapture::AnyContains(kValidKey)) << c.name;
    }
}

TEST_F(Requests, RedirectsEndAfterFiveHops) {
    const std::string loop = standin::Url() + "/api/v1/search?loop=1";
    // With once false, the rule answers every search, the followed ones too, with a redirect to
    // itself.
    standin::Faults(RedirectFault("/api/v1/search", loop, 302, false));
    CParamList params;
    std::string response;
    EXPECT_EQ(
        api.QueryServerApi(standin::Url() + "/api/v1/search", params, response, false, false, false).Code(),
        302);
    // The first request plus five followed hops makes six; the sixth 302 is then returned instead
    // of followed.
    EXPECT_EQ(standin::Log().size(), 6u);
    EXPECT_EQ(LogCapture::LinesStartingWith("QueryServerApi: redirected (302)").size(), 5u)
        << LogCapture::Dump();
}

// Each case checks kind, retryAfterMs and status. Retry-After in seconds becomes milliseconds for
// 429 and 503 only: 7 gives 7000, 120 gives 120000, and 99999999 is capped at 86400000 (24 hours).
// A date form or any other status gives 0. An empty 200 is kEmpty, a body cut after some bytes is
// kBroken with its status kept, and a cut at 0 bytes is kEmpty.
TEST_F(Requests, LastResultAndRetryAfterTellTheCallerWhatHappened) {
    // The engine tells "the feed is wrong" from "the service is not well"
    // by these, and waits as long as a 429 or 503 asks.
    // The status tells "no answer at all" (0) from an answer that cannot
    // be read (an empty 200).
    using A = ServiceAnswer;
    struct Case {
        std::string rules;
        A::Kind kind;
        uint32_t retryAfterMs;
        int status;
    } cases[] = {
        {"", A::kDone, 0, 200},
        {R"([{"match":"/api/","count":1,"status":429,"headers":{"Retry-After":"7"}}])", A::kHttpStatus, 7000,
         429},
        {R"([{"match":"/api/","count":1,"status":503,"headers":{"Retry-After":"120"}}])", A::kHttpStatus,
         120000, 503},
        {R"([{"match":"/api/","count":1,"status":429,"headers":{"Retry-After":"Wed, 21 Oct 2026 07:28:00 GMT"}}])",
         A::kHttpStatus, 0, 429},  // the date form is not read
        {R"([{"match":"/api/","count":1,"status":503,"headers":{"Retry-After":"99999999"}}])", A::kHttpStatus,
         86400000, 503},
        {R"([{"match":"/api/","count":1,"status":404,"headers":{"Retry-After":"5"}}])", A::kHttpStatus, 0,
         404},  // only 429, 503
        {R"([{"match":"/api/","count":1,"kind":"empty"}])", A::kEmpty, 0, 200},
        // The answer came and broke off: the status stays, so the engine
        // does not take it for a service that did not answer at all.
        {R"([{"match":"/api/","count":1,"kind":"drop","bytes":100}])", A::kBroken, 0, 200},
        {R"([{"match":"/api/","count":1,"kind":"drop","bytes":0}])", A::kEmpty, 0, 200},
        {R"([{"match":"/api/","count":1,"status":503,"kind":"drop","bytes":10,"headers":{"Retry-After":"3"}}])",
         A::kBroken, 3000, 503},
    };
    for (const Case& c : cases) {
        standin::Reset();
        // Rules with count 1 touch only this one request.
        if (!c.rules.empty()) standin::Faults(c.rules);
        CParamList params;
        std::string response;
        const ServiceAnswer got =
            api.QueryServerApi(standin::Url() + "/api/v1/search", params, response, false, false, false);
        EXPECT_EQ(got.kind, c.kind) << c.rules;
        EXPECT_EQ(got.retryAfterMs, c.retryAfterMs) << c.rules;
        EXPECT_EQ(got.status, c.status) << c.rules;
    }
    // Nothing listens on port 1: no answer, no status.
    CParamList params;
    std::string response;
    const ServiceAnswer got =
        api.QueryServerApi("http://127.0.0.1:1/api/v1/search", params, response, false, false, false);
    // With no connection the kind is kEmpty, as for an empty 200; only status 0 tells the two
    // apart.
    EXPECT_EQ(got.kind, ServiceAnswer::kEmpty);
    EXPECT_EQ(got.Code(), -3);
    EXPECT_EQ(got.status, 0);
}

// An answer past the cap is ended there and nothing of it is kept: a broken
// or hostile service cannot fill the host's memory, and a cut answer is not
// read as a short page. Just below the cap is read whole.
TEST_F(Requests, AnswerBeyondTheCapIsEndedAndNothingOfItKept) {
    // Bodies 100 bytes under and over kMaxAnswerBytes. The smaller is read whole. The larger is
    // kAnswerTooLarge with code -4, an empty response and one log line naming the cap as 4194304
    // bytes. Both keep status 200 and count as one call.
    struct Case {
        size_t size;
        ServiceAnswer::Kind kind;
    } cases[] = {{kMaxAnswerBytes - 100, ServiceAnswer::kDone},
                 {kMaxAnswerBytes + 100, ServiceAnswer::kAnswerTooLarge}};
    for (const Case& c : cases) {
        Json::Value rule;
        rule["match"] = "/api/";
        rule["status"] = 200;
        rule["body"] = std::string(c.size, 'x');
        Json::Value rules(Json::arrayValue);
        rules.append(rule);
        standin::Reset();
        standin::Faults(Json::FastWriter().write(rules));
        LogCapture::Clear();
        Counters before;
        std::string response;
        CParamList none;
        const ServiceAnswer got =
            api.QueryServerApi(CLumoraApi::BaseUrl() + "/api/v1/search", none, response, false, false, false);
        const bool read = c.kind == ServiceAnswer::kDone;
        EXPECT_EQ(got.kind, c.kind) << c.size;
        EXPECT_EQ(response.size(), read ? c.size : 0u) << c.size;
        EXPECT_EQ(
            LogCapture::LinesStartingWith("QueryServerApi: answer larger than 4194304 bytes, ended").size(),
            read ? 0u : 1u);
        EXPECT_TRUE(LogCapture::Has(read ? "QueryServerApi: RetCode: 0" : "QueryServerApi: RetCode: -4"))
            << c.size;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(before.Calls(), 1u);
    }
    // A page request answered so fails as one that cannot be read.
    Json::Value rule;
    rule["match"] = "/api/";
    rule["status"] = 200;
    // The body is the cap in spaces plus the 11 bytes of the data array's brackets and key, so it
    // is valid JSON yet just over the cap.
    rule["body"] = "{\"data\":[" + std::string(kMaxAnswerBytes, ' ') + "]}";
    Json::Value rules(Json::arrayValue);
    rules.append(rule);
    standin::Reset();
    standin::Faults(Json::FastWriter().write(rules));
    CItemArray items;
    std::string seed;
    int last = 0, total = 0;
    // Any feed will do here, since the rule answers every /api/ request; the page request passes
    // kAnswerTooLarge through and leaves items empty.
    const ServiceAnswer page = api.QuerySearchPage(CLumoraFeed(), 1, items, seed, last, total);
    EXPECT_EQ(page.kind, ServiceAnswer::kAnswerTooLarge);
    EXPECT_EQ(page.Code(), -4);
    EXPECT_TRUE(items.IsEmpty());
}

}  // namespace
