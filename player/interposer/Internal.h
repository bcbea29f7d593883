// What the interposer's parts share; not for the host.
#pragma once

namespace vadaz::interposer {

// Whether this thread is inside a PluginCall now.
bool InsidePlugin();

}  // namespace vadaz::interposer
