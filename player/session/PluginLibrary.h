// Loads an FFGL plugin library by path and resolves its two exports.
#pragma once

#include <string>

#include "host/FFGL.h"

namespace vadaz {

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();  // Unload()
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library and resolves plugMain (required) and SetLogCallback
    // (optional to a host, but reported missing). On failure answers false and
    // Error() holds one line saying why; nothing stays loaded.
    bool Load(const std::string& path);
    void Unload();

    bool IsLoaded() const { return handle != nullptr; }
    const std::string& Path() const { return path; }
    const std::string& Error() const { return error; }

    FFPlugMainFunc PlugMain() const { return plugMain; }
    FFSetLogCallbackFunc SetLogCallback() const { return setLogCallback; }

    // The library that sits next to the running executable:
    // Deda_VadazAvavir.so / Deda_VadazAvavir.dll.
    static std::string DefaultPluginPath();

private:
    void* handle = nullptr;
    FFPlugMainFunc plugMain = nullptr;
    FFSetLogCallbackFunc setLogCallback = nullptr;
    std::string path;
    std::string error;
};

}  // namespace vadaz
