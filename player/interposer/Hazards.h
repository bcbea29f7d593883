// What a graphics card does and a software renderer forgives, made visible
// through the interposer (only calls made inside a PluginCall):
//
// - New storage is not zeros on a card: while on, every texture level and
//   buffer the plugin makes without data is filled with garbage, so a plugin
//   that reads storage before writing it draws differently.
// - A draw that samples a texture attached to the framebuffer it draws into
//   (a feedback loop) is undefined on a card: while on, each draw is checked.
#pragma once

#include <string>
#include <vector>

namespace vadaz::interposer {

enum class Garbage {
    None,   // storage left as the driver gives it
    NaN,    // quiet NaN in every float channel (integers: a large value)
    Large,  // 60000 in every float channel, the most a half float holds
};

// From now on: new storage is numbered from 0 in the order made and the
// pieces numbered first..last-1 are filled with fill; every draw is checked
// for feedback loops.
void StartHazards(Garbage fill, int first = 0, int last = 1 << 30);
void StopHazards();
// The new storage made without data since StartHazards, in order: "glTexImage2D
// 96x54 GL_RGBA16F level 0 of texture 3".
std::vector<std::string> NewStorage();
// The feedback loops seen since StartHazards, each once: "glDrawArrays samples
// texture 3 (sampler history, unit 1) at level 0, which framebuffer 2 draws
// into (GL_COLOR_ATTACHMENT0)".
std::vector<std::string> FeedbackLoops();

}  // namespace vadaz::interposer
