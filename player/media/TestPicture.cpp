/*
 * Computes a picture pixel by pixel from its size, frame number and kind, with no stored state.
 * The figure joins two signed distances, a circle and a rounded box, and turns the nearer edge
 * into alpha; the gradient lays a checker over a colour ramp. Both end in the same step, which
 * multiplies colour by alpha and rounds to bytes.
 */
#include "player/media/TestPicture.h"

#include <algorithm>
#include <cmath>

namespace vadaz {

namespace {

float Clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

std::uint8_t ToByte(float x) { return static_cast<std::uint8_t>(std::lround(Clamp01(x) * 255.0f)); }

// Signed distance to a rounded box centred at (cx, cy), in pixels.
float RoundedBoxDistance(float x, float y, float cx, float cy, float halfW, float halfH, float radius) {
    // Measured from the box shrunk by the radius. With halfW 10 and radius 2, a point 13 to the
    // right of the centre gives dx 5, and 5 - 2 leaves 3 pixels outside.
    const float dx = std::fabs(x - cx) - (halfW - radius);
    const float dy = std::fabs(y - cy) - (halfH - radius);
    const float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
    return outside + std::min(std::max(dx, dy), 0.0f) - radius;
}

}  // namespace

std::vector<std::uint8_t> MakeTestPicture(int width, int height, int frame, TestPictureKind kind) {
    std::vector<std::uint8_t> pixels;
    // A size without pixels gives an empty vector.
    if (width <= 0 || height <= 0) return pixels;
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float shortSide = std::min(w, h);
    // The figure swings left and right, one period every 120 frames.
    const float swing = 0.18f * w * std::sin(static_cast<float>(frame) * 6.2831853f / 120.0f);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const float py = static_cast<float>(y) + 0.5f;  // 0 = bottom row
            const float u = px / w;
            const float v = py / h;
            float r = 0.0f;
            float g = 0.0f;
            float b = 0.0f;
            float a = 0.0f;
            if (kind == TestPictureKind::Figure) {
                const float cx = 0.5f * w + swing;
                const float head = std::hypot(px - cx, py - 0.72f * h) - 0.13f * shortSide;
                const float body =
                    RoundedBoxDistance(px, py, cx, 0.32f * h, 0.16f * shortSide, 0.30f * h, 0.06f * shortSide);
                // The smaller distance joins the two shapes into one outline.
                const float distance = std::min(head, body);
                // Alpha is 0.5 on the edge, 1 from 0.75 px inside and 0 from 0.75 px outside.
                a = Clamp01(0.5f - distance / 1.5f);  // about 1.5 px soft edge
                r = 0.9f - 0.6f * v;
                g = 0.3f + 0.6f * u;
                b = 0.4f + 0.5f * v;
            } else {
                // At least 1, since widths below 8 would otherwise divide by zero.
                const int cell = std::max(1, width / 8);
                const bool checker = (((x + frame) / cell) + (y / cell)) % 2 == 0;
                r = u;
                g = v;
                b = 1.0f - 0.5f * (u + v);
                if (checker) {
                    r = 0.8f * r + 0.2f;
                    g = 0.8f * g + 0.2f;
                    b = 0.8f * b + 0.2f;
                }
                a = 1.0f;
            }
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = ToByte(r * a);
            pixel[1] = ToByte(g * a);
            pixel[2] = ToByte(b * a);
            pixel[3] = ToByte(a);
        }
    }
    return pixels;
}

}  // namespace vadaz
