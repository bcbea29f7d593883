// How the validator turns measurements into verdicts that hold on drivers it
// has never met: resident memory judged by the trend it keeps once settled,
// and pictures judged by what a person would see differ, not by raw pixel
// counts. Pure functions of the figures, so the rules are tested without GL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vadaz::validate {

// ---------------------------------------------------------------------------
// Resident memory over instance cycles
// ---------------------------------------------------------------------------

// Resident memory moves in steps whatever the plugin does: a driver compiles
// and caches, an allocator grows an arena, a card's driver maps command
// buffers; a step may be any size. A leak is growth that goes on. So the
// first half of the measured cycles is left to settle, the settled half is cut
// into quarters, and memory "grows" only when each quarter's median sits above
// the one before by more than the tolerated rate: one step (or two) of any
// size passes, growth that goes on through the whole settled half fails.
struct ResidentRule {
    int judgedFromCycles = 500;  // shorter runs cannot tell a step from a trend
    double toleranceBytesPerCycle = 16.0 * 1024.0;
};

enum class ResidentVerdict { NotJudged, Steady, Grows };

struct ResidentJudgement {
    ResidentVerdict verdict = ResidentVerdict::NotJudged;
    std::string figures;  // one clause for the report, "memory 80.1 -> ... MB ..."
};

// samples: (cycle, resident bytes), in cycle order, from the end of the
// warm-up to the last cycle.
ResidentJudgement JudgeResidentMemory(const std::vector<std::pair<double, double>>& samples, const ResidentRule& rule);

// Least-squares slope of y over x (0 with fewer than two points).
double FittedSlope(const std::vector<std::pair<double, double>>& points);

// ---------------------------------------------------------------------------
// Pictures as a person sees them
// ---------------------------------------------------------------------------

// Two renderings of "the same" picture can differ where a driver filters with
// other weights, rounds half floats, or where an effect's threshold tips (a
// simulated body or piece lands a pixel or two away). None of that is a fault
// a person sees. What a person sees is a region: a bleeding border, an area in
// the wrong colour, a piece missing. So a pixel counts as different only when
// the other picture holds no colour near it within a couple of pixels (both
// ways round: what one picture shows, the other must show nearby), and the
// pictures differ only where such pixels form a region large enough to see.
struct PictureRule {
    int matchRadius = 2;   // pixels: how far a colour may have moved
    int visibleStep = 12;  // /255: a channel difference a person notices side by side
    // pixels: the smallest region of them a person notices, about 7x7 (a
    // piece of a 160x90 picture). Our plugin's largest, where half-float input
    // tips its most sensitive motion threshold at 50 % render scale, is 16 on
    // llvmpipe and 25 on softpipe, whose filter weights differ: a third
    // driver gets room. A storage fault, a bleeding border or a missing piece
    // covers far more.
    int visibleRegion = 48;
};

struct PictureDifference {
    int largestRegion = 0;    // pixels in the largest region found in neither picture nearby
    int differentPixels = 0;  // such pixels in all
    int worst = 0;            // their largest channel difference to the nearest match, 0..255
    int x = -1, y = -1;       // a pixel of the largest region
    int shortSide = 0;        // the pictures' smaller dimension
    // A region of visibleRegion pixels, or a line across the short side of a
    // picture lower than that: the checks draw low strips for speed, and such
    // a line is a border down the whole height of a real picture.
    bool Visible(const PictureRule& rule) const {
        return largestRegion > 0 && largestRegion >= std::min(rule.visibleRegion, shortSide);
    }
    // "a region of 96 pixels differs visibly from <against> (... frame 3, around
    // pixel (4,5), on 2 runs)": the one line a check fails with.
    std::string Describe(const std::string& against, int frame, int runs) const;
};

// RGBA8 pictures of width x height, rows bottom-up; both the same size.
PictureDifference ComparePictures(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                                  int height, const PictureRule& rule);

}  // namespace vadaz::validate
