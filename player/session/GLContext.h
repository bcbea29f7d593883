// A host-side OpenGL 4.1 context (core profile, or compatibility as some hosts
// give) with no window on screen: EGL surfaceless on Linux, a hidden window
// with WGL on Windows. It asks for a debug context and records every
// GL_DEBUG_TYPE_ERROR reported while it is current, so a test can fail on any
// GL error the plugin or the host caused. A driver that gives no debug context
// (Mesa's softpipe, some WGL drivers) still gets a plain 4.1 context; its
// errors are then read with glGetError after each plugin call and wherever the
// recorded errors are asked for.
//
// Several contexts may live in one process; they share nothing. A context is
// current on at most one thread at a time (MakeCurrent / ReleaseCurrent).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vadaz {

struct GLDebugMessage {
    unsigned int id = 0;
    std::string text;
};

// Core is what an FFGL 2 host gives; some hosts hand over a compatibility
// profile context of the same version instead.
enum class GLProfile { Core, Compatibility };

class GLContext {
public:
    GLContext();
    ~GLContext();  // Destroy()
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the context and makes it current on the calling thread. On
    // failure answers false and CreationError() holds one line saying why.
    bool Create(GLProfile profile = GLProfile::Core);
    // Uses the context a window toolkit made current on this thread instead of
    // making one: loads the GL entry points and records its debug errors. The
    // toolkit keeps owning it; Destroy (with it still current) only detaches.
    bool AdoptCurrent();
    // Releases the context (on the calling thread if it is current there).
    void Destroy();
    bool IsValid() const;
    const std::string& CreationError() const { return creationError; }

    // Binds / unbinds the context on the calling thread.
    bool MakeCurrent();
    void ReleaseCurrent();

    // GL_VERSION and GL_RENDERER of this context (must be current).
    std::string Version() const;
    std::string Renderer() const;

    // How GL errors are found: true through the driver's debug output, false
    // with glGetError (the driver refused a debug context).
    bool HasDebugOutput() const { return debugOutput; }
    // "debug output" or "glGetError after each plugin call (...)", for reports.
    std::string ErrorSource() const;
    // Without debug output: reads glGetError until it is clear and records what
    // it answered, naming where ("after plugin call", and the call's code when
    // one is given). Does nothing with debug output or while another context is
    // current on this thread.
    void PollErrors(const char* where, int code = -1) const;
    // PollErrors after a plugin call, on whichever of our contexts is current
    // on this thread.
    static void PollAfterPluginCall(unsigned int code);

    // Recorded GL_DEBUG_TYPE_ERROR messages (or glGetError answers), oldest first.
    std::vector<GLDebugMessage> Errors() const;
    std::size_t ErrorCount() const;
    // All recorded messages, one per line, "GL error <id>: <text>".
    std::string ErrorReport() const;
    void ClearErrors();

    // Called by the GL debug callback; public only for that callback.
    void RecordError(unsigned int id, const char* text, int length) const;

private:
    bool FinishCreate();
    bool DetachAdopted();

    struct Native;
    std::unique_ptr<Native> native;
    bool adopted = false;
    bool debugOutput = false;
    std::string creationError;
    mutable std::mutex errorMutex;  // the callback may run on whichever thread has us current
    // Filled by the debug callback or by polling glGetError, both of which a
    // reader of the errors may trigger.
    mutable std::vector<GLDebugMessage> errors;
};

}  // namespace vadaz
