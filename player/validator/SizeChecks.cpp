// Sizes: tiny, odd and huge outputs, padded inputs, viewport offsets, resizes.
#include "player/validator/Checks.h"

#include <algorithm>
#include <utility>

namespace vadaz::validate {

ValidatorCheck CheckSizes(Run& run, std::uint64_t seed) {
    Random random(seed);
    // Includes a thin, tall strip (LED mappings use them) and odd sizes.
    std::vector<std::pair<int, int>> sizes = {{1, 1},      {2, 2},       {7, 1},       {3, 5},      {17, 9},
                                              {1, 40},     {31, 33},     {333, 77},    {127, 129},  {640, 479},
                                              {1280, 720}, {1919, 1081}, {3840, 2160}, {7680, 4320}};
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                               [&](const std::pair<int, int>& s) { return s.first * s.second > run.scale.maxPixels; }),
                sizes.end());
    std::vector<Op> ops;
    int frame = 0;
    int slot = 0;
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;
        // Tall strips need analysis fields of 480 x 480*h/w texels in our
        // plugin, as costly as the biggest outputs: one frame and a resize.
        const bool huge = w * h > 4000000 || h > 8 * w;
        slot = (slot + 1) % 2;
        ops.push_back(Create(slot, w, h));
        SteadyClock(slot, frame++, ops);
        ops.push_back(Frame(slot, w, h));
        if (huge) {
            // llvmpipe needs seconds for one 8K frame: a second frame after a
            // resize to a quarter is all these sizes get. A strip turns on its
            // side, so the resize leaves the costliest shape instead of
            // rendering it again.
            const bool strip = h > 8 * w;
            const int w2 = strip ? h / 2 + 1 : w / 4 + 1, h2 = strip ? w / 2 + 1 : h / 4 + 1;
            ops.push_back(Resize(slot, w2, h2));
            ops.push_back(Frame(slot, w2, h2));
            ops.push_back(Simple(OpKind::Destroy, slot));
            continue;
        }
        // Input stored in a bigger texture (hosts round up to powers of two);
        // also the instance's second frame at its size.
        SteadyClock(slot, frame++, ops);
        Op padded = Frame(slot, w, h);
        int hw = 1, hh = 1;
        while (hw < w + 1) hw *= 2;
        while (hh < h + 1) hh *= 2;
        padded.frame.inHardwareWidth = hw;
        padded.frame.inHardwareHeight = hh;
        ops.push_back(padded);
        // Viewport inside a bigger host framebuffer, at an offset.
        Op offset = Frame(slot, w, h);
        offset.frame.outWidth = w + 13;
        offset.frame.outHeight = h + 7;
        offset.frame.vpX = 5 + random.Range(0, 7);
        offset.frame.vpY = 3 + random.Range(0, 3);
        ops.push_back(offset);
        // Input and output of different sizes.
        Op mismatch = Frame(slot, w, h);
        mismatch.frame.inWidth = mismatch.frame.inHardwareWidth = std::max(1, w / 2 + 3);
        mismatch.frame.inHeight = std::max(1, h * 2 - 1);
        mismatch.frame.inHardwareHeight = mismatch.frame.inHeight + 5;
        ops.push_back(mismatch);
        // Resized between frames, then a new instance with the new viewport.
        const int w2 = std::max(1, w * 3 / 2 - 1), h2 = std::max(1, h * 2 / 3 + 1);
        if (w2 * h2 <= run.scale.maxPixels) {
            ops.push_back(Resize(slot, w2, h2));
            ops.push_back(Frame(slot, w2, h2));
            ops.push_back(Frame(slot, w2, h2));
            // The tiniest sizes resize to themselves: their new instance
            // would repeat the one this size began with.
            if (w2 != w || h2 != h) {
                ops.push_back(Create(2, w2, h2));
                ops.push_back(Frame(2, w2, h2));
                ops.push_back(Simple(OpKind::Destroy, 2));
            }
        }
        // The host's viewport changes but nobody tells the plugin.
        ops.push_back(Frame(slot, std::max(1, w - 1), h + 1));
        ops.push_back(Simple(OpKind::Destroy, slot));
    }
    // An instance created with an offset viewport.
    ops.push_back(Create(3, 48, 40, 8, 4));
    Op shifted = Frame(3, 48, 40);
    shifted.frame.outWidth = 64;
    shifted.frame.outHeight = 50;
    shifted.frame.vpX = 8;
    shifted.frame.vpY = 4;
    ops.push_back(shifted);
    ops.push_back(shifted);
    ops.push_back(Simple(OpKind::Destroy, 3));
    const auto& largest = sizes.back();
    return RunOps(run, "sizes", seed, ops,
                  std::to_string(sizes.size()) + " sizes from 1x1 to " + std::to_string(largest.first) + "x" +
                      std::to_string(largest.second) + ": padded inputs, viewport offsets, resizes",
                  nullptr, 120.0);
}

}  // namespace vadaz::validate
