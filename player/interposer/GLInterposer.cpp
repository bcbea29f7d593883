#include "player/interposer/GLInterposer.h"

#include "player/interposer/Internal.h"

namespace vadaz::interposer {

namespace {

thread_local int pluginDepth = 0;

}  // namespace

std::atomic<bool> counting{false};
std::atomic<bool> faulting{false};

PluginCall::PluginCall() { ++pluginDepth; }
PluginCall::~PluginCall() { --pluginDepth; }

bool InsidePlugin() { return pluginDepth > 0; }

State& S() {
    static State* state = new State();  // outlives every static destructor that may still call GL
    return *state;
}

}  // namespace vadaz::interposer
