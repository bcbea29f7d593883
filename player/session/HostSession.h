// One host session: what every tool and host test does with a plugin, in the
// order a host does it. Load the library, start a GL context, create an
// instance with its input texture and host framebuffer, then per frame set the
// clock, upload a picture, process and read back; tear down in reverse.
//
//   HostSession session;
//   if (!session.Load(path)) ... session.Error()        (bad input: exit 2)
//   if (!session.StartGL()) ... session.Error()         (GL failed: exit 1)
//   if (!session.CreateInstance(w, h)) ...
//   session.SetClock(seconds, bpm);
//   session.ProcessFrame(picture); session.ReadBack();
//
// Lower-level callers (the validator, info) reach the parts: Host(),
// Context(), Instance().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/session/GLContext.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/session/PluginHost.h"

namespace vadaz {

class HostSession {
public:
    HostSession() = default;
    ~HostSession();  // Close()
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Loads the plugin library (PluginLibrary::DefaultPluginPath() when path is
    // empty). On failure answers false and Error() holds one line.
    bool Load(const std::string& path);
    // Creates the GL context and makes it current on this thread.
    bool StartGL();
    // Or hosts in the context a window toolkit made current on this thread
    // (the live window): the toolkit keeps owning it.
    bool AdoptGL();
    // Creates the instance (code 18) for width x height, tells it the host's
    // name, and makes an input texture and a host framebuffer of that size.
    // An earlier instance is destroyed first.
    bool CreateInstance(int width, int height, const char* hostName = "vadaz");
    // Destroys the instance (code 19) and releases the textures.
    bool DestroyInstance();
    // Releases everything: textures, instance, library, context. Answers false
    // when GL errors were recorded (GLErrorReport() tells them).
    bool Close();

    // Host time and beat, one bar of four beats: codes 20 and 38.
    void SetClock(double seconds, float bpm = 120.0f);
    // The same with a bar phase the caller keeps (a live clock whose tempo changes).
    void SetClock(double seconds, float bpm, float barPhase);
    // Uploads picture (width*height premultiplied RGBA8, rows bottom-up; null
    // keeps the last one), clears the host framebuffer to transparent and calls
    // code 17. Answers false when the plugin does not answer FF_SUCCESS.
    bool ProcessFrame(const std::uint8_t* picture);
    // The host framebuffer as premultiplied RGBA8, rows bottom-up.
    const std::vector<std::uint8_t>& ReadBack();

    // GL errors recorded since the last call, in one report; empty when none.
    std::string TakeGLErrors();

    const std::string& Error() const { return error; }
    PluginHost& Host() { return host; }
    const PluginHost& Host() const { return host; }
    GLContext& Context() { return context; }
    FFInstanceID Instance() const { return instance; }
    InputTexture& Input() { return input; }
    HostFramebuffer& Output() { return output; }
    int Width() const { return width; }
    int Height() const { return height; }

private:
    PluginHost host;
    GLContext context;
    FFInstanceID instance = nullptr;
    InputTexture input;
    HostFramebuffer output;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    std::string error;
};

}  // namespace vadaz
