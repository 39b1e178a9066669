// The block of image transfers on its own, driven with tick counts: which
// answers every image of a blocked way shares, the run that starts the state,
// the waits while it lasts, and the image that ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_block.h"

namespace {

using A = ServiceAnswer;

TEST(ImageBlock, OnlyRefusalsEveryImageMayShareCount) {
    struct Row {
        ServiceAnswer answer;
        const char* refusal;
    } rows[] = {
        {A(A::kHttpStatus, 403), "HTTP 403"},
        {A(A::kHttpStatus, 401), "HTTP 401"},
        {A(A::kHttpStatus, 407), "HTTP 407"},
        {A(A::kHttpStatus, 451), "HTTP 451"},
        {A(A::kNotImage, 200), "a page instead of an image"},
        // The wallpaper's own, the service's, the network's, the drive's.
        {A(A::kHttpStatus, 404), ""},
        {A(A::kHttpStatus, 410), ""},
        {A(A::kHttpStatus, 429), ""},
        {A(A::kHttpStatus, 503), ""},
        {A(A::kCutBody, 200), ""},
        {A(A::kTooLarge, 200), ""},
        {A(A::kBroken), ""},
        {A(A::kTimedOut), ""},
        {A(A::kLocalWrite), ""},
        {A(A::kStopped), ""},
        {A(A::kDone, 200), ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SharedRefusalOf(r.answer), r.refusal) << r.answer.kind << " " << r.answer.status;
}

TEST(ImageBlock, TheSameRefusalManyTimesInARowStartsIt) {
    constexpr int n = CImageBlock::kFailuresToBlock;
    // Start near the wrap of the tick count: the waits must hold there too.
    for (uint32_t start : {1000u, 0xFFFFFFFFu - 30000}) {
        CImageBlock b;
        uint32_t now = start;
        // One short of the run of 403s, then a page: the run starts over with the page.
        for (int i = 0; i < n - 1; ++i)
            EXPECT_EQ(b.NoteRefusal("HTTP 403", now += 100), CImageBlock::Change::kNone);
        EXPECT_EQ(b.NoteRefusal("page", now += 100), CImageBlock::Change::kNone);
        EXPECT_FALSE(b.Blocked());
        for (int i = 0; i < n - 2; ++i)
            EXPECT_EQ(b.NoteRefusal("page", now += 100), CImageBlock::Change::kNone);
        EXPECT_FALSE(b.Blocked());
        EXPECT_FALSE(b.Waiting(now));
        EXPECT_EQ(b.NoteRefusal("page", now += 100), CImageBlock::Change::kStarted);
        EXPECT_TRUE(b.Blocked());
        EXPECT_EQ(b.Refusal(), "page");
        EXPECT_EQ(b.RefusalsInRow(), n);

        // The waits: 15 s, doubling, never more than 60 s; refusals of
        // another kind while blocked neither start it again nor end it.
        const std::vector<uint32_t> waits = {15000, 30000, 60000, 60000, 60000};
        for (size_t k = 0; k < waits.size(); ++k) {
            EXPECT_TRUE(b.Waiting(now)) << k;
            EXPECT_EQ(b.Wait(now), waits[k]) << k;
            EXPECT_TRUE(b.Waiting(now + waits[k] - 1)) << k;
            now += waits[k];
            EXPECT_FALSE(b.Waiting(now)) << k;
            EXPECT_EQ(b.NoteRefusal(k % 2 ? "HTTP 403" : "page", now), CImageBlock::Change::kNone) << k;
        }
        // An image ends it, says how long it lasted, and the run starts over.
        uint32_t lasted = 0;
        EXPECT_EQ(b.NoteImage(now + 500, &lasted), CImageBlock::Change::kEnded);
        EXPECT_EQ(lasted, 15000u + 30000 + 60000 + 60000 + 60000 + 500);
        EXPECT_FALSE(b.Blocked());
        EXPECT_FALSE(b.Waiting(now + 500));
        EXPECT_EQ(b.NoteImage(now + 600, &lasted), CImageBlock::Change::kNone);
        for (int i = 0; i < n - 1; ++i)
            EXPECT_EQ(b.NoteRefusal("page", now += 100), CImageBlock::Change::kNone);
        EXPECT_FALSE(b.Blocked());
    }
}

TEST(ImageBlock, AnImageBetweenRefusalsStartsTheRunOver) {
    CImageBlock b;
    uint32_t now = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < CImageBlock::kFailuresToBlock - 1; ++i) b.NoteRefusal("HTTP 403", now += 1000);
        EXPECT_EQ(b.NoteImage(now += 1000, nullptr), CImageBlock::Change::kNone);
    }
    EXPECT_FALSE(b.Blocked());
}

}  // namespace
