// The plugin's identity and factory, registered once when the library loads.
#pragma once

#include <string>

#include "host/CFFGLPlugin.h"

struct PluginIdentity {
    const char* id;
    const char* name;
    const char* description;
    const char* about;
    FFUInt32 majorVersion;
    FFUInt32 minorVersion;
};

// Allocates one instance into *instance and answers FF_SUCCESS, or FF_FAIL.
using PluginFactory = FFResult (*)(CFFGLPlugin** instance);

struct PluginRegistration {
    PluginInfoStruct info{};
    PluginExtendedInfoStruct extendedInfo{};
    std::string description;  // owned copies the extended info points into
    std::string about;
    PluginFactory factory = nullptr;
};

// Builds the process-wide registration; called from the effect's load-time
// initialiser. Answers true so it can initialise a static.
bool RegisterPlugin(const PluginIdentity& identity, PluginFactory factory);

// The registration, or null when nothing registered.
const PluginRegistration* GetRegistration();
