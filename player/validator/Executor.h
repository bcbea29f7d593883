// Plays a recorded op sequence against a loaded plugin in the current GL
// context and checks every answer and every frame: answers, GL errors, the
// host's GL state, and the pixels of each output.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/FFGL.h"
#include "player/session/GLContext.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/session/PluginHost.h"
#include "player/validator/Ops.h"

namespace vadaz::validate {

// Plays op sequences in the current context. Host textures and framebuffers
// are created on demand and released at the end of every Run.
class Executor {
public:
    Executor(const PluginHost& host, GLContext& context);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Plays ops; stops at the first violation (answered through violation) and
    // answers false. Live instances are destroyed at the end either way.
    bool Run(const std::vector<Op>& ops, Violation* violation);
    // Called after the ops and the final clean-up when the run has no other
    // violation; a non-empty answer is reported as a violation of its own.
    std::function<std::string()> endCheck;
    std::string endCategory = "end";
    std::function<void(FFUInt32)> checkpoint;
    // Called at the start of every Run (also the shrinker's replays), e.g. to
    // take the GL object baseline the end check compares with.
    std::function<void()> beginRun;

    // Parameter types as the plugin reports them (code 15), read at construction.
    const std::vector<FFUInt32>& ParameterTypes() const { return types; }
    int FramesRendered() const { return framesRendered; }

private:
    bool Play(const Op& op, std::string& category, std::string& message);
    bool PlayFrame(const Op& op, std::string& category, std::string& message);
    bool PlayRaw(const Op& op, std::string& category, std::string& message);
    bool CheckGLErrors(const Op& op, std::string& category, std::string& message);
    FFInstanceID Slot(int slot) const {
        return slot >= 0 && slot < kSlots ? slots[static_cast<std::size_t>(slot)] : nullptr;
    }
    InputTexture* Input(const FrameSpec& frame);
    HostFramebuffer* Output(const FrameSpec& frame);
    void ReleaseResources();

    const PluginHost& host;
    GLContext& context;
    std::array<FFInstanceID, kSlots> slots{};
    std::vector<FFUInt32> types;
    std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, std::unique_ptr<InputTexture>> inputs;
    std::map<std::pair<int, int>, std::unique_ptr<HostFramebuffer>> outputs;
    std::vector<float> readBuffer;
    int framesRendered = 0;
    int pictureFrame = 0;
};

}  // namespace vadaz::validate
