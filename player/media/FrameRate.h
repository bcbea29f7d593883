// A frame rate as the exact fraction files store (30000/1001, not 29.97), so
// frame times and the rate written into an output do not drift.
#pragma once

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
};

}  // namespace vadaz
