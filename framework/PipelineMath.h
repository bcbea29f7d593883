// Sizes, clocks and small rules of the frame pipeline, kept free of GL so they
// can be checked directly.
#pragma once

#include <cstdint>

struct Size2 {
    int width = 0;
    int height = 0;
    bool operator==(const Size2& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size2& o) const { return !(*this == o); }
};

constexpr int kFieldWidth = 480;
// Texels the flow's input target reaches past the field on each side: the
// physics window's taps reach 3 texels beyond the field's edge texels.
constexpr int kFlowMargin = 4;
// GL 4.1 guarantees 16384 texels a side; the flow's target adds its margins
// to the field's rows, so the field stops short of that by both of them.
constexpr int kMaxFieldHeight = 16384 - 2 * kFlowMargin;
constexpr double kSharedPixelCap = 2073600.0;  // 1920 x 1080: past frames and state

// Nearest integer, halves away from zero.
int RoundHalfAway(double v);

// 480 x fieldHeight follows the stored viewport's aspect, 16 to kMaxFieldHeight rows.
int FieldHeightFor(std::uint32_t storedWidth, std::uint32_t storedHeight);

// The Render_Scale option, one row per choice in the order the host lists
// them: its label and the factor it fixes, 0 for Auto (the factor follows the
// viewport).
struct RenderScaleOption {
    const char* label;
    float factor;
};
inline constexpr RenderScaleOption kRenderScaleOptions[] = {
    {"Auto", 0.0f},
    {"Full", 1.0f},
    {"75%", 0.75f},
    {"50%", 0.5f},
};

// Render scale from the Render_Scale option index (rounded); a missing
// parameter or an index off the list is Auto, which only engages above ~9.8 MP.
float RenderScaleFactor(bool hasParam, float optionValue, int viewportWidth, int viewportHeight);
Size2 ScaledSize(int viewportWidth, int viewportHeight, float scale);

// Stabiliser: the input's storage size; when scaled, limited so that the
// picture's part of it (width x height of the storage) is the scaled output's
// size, whatever padding the host's storage has.
Size2 StabiliserSize(std::uint32_t width, std::uint32_t height, std::uint32_t hardwareWidth,
                     std::uint32_t hardwareHeight, float scale, Size2 scaled);

// Past frames and state: viewport x factor, at least 8, capped at 2073600 pixels.
Size2 CappedSize(int viewportWidth, int viewportHeight, float factor);

// Pre pass: never below 720 lines (or the output when smaller), then the pixel cap.
Size2 PreSize(int viewportHeight, float scale, Size2 scaled, float preScale, double pixelCap, int fixedWidth,
              int fixedHeight);

// Seconds between frames from the host clock: 1/60 on a first frame or when the
// clock does not advance, else clamped to [1/240, 1/15].
float FrameDtStep(double now, double last);

// The slot echo i reads with n slots and r the next slot to write: newest first,
// indices past n - 1 repeat the oldest.
int EchoSlot(int i, int n, int ringIndex);

// barCount grows when the phase wraps to the next bar (drops by more than 0.5).
float AdvanceBarCount(float barCount, float lastPhase, float phase);

// (0.9 e)^(60 dt): the share of the previous frame the stabilisers keep.
float StabiliserBase(float edgeSmooth, float frameDt);
