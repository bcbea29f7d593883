// The process-wide list of candidate settings folders (the performance log's
// "perf_on" marker and "perf.log" live there).
#pragma once

#include <string>
#include <vector>

// Candidate folders in order of preference, each ending in the path separator.
// Built on first use and kept for the life of the process; an empty list is
// built again at the next use, so a folder variable that appears later is
// still found (the shell's Documents folder is asked only once). Nothing is
// checked for existence or created.
const std::vector<std::string>& SettingsFolders();
