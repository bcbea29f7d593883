// The built-in demo clip of `vadaz render`: a person-like figure (head, torso,
// two arms, two legs) in colourful shading with a soft edge, over a fully
// transparent background. The limbs swing at different speeds and the figure
// drifts and bobs, so the mask, the motion and inertia fields and the debris
// all have something to follow. Deterministic: the same time gives the same
// picture on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace vadaz {

struct DemoClip {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    static constexpr double kFps = 30.0;
    static constexpr double kDuration = 3.0;  // seconds rendered when no length is given
};

// Draws the clip at seconds into rgba: width*height premultiplied RGBA8,
// rows bottom-up (GL order). rgba is resized as needed and reused.
void RenderDemoFrame(int width, int height, double seconds, std::vector<std::uint8_t>& rgba);

}  // namespace vadaz
