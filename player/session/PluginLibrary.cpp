/*
 * Wraps the Windows and POSIX loader calls in one set of helper functions, so the class code below
 * is the same on both platforms. Loading drops whatever was loaded before, opens the library,
 * attaches the interposer and then looks up the exports. A failure leaves its reason in the error
 * text and no handle behind. The default plugin path is built from the folder of the running
 * executable, not from the working directory.
 */
#include "player/session/PluginLibrary.h"

#include "player/interposer/GLInterposer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace vadaz {

namespace {

#if defined(_WIN32)
const char kPluginFileName[] = "Deda_VadazAvavir.dll";

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string ExecutableDirectory() {
    char buffer[MAX_PATH] = {};
    // A path too long for the buffer is cut and answered with the buffer's size, so a length of
    // MAX_PATH counts as failure and gives ".".
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string path(buffer, length);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

const char kSeparator[] = "\\";
#else
const char kPluginFileName[] = "Deda_VadazAvavir.so";

// dlerror() text can run over several lines; a host reports one.
std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "unknown error";
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than in the
    // middle of a later plugin call. RTLD_LOCAL keeps the plugin's symbols from resolving those of
    // libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = "cannot load " + path + ": " + OneLine(dlerror());
    return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }

std::string ExecutableDirectory() {
    char buffer[PATH_MAX] = {};
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

const char kSeparator[] = "/";
#endif

}  // namespace

PluginLibrary::~PluginLibrary() { Unload(); }

bool PluginLibrary::Load(const std::string& libraryPath) {
    Unload();
    error.clear();
    path = libraryPath;
    if (libraryPath.empty()) {
        error = "no plugin path given";
        return false;
    }
    handle = OpenLibrary(libraryPath, error);
    if (handle == nullptr) return false;
    // Before the plugin's first call, so the host stands between it and the driver from there on.
    interposer::AttachToPlugin(handle);
    plugMain = reinterpret_cast<FFPlugMainFunc>(FindSymbol(handle, "plugMain"));
    setLogCallback = reinterpret_cast<FFSetLogCallbackFunc>(FindSymbol(handle, "SetLogCallback"));
    // Either export missing fails the load; when both are, the message names plugMain.
    if (plugMain == nullptr || setLogCallback == nullptr) {
        error = libraryPath + " does not export " + (plugMain == nullptr ? "plugMain" : "SetLogCallback");
        Unload();
        return false;
    }
    return true;
}

// Can be called repeatedly, since a null handle is skipped. The function pointers are cleared
// because they point into the closed library. Path and error stay, which lets Load set its message
// before calling this.
void PluginLibrary::Unload() {
    if (handle != nullptr) CloseLibrary(handle);
    handle = nullptr;
    plugMain = nullptr;
    setLogCallback = nullptr;
}

std::string PluginLibrary::DefaultPluginPath() { return ExecutableDirectory() + kSeparator + kPluginFileName; }

}  // namespace vadaz
