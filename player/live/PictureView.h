// Shows the host framebuffer in the window: scaled to fit a rectangle, kept in
// proportion, composited over a checkerboard (so alpha shows) or a colour.
#pragma once

#include <cstdint>

namespace vadaz {

struct PictureRect {
    int x = 0;  // window pixels, GL convention (origin bottom-left)
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest rectangle of the picture's proportions inside the area, centred,
// on whole pixels. A picture that fits exactly is shown 1:1.
PictureRect FitPicture(int pictureWidth, int pictureHeight, const PictureRect& area);

class PictureView {
public:
    PictureView() = default;
    ~PictureView();  // Release(); needs the context current
    PictureView(const PictureView&) = delete;
    PictureView& operator=(const PictureView&) = delete;

    bool Create();
    void Release();

    // Draws texture (premultiplied RGBA) into rect of the bound framebuffer.
    // checkerboard false: under the picture lies background (RRGGBB).
    void Draw(unsigned int texture, const PictureRect& rect, bool checkerboard, std::uint32_t background);

private:
    unsigned int program = 0;
    unsigned int vertexArray = 0;
    unsigned int sampler = 0;
    int originLocation = -1;
    int sizeLocation = -1;
    int checkerLocation = -1;
    int backgroundLocation = -1;
};

}  // namespace vadaz
