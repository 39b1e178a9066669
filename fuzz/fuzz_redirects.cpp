// The readers of an answer's headers: where a redirect's Location points
// (ResolveLocation), whether the client follows it and with the key or
// without (CheckRedirect), and the wait a Retry-After asks for. A relative
// Location never leaves the answering server; a redirect is followed with the
// key only to the origin the key was given to, never from https to http and
// never to an address that carries the key; a Retry-After is a plain number of
// seconds, at most a day, and only on 429 and 503.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "service/api.h"
#include "service/url.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SameServer(const CUrlParts& a, const CUrlParts& b) {
    return a.service == b.service && a.port == b.port && Lower(a.server) == Lower(b.server);
}

bool IsHttp(const CUrlParts& p) {
    return p.service == kServiceHttp || p.service == kServiceHttps;
}

void CheckRetryAfter(const std::string& value) {
    for (int status : {200, 301, 404, 429, 500, 503}) {
        const uint32_t ms = RetryAfterMsOf(status, value);
        FUZZ_CHECK(ms <= 86400u * 1000u, FuzzShow(value));
        FUZZ_CHECK(ms % 1000 == 0, FuzzShow(value));
        const bool plain =
            !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
        if (status != 429 && status != 503) {
            FUZZ_CHECK(ms == 0, std::to_string(status) + " " + FuzzShow(value));
        } else if (!plain) {
            FUZZ_CHECK(ms == 0, FuzzShow(value));
        } else {
            const unsigned long long seconds = std::stoull(value);
            FUZZ_CHECK(ms == (seconds < 86400 ? seconds : 86400) * 1000, FuzzShow(value));
        }
    }
}

void CheckResolve(const std::string& base, const std::string& location) {
    CUrlParts b;
    if (!SplitUrl(base, b)) return;
    const std::string target = ResolveLocation(base, location);
    const size_t colon = location.find("://");
    const bool absolute = colon != std::string::npos && colon > 0 && location.find_first_of("/?#") > colon;
    if (absolute) {
        FUZZ_CHECK(target == location, FuzzShow(base) + " + " + FuzzShow(location));
        return;
    }
    if (location.compare(0, 2, "//") == 0) return;  // another server by design, judged by CheckRedirect
    // Any other form stays on the server that answered.
    CUrlParts t;
    FUZZ_CHECK(SplitUrl(target, t), FuzzShow(base) + " + " + FuzzShow(location) + " -> " + FuzzShow(target));
    FUZZ_CHECK(SameServer(t, b), FuzzShow(base) + " + " + FuzzShow(location) + " -> " + FuzzShow(target));
}

void CheckRule(const std::string& from, const std::string& to, const std::string& origin,
               const std::string& key) {
    const RedirectRule rule = CheckRedirect(from, to, origin, key);
    if (rule == RedirectRule::kRefuse) return;
    const std::string what = FuzzShow(from) + " -> " + FuzzShow(to) + " (origin " + FuzzShow(origin) + ")";
    CUrlParts f, t, o;
    FUZZ_CHECK(SplitUrl(from, f) && SplitUrl(to, t) && SplitUrl(origin, o), what);
    FUZZ_CHECK(IsHttp(t), what);
    // The request, key and all, never moves from TLS to plain text.
    FUZZ_CHECK(!(f.service == kServiceHttps && t.service == kServiceHttp), what);
    FUZZ_CHECK(!(o.service == kServiceHttps && t.service == kServiceHttp), what);
    if (rule == RedirectRule::kFollow) {
        FUZZ_CHECK(SameServer(t, o), what);
    } else {
        // Another origin learns nothing of the key, not even from the address.
        FUZZ_CHECK(RedactApiKey(to) == to, what);
        if (key.size() >= 4) FUZZ_CHECK(to.find(key) == std::string::npos, what + " key " + FuzzShow(key));
    }
}

}  // namespace

// Input: lines "base", "location", "origin", "key", "retry-after".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    const std::string base = FuzzField(text, &pos);
    const std::string location = FuzzField(text, &pos);
    const std::string origin = FuzzField(text, &pos);
    const std::string key = FuzzField(text, &pos);
    const std::string retry = FuzzField(text, &pos);

    CheckRetryAfter(retry);
    CheckResolve(base, location);
    CheckResolve(origin, location);
    const std::string target = ResolveLocation(base, location);
    CheckRule(base, target, origin, key);
    CheckRule(base, location, origin, key);
    CheckRule(origin, target, origin, key);
    return 0;
}
