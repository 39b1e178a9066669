// Whole bodies through the platform's reads, under every read strategy, with
// a server whose pace changes during the body (so an adaptive window opens
// and closes several times), and read by callers with different buffer sizes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/http.h"
#include "service/stand_in.h"
#include "service/url.h"

namespace {

const size_t kMiB = 1024 * 1024;

// The stand-in service's /bench/NNmb.jpg, built the same way: a JPEG header,
// comment segments as filler (each with its own length), and the end marker.
std::string BenchFile(size_t mib) {
    const std::string header("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    std::string out = header;
    size_t remaining = mib * kMiB - header.size() - 2;
    const size_t full = 0xFFFF + 2;
    while (remaining > 0) {
        size_t take = remaining < full ? remaining : full;
        size_t len = take - 2;  // the segment length counts its own two bytes
        out += '\xff';
        out += '\xfe';
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(len & 0xFF);
        out.append(take - 4, '\0');
        remaining -= take;
    }
    out += "\xff\xd9";
    return out;
}

// `reads`, when given, counts the reads that handed over data.
std::string ReadBody(const std::string& path, size_t piece, size_t* reads = nullptr) {
    CUrlParts parts;
    EXPECT_TRUE(SplitUrl(standin::Url() + path, parts));
    plat::HttpRequest req;
    req.agent = "lumora-tests";
    req.server = parts.server;
    req.port = parts.port;
    req.object = parts.object;
    std::unique_ptr<plat::HttpTransfer> t = plat::NewHttpTransfer();
    EXPECT_TRUE(t->Open(req));
    EXPECT_TRUE(t->Send());
    EXPECT_EQ(t->Status(), 200);
    std::string body;
    std::string buf(piece, '\0');
    for (;;) {
        size_t n = t->Read(&buf[0], piece);
        EXPECT_LE(n, piece);
        if (n == 0) break;
        if (reads) ++*reads;
        body.append(buf.data(), n);
    }
    return body;
}

}  // namespace

TEST(TransferBodies, EveryReadStrategyDeliversTheWholeBodyInOrder) {
    const std::string expected = BenchFile(3);
    // The filler segments differ only in their length bytes, so a lost,
    // repeated or misplaced piece shows as a wrong size or a wrong byte.
    ASSERT_EQ(expected.size(), 3 * kMiB);
    struct Pace {
        const char* name;
        const char* rules;
    } paces[] = {
        {"steady", "[]"},
        // 192 KiB at a time with 80 ms pauses: every pause is long enough to
        // close an open window, and the data between lets it open again.
        {"bursts",
         R"([{"match":"/bench/","kind":"slow","delay_ms":1,"chunk_delay_ms":80,"chunk_bytes":196608}])"},
        // Odd-sized pieces, quickly: reads end at arbitrary offsets.
        {"odd pieces",
         R"([{"match":"/bench/","kind":"slow","delay_ms":1,"chunk_delay_ms":1,"chunk_bytes":77777}])"},
    };
#ifdef _WIN32
    const char* modes[] = {"paced", "adaptive", "available", "block"};
#else
    const char* modes[] = {"paced"};  // libcurl has one way to read
#endif
    // The service client's image pieces (64 KiB), smaller ones, and a size
    // that does not divide any read of the stack; each pace meets each size
    // across the modes.
    const size_t pieces[] = {64 * 1024, 4096, 1000};
    const size_t kinds = sizeof pieces / sizeof pieces[0];
    standin::UseForClients();
    size_t m = 0;
    for (const char* mode : modes) {
        plat::SetEnvVar("LUMORA_WININET_READ", mode);
        size_t p = 0;
        for (const Pace& pace : paces) {
            size_t piece = pieces[(m + p++) % kinds];
            SCOPED_TRACE(std::string(mode) + ", " + pace.name + ", pieces of " + std::to_string(piece));
            standin::Reset();
            standin::Faults(pace.rules);
            std::string body = ReadBody("/bench/3mb.jpg", piece);
            ASSERT_EQ(body.size(), expected.size());
            EXPECT_TRUE(body == expected);
        }
        ++m;
    }
    plat::SetEnvVar("LUMORA_WININET_READ", "");
}

// The service client writes an image in large pieces and looks at the stop
// flag between them; natively that only keeps a stop quick if a read hands
// over what has arrived instead of waiting to fill its piece. 1 MiB in 4 KiB
// pieces, 5 ms apart, read with the client's 64 KiB: reads that waited to
// fill would number 16. WinINet's reads wait to fill what they ask (under
// wine too); they run on the exchange's own thread, and a stop ends the
// caller's wait for one at once (Downloads.CancelEndsAStalledTransfer), so
// there the body only has to come whole.
TEST(TransferBodies, AReadHandsOverWhatHasArrivedWithoutFillingItsPiece) {
    plat::SetEnvVar("LUMORA_WININET_READ", "");  // the product's strategy
    standin::UseForClients();
    standin::Reset();
    standin::Faults(
        R"([{"match":"/bench/","kind":"slow","delay_ms":1,"chunk_delay_ms":5,"chunk_bytes":4096}])");
    const size_t piece = 64 * 1024;
    size_t reads = 0;
    const std::string body = ReadBody("/bench/1mb.jpg", piece, &reads);
    const std::string expected = BenchFile(1);
    ASSERT_EQ(body.size(), expected.size());
    ASSERT_TRUE(body == expected);  // not printed whole when it differs
#ifndef _WIN32
    EXPECT_GT(reads, 4 * (kMiB / piece)) << "reads waited to fill their pieces";
#endif
}
