/*
 * Creates a windowless OpenGL 4.1 context, or adopts a toolkit's, and gathers the GL errors that
 * occur in it. Each platform supplies its own Native, Create, Destroy and binding code; both
 * versions of Create end in FinishCreate, which binds the context, loads the entry points and then
 * tries the debug callback. Errors arrive through that callback or through glGetError polling,
 * never both, and meet in RecordError under errorMutex. The thread-local currentOnThread lets the
 * static poll find the right context, so each bind and unbind here has to keep it in step with the
 * driver.
 */
#include "player/session/GLContext.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif

namespace vadaz {

namespace {

// Runs inside the GL call that raised the message, because the output is synchronous. userParam is
// the owner given to InstallDebugCallback, so that object has to outlive the callback's
// registration.
void GLAPIENTRY OnDebugMessage(GLenum /*source*/, GLenum type, GLuint id, GLenum /*severity*/, GLsizei length,
                               const GLchar* message, const void* userParam) {
    // InstallDebugCallback enables messages of all types, so performance notes and other chatter
    // are dropped here.
    if (type != GL_DEBUG_TYPE_ERROR || userParam == nullptr) return;
    static_cast<GLContext*>(const_cast<void*>(userParam))->RecordError(id, message, length);
}

// GLEW's entry points are process-wide. Load them once, under a lock, so that
// contexts created on two threads at once do not race on them.
bool LoadGLEntryPoints(std::string& error) {
    // The caller needs a current context, since glewInit queries it. Only success is remembered:
    // after a failure the next context tries again.
    static std::mutex mutex;
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return true;
    // Makes GLEW fetch entry points even where the driver's extension list does not name them.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
#if defined(_WIN32)
    const bool ok = result == GLEW_OK;
#else
    // Debian's GLEW looks for a GLX display; under EGL it reports that it found
    // none although every GL entry point was loaded.
    const bool ok = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    if (!ok) {
        error = "glewInit failed: " + std::string(reinterpret_cast<const char*>(glewGetErrorString(result)));
        return false;
    }
    loaded = true;
    return true;
}

// Turns on synchronous debug output for the current context and routes it to
// us, where the context is a debug context; answers whether it is. A plain
// context may report nothing through the callback, so its errors are read with
// glGetError instead (and not both ways, which would count each twice).
bool InstallDebugCallback(GLContext* owner) {
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    // Debug output became core in GL 4.3, so a 4.1 context has this entry point only if the driver
    // offers it as an extension; the pointer has to be tested before the call.
    if ((flags & GL_CONTEXT_FLAG_DEBUG_BIT) == 0 || glDebugMessageCallback == nullptr) return false;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output reports an error on the calling thread before the faulty call returns, so
    // the error is already recorded when the host next looks.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(OnDebugMessage, owner);
    return true;
}

// Which of our contexts is current on this thread, for the error polls made
// after plugin calls.
thread_local const GLContext* currentOnThread = nullptr;

// An unlisted code gets a general name; its number is not lost, as PollErrors also passes it on as
// the message id.
const char* ErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        default: return "GL error";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Platform part
// ---------------------------------------------------------------------------

#if defined(_WIN32)

namespace {

// Keys and bits of the WGL context creation extensions, spelled out because windows.h does not
// define them. The core profile bit and the debug bit are both 1 but belong to different keys, so
// they never mix.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextFlags = 0x2094;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
constexpr int kWglContextCompatibilityProfileBit = 0x0002;
constexpr int kWglContextDebugBit = 0x0001;

using CreateContextAttribsFunc = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const char kWindowClassName[] = "VadazPlayerHiddenWindow";

// The static initialiser runs once even if two threads arrive together, and its answer, failure
// included, holds for the rest of the process. A class that already exists counts as success.
bool RegisterWindowClass() {
    static bool registered = [] {
        WNDCLASSA windowClass = {};
        // CS_OWNDC gives each window a device context of its own, so the one fetched in Create
        // stays valid with its pixel format until Destroy.
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClassName;
        return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Windows lets a window's pixel format be set only once, so this runs once on each new window.
// ChoosePixelFormat answers the nearest match, or 0 when there is none.
bool SetBasicPixelFormat(HDC dc) {
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cDepthBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    const int chosen = ChoosePixelFormat(dc, &format);
    return chosen != 0 && SetPixelFormat(dc, chosen, &format) != FALSE;
}

}  // namespace

// Null members show how far Create got, which lets Destroy clean up after a failure at any step.
struct GLContext::Native {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

// Goes from window to device context to a temporary legacy context, and through that to the real
// one. Failures after Native exists call Destroy, which leaves creationError alone, so the reason
// survives the clean-up.
bool GLContext::Create(GLProfile profile) {
    Destroy();
    creationError.clear();
    if (!RegisterWindowClass()) {
        creationError = "cannot register the hidden window class";
        return false;
    }
    native = std::make_unique<Native>();
    native->window = CreateWindowExA(0, kWindowClassName, "vadaz", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
    if (native->window == nullptr) {
        creationError = "cannot create the hidden window";
        Destroy();
        return false;
    }
    native->dc = GetDC(native->window);
    if (native->dc == nullptr || !SetBasicPixelFormat(native->dc)) {
        creationError = "cannot set a pixel format on the hidden window";
        Destroy();
        return false;
    }
    // wglCreateContextAttribsARB is only reachable through a legacy context.
    HGLRC legacy = wglCreateContext(native->dc);
    // Two failures meet here: no legacy context at all, or one that would not become current and
    // still has to be deleted.
    if (legacy == nullptr || !wglMakeCurrent(native->dc, legacy)) {
        if (legacy != nullptr) wglDeleteContext(legacy);
        creationError = "cannot create a temporary WGL context";
        Destroy();
        return false;
    }
    // Null when the driver lacks the extension; context then stays null too and the shared failure
    // branch below reports it.
    auto createContextAttribs = reinterpret_cast<CreateContextAttribsFunc>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    const int profileBit = profile == GLProfile::Core ? kWglContextCoreProfileBit : kWglContextCompatibilityProfileBit;
    // Key and value pairs ended by a 0 key: version 4.1, the profile, then the debug flag.
    const int attributes[] = {
        kWglContextMajorVersion, 4, kWglContextMinorVersion, 1, kWglContextProfileMask, profileBit, kWglContextFlags,
        kWglContextDebugBit,     0};
    HGLRC context = createContextAttribs != nullptr ? createContextAttribs(native->dc, nullptr, attributes) : nullptr;
    if (context == nullptr && createContextAttribs != nullptr) {
        // A driver that refuses the debug flag still gives the plain context.
        const int plain[] = {
            kWglContextMajorVersion, 4, kWglContextMinorVersion, 1, kWglContextProfileMask, profileBit, 0};
        context = createContextAttribs(native->dc, nullptr, plain);
    }
    // The legacy context has done its work once the real one has been tried. It is unbound before
    // it is deleted, and FinishCreate binds the new one.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (context == nullptr) {
        creationError = std::string("cannot create an OpenGL 4.1 ") +
                        (profile == GLProfile::Core ? "core" : "compatibility") +
                        " context (wglCreateContextAttribsARB)";
        Destroy();
        return false;
    }
    native->context = context;
    return FinishCreate();
}

// Undoes Create in reverse: context, device context, window. A second call finds native empty and
// does nothing. Windows destroys a window only from the thread that created it, so call this on
// the thread that ran Create.
void GLContext::Destroy() {
    if (currentOnThread == this) currentOnThread = nullptr;
    // An adopted context has no Native, because AdoptCurrent calls Destroy before it adopts, so
    // detaching is all there is to do.
    if (DetachAdopted()) return;
    if (!native) return;
    if (native->context != nullptr) {
        if (wglGetCurrentContext() == native->context) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(native->context);
    }
    if (native->dc != nullptr) ReleaseDC(native->window, native->dc);
    if (native->window != nullptr) DestroyWindow(native->window);
    native.reset();
}

bool GLContext::IsValid() const { return adopted || (native && native->context != nullptr); }

// currentOnThread changes only after the driver has accepted the switch; after a failure it still
// names the context noted before.
bool GLContext::MakeCurrent() {
    if (adopted) return true;  // the toolkit keeps its context current
    if (!IsValid() || wglMakeCurrent(native->dc, native->context) == FALSE) return false;
    currentOnThread = this;
    return true;
}

// Unbinds only if ours is the context current here, so a late call cannot take away another
// context bound since. An adopted one stays bound and keeps being polled.
void GLContext::ReleaseCurrent() {
    if (adopted) return;
    if (IsValid() && wglGetCurrentContext() == native->context) wglMakeCurrent(nullptr, nullptr);
    if (currentOnThread == this) currentOnThread = nullptr;
}

#else  // EGL, surfaceless

namespace {

// The surfaceless display is one per process; it stays initialised while any
// context uses it.
struct DisplayUsers {
    // Guards both fields below, so that starting or terminating the display cannot overlap with
    // another thread's count.
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    int users = 0;
};

// Keeps Mesa's driver mapped after eglTerminate unloads it, so a leak report
// from inside the driver names its module instead of "<unknown module>" and
// the sanitizer runs can tell the driver's own allocations from ours.
int PinDriver(struct dl_phdr_info* info, size_t, void*) {
    // RTLD_NOLOAD matches only a module that is already mapped, so this adds the no-unload mark
    // and loads nothing new.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // A non-zero answer would end dl_iterate_phdr's walk; 0 goes on to the next module.
    return 0;
}

// Built on first use, which the language makes safe between threads, and shared by every context
// in the process.
DisplayUsers& Displays() {
    static DisplayUsers displays;
    return displays;
}

// Counts one user per successful call, to be matched by one ReleaseDisplay. A failure leaves the
// count as it was, so the caller must not release after it.
EGLDisplay AcquireDisplay(std::string& error) {
    DisplayUsers& displays = Displays();
    std::lock_guard<std::mutex> lock(displays.mutex);
    if (displays.users == 0) {
        EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY) {
            error = "no surfaceless EGL display (is libegl-mesa0 installed?)";
            return EGL_NO_DISPLAY;
        }
        if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
            error = "eglInitialize failed on the surfaceless display";
            return EGL_NO_DISPLAY;
        }
        displays.display = display;
        // Has to follow eglInitialize, which is what loads the driver; before it there may be no
        // module to pin.
        dl_iterate_phdr(PinDriver, nullptr);
    }
    ++displays.users;
    return displays.display;
}

// The last user terminates the display. With two contexts the count goes 2, 1, 0, and only the
// second release calls eglTerminate; the next acquire then initialises it again.
void ReleaseDisplay() {
    DisplayUsers& displays = Displays();
    std::lock_guard<std::mutex> lock(displays.mutex);
    if (displays.users == 0) return;
    if (--displays.users == 0) {
        eglTerminate(displays.display);
        displays.display = EGL_NO_DISPLAY;
    }
}

}  // namespace

// The display is set only while this object holds a count on it, so Destroy can tell from it
// whether a release is due.
struct GLContext::Native {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// Acquires the shared display, then tries a debug context and after that a plain one. Once the
// display is held, failures go through Destroy, which gives the count back and keeps
// creationError.
bool GLContext::Create(GLProfile profile) {
    Destroy();
    creationError.clear();
    native = std::make_unique<Native>();
    native->display = AcquireDisplay(creationError);
    if (native->display == EGL_NO_DISPLAY) {
        native.reset();
        return false;
    }
    // EGL starts each thread on OpenGL ES, so without this call eglCreateContext would not make a
    // desktop GL context.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        creationError = "eglBindAPI(EGL_OPENGL_API) failed";
        Destroy();
        return false;
    }
    const EGLint profileBit =
        profile == GLProfile::Core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
    // The debug pair comes last, at indices 6 and 7, so the retry below can cut it off by writing
    // EGL_NONE at index 6; version 4.1 and the profile at indices 0 to 5 stay.
    EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                           4,
                           EGL_CONTEXT_MINOR_VERSION,
                           1,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           profileBit,
                           EGL_CONTEXT_OPENGL_DEBUG,
                           EGL_TRUE,
                           EGL_NONE};
    // There is no window or pbuffer to match, so the context is made without a config.
    native->context = eglCreateContext(native->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (native->context == EGL_NO_CONTEXT) {
        // Some drivers (softpipe) give no debug context: the plain one will do,
        // its errors read with glGetError.
        attributes[6] = EGL_NONE;
        native->context = eglCreateContext(native->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    }
    if (native->context == EGL_NO_CONTEXT) {
        char hex[16];
        // Read before Destroy, whose own EGL calls would replace the error code. Eight hex digits
        // and the terminator fit easily in 16 characters.
        std::snprintf(hex, sizeof(hex), "%X", static_cast<unsigned>(eglGetError()));
        creationError = std::string("cannot create an OpenGL 4.1 ") +
                        (profile == GLProfile::Core ? "core" : "compatibility") + " context (EGL error 0x" + hex + ")";
        Destroy();
        return false;
    }
    return FinishCreate();
}

// The context goes before the display count, because the last ReleaseDisplay terminates the
// display that the context belongs to.
void GLContext::Destroy() {
    if (currentOnThread == this) currentOnThread = nullptr;
    if (DetachAdopted()) return;
    if (!native) return;
    if (native->context != EGL_NO_CONTEXT) {
        // EGL only marks a context for deletion while it is current, so it is unbound first if
        // this thread has it.
        if (eglGetCurrentContext() == native->context) {
            eglMakeCurrent(native->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(native->display, native->context);
    }
    if (native->display != EGL_NO_DISPLAY) ReleaseDisplay();
    native.reset();
}

bool GLContext::IsValid() const { return adopted || (native && native->context != EGL_NO_CONTEXT); }

// Binds with no draw or read surface, so there is no default framebuffer and drawing needs a
// framebuffer object.
bool GLContext::MakeCurrent() {
    if (adopted) return true;  // the toolkit keeps its context current
    if (!IsValid() || eglMakeCurrent(native->display, EGL_NO_SURFACE, EGL_NO_SURFACE, native->context) != EGL_TRUE)
        return false;
    currentOnThread = this;
    return true;
}

// Leaves the thread's binding alone when another context is current, and forgets this one only if
// it was the one noted.
void GLContext::ReleaseCurrent() {
    if (adopted) return;
    if (IsValid() && eglGetCurrentContext() == native->context) {
        eglMakeCurrent(native->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (currentOnThread == this) currentOnThread = nullptr;
}

#endif

// ---------------------------------------------------------------------------
// Shared part
// ---------------------------------------------------------------------------

GLContext::GLContext() = default;

GLContext::~GLContext() { Destroy(); }

// The last steps of Create on every platform.
bool GLContext::FinishCreate() {
    // The order matters: glewInit needs a current context, and InstallDebugCallback uses entry
    // points that GLEW loads.
    if (!MakeCurrent()) {
        creationError = "cannot make the OpenGL context current";
        Destroy();
        return false;
    }
    if (!LoadGLEntryPoints(creationError)) {
        Destroy();
        return false;
    }
    // The driver keeps this object's address from here on, which is one reason the class cannot be
    // copied.
    debugOutput = InstallDebugCallback(this);
    return true;
}

// An adopted context outlives us: only stop its callback reaching this object.
bool GLContext::DetachAdopted() {
    // Answers true when there was an adopted context, telling Destroy to stop there. The flag is
    // cleared, so a repeated Destroy falls through to the empty native.
    if (!adopted) return false;
    // This acts on whichever context is current, so the adopted one must still be current here.
    if (debugOutput) glDebugMessageCallback(nullptr, nullptr);
    adopted = false;
    debugOutput = false;
    return true;
}

// First lets go of anything held before, then checks the current context. adopted is set only
// after the checks pass, so a failure leaves the object invalid with the reason in creationError.
bool GLContext::AdoptCurrent() {
    Destroy();
    creationError.clear();
    if (!LoadGLEntryPoints(creationError)) return false;
    // glGetString answers null when no context is current on this thread.
    if (glGetString(GL_VERSION) == nullptr) {
        creationError = "no OpenGL context is current to adopt";
        return false;
    }
    adopted = true;
#if !defined(_WIN32)
    // The toolkit unloads Mesa's driver when it closes its display: keep it
    // mapped, as for our own contexts, so leak checks can still see its memory.
    dl_iterate_phdr(PinDriver, nullptr);
#endif
    debugOutput = InstallDebugCallback(this);
    currentOnThread = this;
    return true;
}

// Empty when GL gives no string, which also keeps a null pointer out of std::string.
std::string GLContext::Version() const {
    const GLubyte* text = glGetString(GL_VERSION);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

std::string GLContext::Renderer() const {
    const GLubyte* text = glGetString(GL_RENDERER);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

std::string GLContext::ErrorSource() const {
    return debugOutput ? "debug output" : "glGetError after each plugin call (the driver gave no debug context)";
}

void GLContext::PollErrors(const char* where, int code) const {
    // glGetError reads the thread's current context, so polling while another one is bound would
    // record its errors under this object.
    if (debugOutput || currentOnThread != this) return;
    // A lost context may answer the same error for ever: a few reads are enough.
    for (int i = 0; i < 8; ++i) {
        const GLenum error = glGetError();
        // Each read returns one error flag and clears it, and several may be set, hence the loop
        // until GL_NO_ERROR.
        if (error == GL_NO_ERROR) break;
        std::string text = std::string(ErrorName(error)) + " (glGetError " + where;
        // With where "after plugin call" and code 7 the text becomes "GL_INVALID_VALUE (glGetError
        // after plugin call 7)"; a negative code leaves the number out.
        if (code >= 0) text += " " + std::to_string(code);
        text += ")";
        RecordError(error, text.c_str(), static_cast<int>(text.size()));
    }
}

// Does nothing on a thread where none of our contexts has been noted as current.
void GLContext::PollAfterPluginCall(unsigned int code) {
    if (currentOnThread != nullptr) currentOnThread->PollErrors("after plugin call", static_cast<int>(code));
}

// Const because const readers reach it through PollErrors; errors and its mutex are mutable for
// that. It takes the lock itself, so no caller may already hold errorMutex.
void GLContext::RecordError(unsigned int id, const char* text, int length) const {
    GLDebugMessage message;
    message.id = id;
    // A negative length means the text ends at its terminator; otherwise exactly length characters
    // are copied.
    if (text != nullptr) message.text = length >= 0 ? std::string(text, static_cast<std::size_t>(length)) : text;
    // Drivers may end a message with a newline or count its terminator, either of which would
    // break the one-line report.
    while (!message.text.empty() && (message.text.back() == '\n' || message.text.back() == '\0')) {
        message.text.pop_back();
    }
    std::lock_guard<std::mutex> lock(errorMutex);
    errors.push_back(std::move(message));
}

// Polls before locking, since RecordError takes the same non-recursive mutex and would deadlock
// otherwise; the other readers keep this order. Returns a copy, which later errors do not change.
std::vector<GLDebugMessage> GLContext::Errors() const {
    PollErrors("when the host checked");
    std::lock_guard<std::mutex> lock(errorMutex);
    return errors;
}

std::size_t GLContext::ErrorCount() const {
    PollErrors("when the host checked");
    std::lock_guard<std::mutex> lock(errorMutex);
    return errors.size();
}

// Empty when nothing was recorded.
std::string GLContext::ErrorReport() const {
    PollErrors("when the host checked");
    std::lock_guard<std::mutex> lock(errorMutex);
    std::string report;
    for (const GLDebugMessage& message : errors) {
        report += "GL error " + std::to_string(message.id) + ": " + message.text + "\n";
    }
    return report;
}

void GLContext::ClearErrors() {
    // What the driver still holds is cleared too, as a debug context's
    // messages are gone once reported.
    PollErrors("when the host cleared");
    std::lock_guard<std::mutex> lock(errorMutex);
    // Clearing without the poll above would let an old error turn up at the next poll as if it
    // were new.
    errors.clear();
}

}  // namespace vadaz
