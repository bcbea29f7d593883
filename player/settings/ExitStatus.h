// The exit statuses of every vadaz command: one definition, so `render`,
// `live`, `bench`, `info` and `validate` answer alike.
#pragma once

namespace vadaz {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;    // the plugin or GL failed (or a validator check did)
constexpr int kExitBadInput = 2;  // a bad command line, bad input, an unloadable plugin

}  // namespace vadaz
