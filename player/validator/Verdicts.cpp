/*
 * Two independent judgements over data the caller has already collected: whether resident memory
 * keeps rising across cycles, and how far two pictures differ visibly. The memory side takes
 * (cycle, bytes) samples, splits the later half of the run into quarters and compares their
 * medians, so a single jump does not count as growth. The picture side matches pixels within a
 * small window in both directions, then groups the leftovers into connected regions and reports
 * the largest. Nothing here touches GL or keeps state between calls.
 */
#include "player/validator/Verdicts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vadaz::validate {

// ---------------------------------------------------------------------------
// Resident memory over instance cycles
// ---------------------------------------------------------------------------

double FittedSlope(const std::vector<std::pair<double, double>>& points) {
    // Least squares slope, y per unit of x. Fewer than two points, or points that all share one x,
    // have no slope and answer 0.
    if (points.size() < 2) return 0.0;
    double mx = 0.0, my = 0.0;
    for (const auto& p : points) {
        mx += p.first;
        my += p.second;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0.0, sxx = 0.0;
    for (const auto& p : points) {
        sxy += (p.first - mx) * (p.second - my);
        sxx += (p.first - mx) * (p.first - mx);
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

namespace {

// Takes its own copy because nth_element reorders the values. An even count gives the upper of the
// two middle values, not their mean: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

}  // namespace

// Samples must be in cycle order, since the first and last entries set the span and the quarters.
// The two early returns fill in only the figures and leave the verdict at its default.
ResidentJudgement JudgeResidentMemory(const std::vector<std::pair<double, double>>& samples, const ResidentRule& rule) {
    constexpr double kMB = 1024.0 * 1024.0;
    ResidentJudgement judgement;
    // A byte count of 0 at either end means the platform gave no reading.
    if (samples.size() < 2 || samples.front().second <= 0.0 || samples.back().second <= 0.0) {
        judgement.figures = "memory not measured here";
        return judgement;
    }
    const double firstCycle = samples.front().first, lastCycle = samples.back().first;
    const int cycles = static_cast<int>(std::lround(lastCycle - firstCycle));
    const double first = samples.front().second, last = samples.back().second;
    char text[240];
    // With judgedFromCycles at 1 or more, this return also keeps the quarter length below above
    // zero, which the division by it needs.
    if (cycles < rule.judgedFromCycles) {
        std::snprintf(text, sizeof(text),
                      "memory %.1f -> %.1f MB over %d cycles (%+.1f MB; not judged: a step cannot be told from a "
                      "trend in fewer than %d cycles)",
                      first / kMB, last / kMB, cycles, (last - first) / kMB, rule.judgedFromCycles);
        judgement.figures = text;
        return judgement;
    }
    // The settled half, in four quarters by cycle.
    const double settledFrom = firstCycle + (lastCycle - firstCycle) / 2.0;
    const double quarter = (lastCycle - settledFrom) / 4.0;
    std::vector<double> parts[4];
    std::vector<std::pair<double, double>> settled;
    for (const auto& s : samples) {
        if (s.first < settledFrom) continue;
        settled.push_back(s);
        // Over cycles 0 to 80 the settled half starts at 40 and a quarter is 10 cycles, so cycle
        // 55 falls in part 1. Cycle 80 computes as 4, and the min puts it in part 3.
        const int part = std::min(3, static_cast<int>((s.first - settledFrom) / quarter));
        parts[part].push_back(s.second);
    }
    double medians[4];
    for (int i = 0; i < 4; ++i) medians[i] = Median(parts[i]);
    // Medians of neighbouring quarters lie about one quarter apart, so the per-cycle tolerance is
    // scaled by its length: 2048 bytes a cycle over 10 cycles allows 20480 bytes.
    const double step = rule.toleranceBytesPerCycle * quarter;
    bool goesOn = true;
    // All three rises must exceed the step. A one-off allocation lifts only one of the differences
    // and stays Steady. The fitted slope appears in the text but has no part in the verdict.
    for (int i = 1; i < 4; ++i) goesOn = goesOn && !parts[i].empty() && medians[i] - medians[i - 1] > step;
    judgement.verdict = goesOn ? ResidentVerdict::Grows : ResidentVerdict::Steady;
    std::snprintf(text, sizeof(text),
                  "memory %.1f -> %.1f MB over %d cycles; settled half %+.1f, %+.1f, %+.1f MB a quarter (%+.1f kB a "
                  "cycle fitted; a leak rises in every quarter by over %.0f kB a cycle)",
                  first / kMB, last / kMB, cycles, (medians[1] - medians[0]) / kMB, (medians[2] - medians[1]) / kMB,
                  (medians[3] - medians[2]) / kMB, FittedSlope(settled) / 1024.0, rule.toleranceBytesPerCycle / 1024.0);
    judgement.figures = text;
    return judgement;
}

// ---------------------------------------------------------------------------
// Pictures as a person sees them
// ---------------------------------------------------------------------------

namespace {

// For each pixel of `from`, the smallest largest-channel difference to any
// pixel of `to` within radius (a square window, clamped to the picture).
void NearestMatch(const std::uint8_t* from, const std::uint8_t* to, int width, int height, int radius,
                  std::vector<int>& out) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = from + (static_cast<std::size_t>(y) * width + x) * 4;
            int best = 255;
            // Both loops stop once an exact match is found, as no later pixel can improve on 0.
            for (int j = std::max(0, y - radius); j <= std::min(height - 1, y + radius) && best > 0; ++j) {
                for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius) && best > 0; ++i) {
                    const std::uint8_t* q = to + (static_cast<std::size_t>(j) * width + i) * 4;
                    int d = 0;
                    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(p[c]) - int(q[c])));
                    best = std::min(best, d);
                }
            }
            const std::size_t index = static_cast<std::size_t>(y) * width + x;
            // Keeps the larger value already in out, so two calls with the pictures swapped add up
            // to one symmetric result.
            out[index] = std::max(out[index], best);
        }
    }
}

}  // namespace

// Measures only and gives no pass or fail. Bad dimensions or buffers shorter than four bytes a
// pixel return the default result, with shortSide not set from the picture.
PictureDifference ComparePictures(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                                  int height, const PictureRule& rule) {
    PictureDifference result;
    if (width <= 0 || height <= 0) return result;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (a.size() < pixels * 4 || b.size() < pixels * 4) return result;
    result.shortSide = std::min(width, height);
    const int radius = std::max(0, rule.matchRadius);
    std::vector<int> unmatched(pixels, 0);
    NearestMatch(a.data(), b.data(), width, height, radius, unmatched);
    // The second direction is needed for detail that only b has: a thin line missing from a leaves
    // each pixel of a with a matching background pixel nearby, so the first pass sees nothing.
    NearestMatch(b.data(), a.data(), width, height, radius, unmatched);
    std::vector<std::uint8_t> different(pixels, 0);
    for (std::size_t p = 0; p < pixels; ++p) {
        if (unmatched[p] < rule.visibleStep) continue;
        different[p] = 1;
        ++result.differentPixels;
        result.worst = std::max(result.worst, unmatched[p]);
    }
    // Regions of different pixels, 8-connected.
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < pixels; ++start) {
        // The marks are 0 for matching, 1 for different and not yet visited, 2 for already
        // assigned to a region.
        if (different[start] != 1) continue;
        different[start] = 2;
        stack.push_back(start);
        int size = 0;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            ++size;
            const int px = static_cast<int>(p % static_cast<std::size_t>(width));
            const int py = static_cast<int>(p / static_cast<std::size_t>(width));
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = px + dx, ny = py + dy;
                    // Without the column check, the right neighbour of a row's last pixel would
                    // wrap to the start of the next row and join unrelated regions.
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                    if (different[n] != 1) continue;
                    // Marked when pushed, not when popped, so no pixel enters the stack or the
                    // size count twice.
                    different[n] = 2;
                    stack.push_back(n);
                }
            }
        }
        // On a tie the earlier region stays. Its position is the first pixel met in row order, not
        // its centre: index 130 at width 64 is (2,2).
        if (size > result.largestRegion) {
            result.largestRegion = size;
            result.x = static_cast<int>(start % static_cast<std::size_t>(width));
            result.y = static_cast<int>(start / static_cast<std::size_t>(width));
        }
    }
    return result;
}

std::string PictureDifference::Describe(const std::string& against, int frame, int runs) const {
    return "a region of " + std::to_string(largestRegion) + " pixels differs visibly from " + against + " (" +
           std::to_string(differentPixels) + " pixels in all, up to " + std::to_string(worst) + "/255; frame " +
           std::to_string(frame) + ", around pixel (" + std::to_string(x) + "," + std::to_string(y) + "), on " +
           std::to_string(runs) + " runs)";
}

}  // namespace vadaz::validate
