// Deterministic test pictures, premultiplied RGBA8, rows bottom-up (GL order).
#pragma once

#include <cstdint>
#include <vector>

namespace vadaz {

enum class TestPictureKind {
    // A figure (head and body, coloured gradient inside, soft edge) moving
    // sideways with the frame index, over a fully transparent background.
    Figure,
    // An opaque colour gradient with a 8-cell checker overlay that shifts
    // with the frame index.
    Gradient,
};

// width*height*4 bytes. The same arguments always give the same picture.
std::vector<std::uint8_t> MakeTestPicture(int width, int height, int frame,
                                          TestPictureKind kind = TestPictureKind::Figure);

}  // namespace vadaz
