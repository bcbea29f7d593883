// The validator's verdict rules on made-up figures: resident memory judged by
// the trend it keeps once settled, and pictures judged by the regions a person
// would see differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "player/validator/Verdicts.h"

namespace {

using vadaz::validate::ComparePictures;
using vadaz::validate::JudgeResidentMemory;
using vadaz::validate::PictureDifference;
using vadaz::validate::PictureRule;
using vadaz::validate::ResidentJudgement;
using vadaz::validate::ResidentRule;
using vadaz::validate::ResidentVerdict;

constexpr double kMB = 1024.0 * 1024.0;
constexpr double kKB = 1024.0;

// Samples after every cycle from `first` to `last`, resident bytes given by
// the function of the cycle, on top of 80 MB.
std::vector<std::pair<double, double>> Samples(int first, int last, const std::function<double(int)>& bytes) {
    std::vector<std::pair<double, double>> samples;
    for (int c = first; c <= last; ++c) samples.emplace_back(c, 80.0 * kMB + bytes(c));
    return samples;
}

struct MemoryCase {
    const char* name;
    int first, last;  // the measured cycles
    std::function<double(int)> bytes;
    ResidentVerdict verdict;
};

// Test that a step of any size, once or twice, passes however late it falls,
// that growth which goes on fails even in chunks, and that a run too short
// to tell a step from a trend is not judged (whatever it grew by).
TEST(ResidentMemoryTest, JudgesTheTrendOnceSettled) {
    const MemoryCase cases[] = {
        {"flat, page noise", 200, 1000, [](int c) { return (c % 2) * 8.0 * kKB; }, ResidentVerdict::Steady},
        {"one 40 MB step late in the run", 200, 1000, [](int c) { return c >= 720 ? 40.0 * kMB : 0.0; },
         ResidentVerdict::Steady},
        {"two 30 MB steps in the settled half", 200, 1000,
         [](int c) { return (c >= 720 ? 30.0 * kMB : 0.0) + (c >= 880 ? 30.0 * kMB : 0.0); }, ResidentVerdict::Steady},
        {"a card driver's caches filling while the run settles", 200, 1000,
         [](int c) { return std::min(c, 600) * 100.0 * kKB; }, ResidentVerdict::Steady},
        {"a slow creep under the tolerated rate", 200, 1000, [](int c) { return c * 4.0 * kKB; },
         ResidentVerdict::Steady},
        {"a leak of 24 kB a cycle", 200, 1000, [](int c) { return c * 24.0 * kKB; }, ResidentVerdict::Grows},
        {"a leak of 2 MB in chunks every 64 cycles", 200, 1000, [](int c) { return (c / 64) * 2.0 * kMB; },
         ResidentVerdict::Grows},
        {"a leak under noise", 200, 1000, [](int c) { return c * 40.0 * kKB + ((c * 7919) % 13) * 100.0 * kKB; },
         ResidentVerdict::Grows},
        {"+19 MB over 40 cycles", 10, 50, [](int c) { return c >= 30 ? 19.0 * kMB : 0.0; }, ResidentVerdict::NotJudged},
        {"a leak over 160 cycles", 40, 200, [](int c) { return c * 64.0 * kKB; }, ResidentVerdict::NotJudged},
    };
    const ResidentRule rule;  // judged from 500 cycles, 16 kB a cycle
    for (const MemoryCase& c : cases) {
        const ResidentJudgement judgement = JudgeResidentMemory(Samples(c.first, c.last, c.bytes), rule);
        EXPECT_EQ(static_cast<int>(judgement.verdict), static_cast<int>(c.verdict))
            << c.name << ": " << judgement.figures;
        EXPECT_FALSE(judgement.figures.empty()) << c.name;
        if (c.verdict == ResidentVerdict::NotJudged) {
            EXPECT_NE(judgement.figures.find("not judged"), std::string::npos) << c.name << ": " << judgement.figures;
        }
    }
}

// Test that a process whose memory cannot be read is not judged either.
TEST(ResidentMemoryTest, UnmeasuredMemoryIsNotJudged) {
    const ResidentJudgement judgement = JudgeResidentMemory(Samples(200, 1000, [](int) { return -80.0 * kMB; }), {});
    EXPECT_EQ(judgement.verdict, ResidentVerdict::NotJudged) << judgement.figures;
}

// A 64x32 picture with content everywhere: a horizontal gradient, a vertical
// one in green, and a bright 8x8 piece.
constexpr int kW = 64, kH = 32;
using Picture = std::vector<std::uint8_t>;

std::uint8_t* At(Picture& p, int x, int y) { return &p[(static_cast<std::size_t>(y) * kW + x) * 4]; }

Picture Scene(int pieceX = 20, int pieceY = 12) {
    Picture p(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* px = At(p, x, y);
            px[0] = static_cast<std::uint8_t>(x * 255 / (kW - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (kH - 1));
            px[2] = 60;
            px[3] = 255;
        }
    }
    // Only the part of the piece inside the picture: a piece moved off it is missing.
    for (int y = std::max(0, pieceY); y < std::min(kH, pieceY + 8); ++y) {
        for (int x = std::max(0, pieceX); x < std::min(kW, pieceX + 8); ++x) {
            std::uint8_t* px = At(p, x, y);
            px[0] = 250;
            px[1] = 250;
            px[2] = 250;
        }
    }
    return p;
}

struct PictureCase {
    const char* name;
    std::function<Picture()> changed;  // against Scene()
    bool visible;
};

// Test that what a person sees fails (a bleeding border, a wrong colour, a
// missing piece, a lost alpha) and that what filtering, rounding or a tipped
// threshold leaves does not (a few steps everywhere, scattered pixels, a
// piece landing a pixel or two away).
TEST(PictureJudgementTest, SeesWhatAPersonSees) {
    const PictureCase cases[] = {
        {"the same picture", [] { return Scene(); }, false},
        {"every channel 4/255 off (float filter weights)",
         [] {
             Picture p = Scene();
             for (std::size_t i = 0; i < p.size(); ++i)
                 if (i % 4 != 3) p[i] = static_cast<std::uint8_t>(std::min(255, p[i] + ((i / 4) % 2 ? 4 : 0)));
             return p;
         },
         false},
        {"single pixels tipped far apart",
         [] {
             Picture p = Scene();
             for (int y = 1; y < kH; y += 6)
                 for (int x = (y * 3) % 7; x < kW; x += 9) At(p, x, y)[2] = 255;
             return p;
         },
         false},
        {"the piece two pixels to the right", [] { return Scene(22, 12); }, false},
        {"the piece one pixel down", [] { return Scene(20, 11); }, false},
        {"the piece missing", [] { return Scene(-100, -100); }, true},
        {"a border bleeding magenta, 3 columns",
         [] {
             Picture p = Scene();
             for (int y = 0; y < kH; ++y)
                 for (int x = kW - 3; x < kW; ++x) {
                     At(p, x, y)[0] = static_cast<std::uint8_t>((At(p, x, y)[0] + 255) / 2);
                     At(p, x, y)[1] = static_cast<std::uint8_t>(At(p, x, y)[1] / 2);
                     At(p, x, y)[2] = static_cast<std::uint8_t>((At(p, x, y)[2] + 255) / 2);
                 }
             return p;
         },
         true},
        {"a one-pixel border line from the opposite edge",
         [] {
             Picture p = Scene();
             for (int y = 0; y < kH; ++y) At(p, 0, y)[0] = static_cast<std::uint8_t>((At(p, 0, y)[0] + 255) / 2);
             return p;
         },
         true},
        {"red and blue swapped",
         [] {
             Picture p = Scene();
             for (std::size_t i = 0; i < p.size(); i += 4) std::swap(p[i], p[i + 2]);
             return p;
         },
         true},
        {"a quarter of the picture a shade darker",
         [] {
             Picture p = Scene();
             for (int y = 0; y < kH / 2; ++y)
                 for (int x = 0; x < kW / 2; ++x)
                     for (int c = 0; c < 3; ++c) At(p, x, y)[c] = static_cast<std::uint8_t>(At(p, x, y)[c] * 3 / 4);
             return p;
         },
         true},
        {"alpha lost",
         [] {
             Picture p = Scene();
             for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 0;
             return p;
         },
         true},
    };
    const PictureRule rule;
    const Picture reference = Scene();
    for (const PictureCase& c : cases) {
        const Picture changed = c.changed();
        // Either way round: the judgement is symmetric.
        const PictureDifference ab = ComparePictures(reference, changed, kW, kH, rule);
        const PictureDifference ba = ComparePictures(changed, reference, kW, kH, rule);
        EXPECT_EQ(ab.Visible(rule), c.visible) << c.name << ": largest region " << ab.largestRegion << ", "
                                               << ab.differentPixels << " pixels, up to " << ab.worst;
        EXPECT_EQ(ab.largestRegion, ba.largestRegion) << c.name;
    }
}

// Test that a line along a short side counts however few pixels that side
// has: the checks draw low strips for speed, and such a line is a border a
// person sees down the whole height of a real picture.
TEST(PictureJudgementTest, ALineAlongAShortSideIsVisible) {
    constexpr int w = 256, h = 8;
    Picture plain(static_cast<std::size_t>(w) * h * 4, 0);
    for (std::size_t i = 0; i < plain.size(); i += 4) {
        plain[i] = static_cast<std::uint8_t>((i / 4) % w);
        plain[i + 3] = 255;
    }
    Picture bled = plain;
    for (int y = 0; y < h; ++y) bled[(static_cast<std::size_t>(y) * w) * 4 + 2] = 128;
    const PictureRule rule;
    const PictureDifference d = ComparePictures(plain, bled, w, h, rule);
    EXPECT_EQ(d.largestRegion, h);
    EXPECT_TRUE(d.Visible(rule));
    // The same few pixels inside the picture are not.
    Picture speck = plain;
    for (int y = 2; y < 6; ++y) speck[(static_cast<std::size_t>(y) * w + 100) * 4 + 2] = 128;
    EXPECT_FALSE(ComparePictures(plain, speck, w, h, rule).Visible(rule));
}

}  // namespace
