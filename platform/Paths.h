// Where the plugin looks for its settings folder, and the narrow-path file
// operations the diagnostics use. Windows paths are narrow strings in UTF-8 or
// the ANSI code page and are widened before they reach the file system; Linux
// paths are passed through as bytes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Environment lookup: null when the variable is not defined.
using EnvLookup = const char* (*)(const char* name);

// Candidate settings folders for Windows, in order, each ending in a
// backslash: the shell's Documents folder (skipped when empty) + "\ZirED\",
// then "OneDrive", "USERPROFILE" and "PUBLIC" + "\Documents\ZirED\" for each
// of those variables that exists. Pure string work, so it can be checked on
// any platform.
std::vector<std::string> WindowsSettingsCandidates(const std::string& documents, EnvLookup env);

// Candidate settings folders for Linux, in order, each ending in '/':
// $XDG_DOCUMENTS_DIR/ZirED/ when set, else $HOME/Documents/ZirED/; then
// $HOME/ZirED/. A variable that is missing or empty drops its candidate (an
// empty XDG variable means "unset" by that convention, and an empty HOME would
// otherwise point at the file-system root).
std::vector<std::string> LinuxSettingsCandidates(EnvLookup env);

// The candidates of the platform we run on, from the process environment.
std::vector<std::string> SettingsFolderCandidates();

// The user's Documents folder as the Windows shell reports it, in UTF-8; empty
// when it cannot be found and always empty elsewhere. The shell is asked once
// per process: shell32.dll is loaded at run time so the plugin does not import it.
const std::string& ShellDocumentsFolder();

#if defined(_WIN32)
// Narrow path to UTF-16: strict UTF-8 first, the ANSI code page when that
// fails; empty stays empty (and so does text neither conversion accepts).
std::wstring WidenPath(const std::string& narrow);
#endif

// True when the file-system entry at the path exists (a successful status
// query; its type does not matter).
bool PathEntryExists(const std::string& path);

// Opens the file for appending without text translation ("ab"); null on failure.
std::FILE* OpenForAppend(const std::string& path);

}  // namespace platform
