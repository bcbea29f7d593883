// The picture sizes every vadaz command takes: one definition, so a size
// that `render` takes, `live` and `bench` take too.
#pragma once

#include <string>

namespace vadaz {

constexpr int kMinSize = 16;    // the smallest picture side the tools take
constexpr int kMaxSize = 8192;  // the largest
// Even, so the nearest even size below a size the tools take is taken too.
static_assert(kMinSize % 2 == 0, "the smallest side must be even");

inline bool SizeInRange(int width, int height) {
    return width >= kMinSize && height >= kMinSize && width <= kMaxSize && height <= kMaxSize;
}

// "WIDTHxHEIGHT between 16x16 and 8192x8192": the range as the messages give it.
inline std::string SizeRangeText() {
    const std::string low = std::to_string(kMinSize);
    const std::string high = std::to_string(kMaxSize);
    return "between " + low + "x" + low + " and " + high + "x" + high;
}

}  // namespace vadaz
