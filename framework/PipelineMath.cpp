#include "framework/PipelineMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

int RoundHalfAway(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);  // std::round rounds halves away from zero
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483647.0) return -2147483647;
    return static_cast<int>(r);
}

int FieldHeightFor(std::uint32_t storedWidth, std::uint32_t storedHeight) {
    const double w = std::max<double>(1.0, storedWidth);
    const double h = std::max<double>(1.0, storedHeight);
    // A strip far taller than wide would ask for more rows than any GL texture
    // holds and fail every frame.
    return std::clamp(RoundHalfAway(kFieldWidth * h / w), 16, kMaxFieldHeight);
}

float RenderScaleFactor(bool hasParam, float optionValue, int viewportWidth, int viewportHeight) {
    const int option = hasParam ? RoundHalfAway(optionValue) : 0;
    const int count = static_cast<int>(std::size(kRenderScaleOptions));
    const float fixed = option >= 0 && option < count ? kRenderScaleOptions[option].factor : 0.0f;
    if (fixed > 0.0f) return fixed;
    const double pixels = static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
    if (pixels > 1.0) {
        const double factor = std::sqrt(8294400.0 / pixels);
        if (factor < 0.92) return static_cast<float>(factor);
    }
    return 1.0f;
}

Size2 ScaledSize(int viewportWidth, int viewportHeight, float scale) {
    return Size2{std::max(16, RoundHalfAway(static_cast<double>(viewportWidth) * scale)),
                 std::max(16, RoundHalfAway(static_cast<double>(viewportHeight) * scale))};
}

Size2 StabiliserSize(std::uint32_t width, std::uint32_t height, std::uint32_t hardwareWidth,
                     std::uint32_t hardwareHeight, float scale, Size2 scaled) {
    // Computed in 64-bit so a host's absurd storage size cannot wrap.
    std::int64_t w = std::max<std::int64_t>(1, hardwareWidth);
    std::int64_t h = std::max<std::int64_t>(1, hardwareHeight);
    if (scale < 0.999f) {
        // Limiting the whole storage to the scaled size would squeeze a padded
        // picture below the output's resolution (1920x1080 in 2048x2048 at 50 %
        // would keep 285 of 540 rows); the limit applies to the picture's part.
        const double pw = static_cast<double>(std::clamp<std::int64_t>(width, 1, w));
        const double ph = static_cast<double>(std::clamp<std::int64_t>(height, 1, h));
        w = std::min<std::int64_t>(w, std::max(1, RoundHalfAway(scaled.width * (static_cast<double>(w) / pw))));
        h = std::min<std::int64_t>(h, std::max(1, RoundHalfAway(scaled.height * (static_cast<double>(h) / ph))));
    }
    return Size2{static_cast<int>(std::min<std::int64_t>(w, 2147483647)),
                 static_cast<int>(std::min<std::int64_t>(h, 2147483647))};
}

namespace {
Size2 CapPixels(Size2 s, double cap) {
    const double pixels = static_cast<double>(s.width) * static_cast<double>(s.height);
    if (pixels <= cap) return s;
    const double k = 1.0 / std::sqrt(pixels / cap);
    return Size2{std::max(8, static_cast<int>(s.width * k)), std::max(8, static_cast<int>(s.height * k))};
}
}  // namespace

Size2 CappedSize(int viewportWidth, int viewportHeight, float factor) {
    const Size2 s{std::max(8, RoundHalfAway(static_cast<double>(viewportWidth) * factor)),
                  std::max(8, RoundHalfAway(static_cast<double>(viewportHeight) * factor))};
    return CapPixels(s, kSharedPixelCap);
}

Size2 PreSize(int viewportHeight, float scale, Size2 scaled, float preScale, double pixelCap, int fixedWidth,
              int fixedHeight) {
    if (fixedWidth > 0) return Size2{fixedWidth, fixedHeight};
    const double hs = scaled.height;
    const int hu = RoundHalfAway(static_cast<double>(viewportHeight) * scale);
    const double factor = hu > 720 ? std::max<double>(preScale, 720.0 / hs) : std::max<double>(preScale, 1.0);
    const Size2 s{std::max(8, RoundHalfAway(factor * scaled.width)), std::max(8, RoundHalfAway(hs * factor))};
    return CapPixels(s, std::max(4096.0, pixelCap));
}

float FrameDtStep(double now, double last) {
    if (!(last >= 0.0) || !(last < now)) return 1.0f / 60.0f;  // NaN counts as a first frame
    return static_cast<float>(std::clamp(now - last, 1.0 / 240.0, 1.0 / 15.0));
}

int EchoSlot(int i, int n, int ringIndex) {
    if (n <= 0) return 0;
    const int k = ringIndex - 1 - std::min(i, n - 1);
    return ((k % n) + n) % n;
}

float AdvanceBarCount(float barCount, float lastPhase, float phase) {
    return phase < lastPhase - 0.5f ? barCount + 1.0f : barCount;
}

float StabiliserBase(float edgeSmooth, float frameDt) {
    // A negative base would make pow undefined; Edge_Smooth is clamped into [0, 1] for it.
    const float e = std::clamp(std::isfinite(edgeSmooth) ? edgeSmooth : 0.0f, 0.0f, 1.0f);
    return std::pow(0.9f * e, 60.0f * frameDt);
}
