/*
 * Draws a texture into a window rectangle with one shader program, an empty vertex array and a
 * sampler of its own. FitPicture works out the rectangle, Create builds the GL objects, and Draw
 * uses them each time it is called. Create, Draw and Release need the GL context current. After a
 * failed Create the program handle is 0 and Draw does nothing.
 */
#include "player/live/PictureView.h"

#include "player/session/GLProgram.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vadaz {

namespace {

// A full-viewport triangle strip from the vertex index alone: no buffers.
const char kVertexSource[] = R"(#version 410 core
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The picture is premultiplied, so "over" is colour + under * (1 - alpha).
const char kFragmentSource[] = R"(#version 410 core
uniform sampler2D picture;
uniform vec2 origin;
uniform vec2 size;
uniform int checker;
uniform vec3 background;
out vec4 colour;
void main() {
    vec2 local = gl_FragCoord.xy - origin;
    vec4 p = texture(picture, local / size);
    vec3 under = background;
    if (checker != 0) {
        ivec2 cell = ivec2(floor(local / 12.0));
        under = ((cell.x + cell.y) & 1) == 0 ? vec3(0.62) : vec3(0.38);
    }
    colour = vec4(p.rgb + under * (1.0 - p.a), 1.0);
}
)";

}  // namespace

// The smaller of the two ratios is the one at which both sides fit. A 1920x1080 picture in a
// 960x960 area gets scale 0.5, so 960x540 with 210 pixels free below and above. Empty sizes return
// an empty rectangle, which Draw skips.
PictureRect FitPicture(int pictureWidth, int pictureHeight, const PictureRect& area) {
    PictureRect rect;
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0) return rect;
    const double scale =
        std::min(static_cast<double>(area.width) / pictureWidth, static_cast<double>(area.height) / pictureHeight);
    // Very flat or narrow pictures could round to nothing: 1000x1 in 100x100 would be 0.1 pixels
    // high, and is kept at 1.
    rect.width = std::max(1, static_cast<int>(std::lround(pictureWidth * scale)));
    rect.height = std::max(1, static_cast<int>(std::lround(pictureHeight * scale)));
    rect.x = area.x + (area.width - rect.width) / 2;
    rect.y = area.y + (area.height - rect.height) / 2;
    return rect;
}

PictureView::~PictureView() { Release(); }

bool PictureView::Create() {
    // Lets Create be called again without leaking the earlier objects.
    Release();
    std::string error;
    program = BuildProgram(kVertexSource, kFragmentSource, "the picture view", error);
    if (program == 0) {
        std::fprintf(stderr, "vadaz live: %s\n", error.c_str());
        return false;
    }
    glUseProgram(program);
    // Texture unit 0, the one Draw binds to. glUniform1i acts on the program in use, hence the
    // glUseProgram around it.
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUseProgram(0);
    originLocation = glGetUniformLocation(program, "origin");
    sizeLocation = glGetUniformLocation(program, "size");
    checkerLocation = glGetUniformLocation(program, "checker");
    backgroundLocation = glGetUniformLocation(program, "background");
    // The core profile refuses to draw without a bound vertex array, even when no attributes are
    // read.
    glGenVertexArrays(1, &vertexArray);
    // Our own sampler: the plugin's texture keeps whatever filtering it has.
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void PictureView::Release() {
    if (program != 0) glDeleteProgram(program);
    if (vertexArray != 0) glDeleteVertexArrays(1, &vertexArray);
    if (sampler != 0) glDeleteSamplers(1, &sampler);
    // Zeroed handles make a second Release, such as the destructor's, do nothing.
    program = vertexArray = sampler = 0;
}

void PictureView::Draw(unsigned int texture, const PictureRect& rect, bool checkerboard, std::uint32_t background) {
    if (program == 0 || rect.width <= 0 || rect.height <= 0) return;
    // The viewport and the origin and size uniforms must describe the same rectangle: the shader
    // subtracts origin from window coordinates to find its place in the picture. The viewport and
    // the disabled tests stay as set here after Draw returns.
    glViewport(rect.x, rect.y, rect.width, rect.height);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glUniform2f(originLocation, static_cast<float>(rect.x), static_cast<float>(rect.y));
    glUniform2f(sizeLocation, static_cast<float>(rect.width), static_cast<float>(rect.height));
    glUniform1i(checkerLocation, checkerboard ? 1 : 0);
    // Unpacks RRGGBB: 0xFF8000 gives 1.0, about 0.502 and 0.0.
    glUniform3f(backgroundLocation, ((background >> 16) & 0xFF) / 255.0f, ((background >> 8) & 0xFF) / 255.0f,
                (background & 0xFF) / 255.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, sampler);
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    // A bound sampler overrides the filtering of whatever texture is on its unit, so later users
    // of unit 0 would be affected.
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace vadaz
