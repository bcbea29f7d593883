// A frame rate as the exact fraction files store (30000/1001, not 29.97), so
// frame times and the rate written into an output do not drift.
#pragma once

#include <cmath>
#include <cstdint>

namespace vadaz {

struct FrameRate {
    int num = 0;  // 0: not given
    int den = 1;

    bool Valid() const { return num > 0 && den > 0; }
    double Value() const { return Valid() ? static_cast<double>(num) / den : 0.0; }
    // Start of frame index, in seconds.
    double TimeOf(std::int64_t frame) const { return Valid() ? static_cast<double>(frame) * den / num : 0.0; }
    bool operator==(const FrameRate& other) const {
        return static_cast<std::int64_t>(num) * other.den == static_cast<std::int64_t>(other.num) * den;
    }
    bool operator!=(const FrameRate& other) const { return !(*this == other); }

    // The rate a measured or typed number stands for: whole numbers as they
    // are, N*1000/1001 where it is that to a hundredth, else thousandths.
    static FrameRate Nearest(double fps) {
        if (!(fps > 0.0) || fps > 1e6) return {};
        const double whole = std::round(fps);
        if (std::fabs(fps - whole) < 1e-6) return {static_cast<int>(whole), 1};
        const double nominal = std::round(fps * 1.001);
        if (std::fabs(fps - nominal * 1000.0 / 1001.0) < 0.006) return {static_cast<int>(nominal) * 1000, 1001};
        return {static_cast<int>(std::lround(fps * 1000.0)), 1000};
    }
};

}  // namespace vadaz
