// The tools take and print paths as UTF-8; the file system is asked through
// this, so a name outside the system's code page works on Windows too.
#pragma once

#include <filesystem>
#include <string>

namespace vadaz {

inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

}  // namespace vadaz
