/*
 * Hands out a reference to one static list, refilled in place while it is empty.
 */
#include "diagnostics/SettingsFolders.h"

#include "platform/Paths.h"

const std::vector<std::string>& SettingsFolders() {
    static std::vector<std::string> folders = platform::SettingsFolderCandidates();
    if (folders.empty()) folders = platform::SettingsFolderCandidates();
    return folders;
}
