/*
 * Takes one plugin through a host's life by passing each step on to the library wrapper, the GL
 * context, the input texture and the host framebuffer. The library and a context come first, then
 * an instance, then clock and frames. The steps share one error text: a failing step overwrites it
 * and a later success does not clear it.
 */
#include "player/session/HostSession.h"

#include <cmath>

#include "VadazVersion.h"

namespace vadaz {

HostSession::~HostSession() { Close(); }

bool HostSession::Load(const std::string& path) {
    if (host.Load(path.empty() ? PluginLibrary::DefaultPluginPath() : path)) return true;
    error = host.LoadError();
    return false;
}

bool HostSession::StartGL() {
    // A context that is already valid counts as success, so a repeated call does not create a
    // second one.
    if (context.IsValid() || context.Create()) return true;
    error = context.CreationError();
    return false;
}

bool HostSession::AdoptGL() {
    if (context.IsValid() || context.AdoptCurrent()) return true;
    error = context.CreationError();
    return false;
}

bool HostSession::CreateInstance(int newWidth, int newHeight, const char* hostName) {
    DestroyInstance();
    instance = host.CreateInstance(newWidth, newHeight);
    if (instance == nullptr) {
        error = "the plugin could not create an instance (code 18)";
        return false;
    }
    host.SetHostInfo(instance, hostName, VADAZ_VERSION);
    width = newWidth;
    height = newHeight;
    // With no picture given the texture starts as zeroed storage, so a frame processed before the
    // first upload sees transparent black.
    if (!input.Create(width, height, nullptr) || !output.Create(width, height)) {
        error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                " input texture or host framebuffer";
        return false;
    }
    return true;
}

bool HostSession::DestroyInstance() {
    input.Release();
    output.Release();
    if (instance == nullptr) return true;
    const bool destroyed = host.DestroyInstance(instance);
    // Cleared whatever the plugin answered, so a failed destruction is not tried again and the
    // next call answers true.
    instance = nullptr;
    if (!destroyed) error = "instance destruction failed (code 19)";
    return destroyed;
}

bool HostSession::Close() {
    if (context.IsValid()) DestroyInstance();
    // Read after the instance has gone, so that errors raised by its destruction count too.
    const bool clean = context.ErrorCount() == 0;
    // The library goes while its context is still current: its unload may free GL objects.
    host.Unload();
    context.Destroy();
    return clean;
}

void HostSession::SetClock(double seconds, float bpm) {
    // For example, 3 s at 120 bpm is 6 beats or 1.5 bars, which gives a bar phase of 0.5.
    const double beats = seconds * bpm / 60.0;
    SetClock(seconds, bpm, static_cast<float>(std::fmod(beats / 4.0, 1.0)));
}

void HostSession::SetClock(double seconds, float bpm, float barPhase) {
    host.SetTime(instance, seconds);
    host.SetBeat(instance, bpm, barPhase);
}

bool HostSession::ProcessFrame(const std::uint8_t* picture) {
    if (picture != nullptr) input.Upload(picture);
    output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
    if (host.ProcessFrame(instance, &input, output) == FF_SUCCESS) return true;
    error = "the plugin failed a frame (code 17)";
    return false;
}

const std::vector<std::uint8_t>& HostSession::ReadBack() {
    pixels = output.ReadRGBA8();
    return pixels;
}

std::string HostSession::TakeGLErrors() {
    if (context.ErrorCount() == 0) return std::string();
    std::string report = context.ErrorReport();
    context.ClearErrors();
    return report;
}

}  // namespace vadaz
