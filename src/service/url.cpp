/*
 * Splits absolute URLs into service, server, port and request object, and decides how a redirect
 * is followed. SplitUrl is the base of the rest: ResolveLocation turns a Location header into an
 * absolute URL, and CheckRedirect splits the hop's source, its target and the first URL to choose
 * between following, following without the key line, and refusing. RetryAfterMsOf turns a
 * Retry-After value into milliseconds.
 */
#include "service/url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/codepage.h"
#include "service/api.h"

namespace {

struct Scheme {
    const char* name;
    int service;
    uint16_t port;
};
// A scheme gives its service and default port, 0 where it has none; a scheme not listed keeps
// CUrlParts' defaults.
const Scheme kSchemes[] = {
    {"http", kServiceHttp, 80},     {"https", kServiceHttps, 443},  {"ftp", kServiceFtp, 21},
    {"gopher", kServiceGopher, 70}, {"file", kServiceFile, 0},      {"mailto", kServiceMailto, 0},
    {"news", kServiceNews, 119},    {"telnet", kServiceTelnet, 23},
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool SplitUrl(const std::string& url, CUrlParts& parts) {
    size_t colon = url.find("://");
    // A URL needs "://" after a non-empty scheme; "host/path" alone is refused.
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = Lower(url.substr(0, colon));
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;

    CUrlParts out;
    for (const Scheme& s : kSchemes)
        if (scheme == s.name) {
            out.service = s.service;
            out.port = s.port;
        }

    size_t hostStart = colon + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    std::string authority = url.substr(hostStart, hostEnd - hostStart);
    size_t at = authority.rfind('@');  // credentials are never used
    if (at != std::string::npos) authority.erase(0, at + 1);

    std::string portText;
    if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        out.server = authority.substr(1, close - 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        // The last colon splits off the port: "h:80" gives server "h" and port "80"; "h:" is
        // refused.
        size_t pc = authority.rfind(':');
        out.server = authority.substr(0, pc);
        if (pc != std::string::npos) {
            portText = authority.substr(pc + 1);
            if (portText.empty()) return false;
        }
    }
    if (out.server.empty()) return false;
    if (!portText.empty()) {
        // Five digits at most keeps the sum small before the range check, so "99999999999" cannot
        // wrap.
        if (portText.size() > 5) return false;
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 65535) return false;
        out.port = static_cast<uint16_t>(port);
    }
    // The fragment never goes to the server.
    size_t hash = url.find('#', hostEnd);
    std::string object = url.substr(hostEnd, hash == std::string::npos ? std::string::npos : hash - hostEnd);
    if (object.empty() || object[0] != '/') object.insert(0, "/");
    out.object = object;
    // On any failure, parts is left as it was.
    parts = out;
    return true;
}

namespace {

// "scheme://authority" of a URL that SplitUrl accepts.
std::string SchemeAndAuthority(const std::string& url) {
    size_t start = url.find("://") + 3;
    size_t end = url.find_first_of("/?#", start);
    return url.substr(0, end == std::string::npos ? url.size() : end);
}

bool HasScheme(const std::string& text) {
    size_t colon = text.find("://");
    return colon != std::string::npos && colon > 0 && text.find_first_of("/?#") > colon;
}

bool SameOrigin(const CUrlParts& a, const CUrlParts& b) {
    return a.service == b.service && a.port == b.port && Lower(a.server) == Lower(b.server);
}

}  // namespace

std::string ResolveLocation(const std::string& base, const std::string& location) {
    if (HasScheme(location)) return location;
    if (location.compare(0, 2, "//") == 0) return base.substr(0, base.find("://") + 1) + location;
    const std::string root = SchemeAndAuthority(base);
    if (!location.empty() && location[0] == '/') return root + location;
    // Relative: against the answered URL's path without its query.
    std::string path = base.substr(root.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (!location.empty() && location[0] == '?') return root + (path.empty() ? "/" : path) + location;
    size_t slash = path.rfind('/');
    return root + (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + location;
}

RedirectRule CheckRedirect(const std::string& from, const std::string& to, const std::string& origin,
                           const std::string& key) {
    CUrlParts f, t, o;
    if (!SplitUrl(from, f) || !SplitUrl(to, t) || !SplitUrl(origin, o)) return RedirectRule::kRefuse;
    if (t.service != kServiceHttp && t.service != kServiceHttps) return RedirectRule::kRefuse;
    // Never from TLS to plain text: the request (key included) would travel in the open.
    if (f.service == kServiceHttps && t.service == kServiceHttp) return RedirectRule::kRefuse;
    // The first URL's scheme counts too, so a chain that began on https never ends on http.
    if (o.service == kServiceHttps && t.service == kServiceHttp) return RedirectRule::kRefuse;
    if (SameOrigin(t, o)) return RedirectRule::kFollow;
    // Another origin must not learn the key, not even from the address.
    bool keyInAddress = RedactApiKey(to) != to;
    // A key of at least four characters is searched for both as it is and URL-encoded as UTF-8.
    if (key.size() >= 4 &&
        (to.find(key) != std::string::npos || to.find(UrlEncode(plat::AnsiToUtf8(key))) != std::string::npos))
        keyInAddress = true;
    return keyInAddress ? RedirectRule::kRefuse : RedirectRule::kFollowWithoutKey;
}

uint32_t RetryAfterMsOf(int status, const std::string& value) {
    if (status != 429 && status != 503) return 0;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned long seconds = std::strtoul(value.c_str(), nullptr, 10);
    // "120" gives 120000 ms; the nine-digit limit and the one-day cap keep the product within
    // uint32_t.
    return static_cast<uint32_t>(std::min(seconds, 86400UL) * 1000UL);
}
