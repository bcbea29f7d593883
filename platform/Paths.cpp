/*
 * Builds the ordered lists of places to look for settings and does the file work on narrow paths.
 * SettingsFolderCandidates picks the builder for the platform and hands it the process
 * environment, plus the shell's Documents folder on Windows. The builders only join strings and
 * never touch the disk, so a listed folder need not exist. On Windows, PathEntryExists and
 * OpenForAppend first convert through WidenPath and treat an empty result as failure.
 */
#include "platform/Paths.h"

#include "platform/Platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <sys/stat.h>
#endif

namespace platform {

std::vector<std::string> WindowsSettingsCandidates(const std::string& documents, EnvLookup env) {
    std::vector<std::string> folders;
    if (!documents.empty()) folders.push_back(documents + "\\ZirED\\");
    if (!env) return folders;
    for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
        if (const char* value = env(name)) folders.push_back(std::string(value) + "\\Documents\\ZirED\\");
    }
    return folders;
}

std::vector<std::string> LinuxSettingsCandidates(EnvLookup env) {
    std::vector<std::string> folders;
    if (!env) return folders;
    auto present = [](const char* value) { return value && value[0] != '\0'; };
    const char* documents = env("XDG_DOCUMENTS_DIR");
    const char* home = env("HOME");
    // With only HOME=/home/a the list is /home/a/Documents/ZirED/, /home/a/ZirED/; adding
    // XDG_DOCUMENTS_DIR=/d turns the first into /d/ZirED/ and leaves the second.
    if (present(documents)) {
        folders.push_back(std::string(documents) + "/ZirED/");
    } else if (present(home)) {
        folders.push_back(std::string(home) + "/Documents/ZirED/");
    }
    if (present(home)) folders.push_back(std::string(home) + "/ZirED/");
    return folders;
}

std::vector<std::string> SettingsFolderCandidates() {
#if defined(_WIN32)
    return WindowsSettingsCandidates(ShellDocumentsFolder(), &GetEnv);
#else
    return LinuxSettingsCandidates(&GetEnv);
#endif
}

#if defined(_WIN32)

namespace {

// SHGetFolderPathW(hwnd, csidl, token, flags, path)
using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int kPersonalFolder = 5;  // CSIDL_PERSONAL: the user's Documents

std::string AskShellForDocuments() {
    HMODULE shell = LoadLibraryA("shell32.dll");
    if (!shell) return {};
    auto getFolderPath =
        reinterpret_cast<GetFolderPathFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    if (!getFolderPath) return {};
    wchar_t path[MAX_PATH] = {};
    if (FAILED(getFolderPath(nullptr, kPersonalFolder, nullptr, 0, path))) return {};
    // The library stays loaded: the process may ask the shell again elsewhere,
    // and unloading it from inside a host buys nothing.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // A source length of -1 makes the count include the terminating NUL, so 1 means an empty path
    // and 0 a failed conversion.
    if (bytes <= 1) return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, &utf8[0], bytes, nullptr, nullptr) != bytes) return {};
    utf8.resize(static_cast<size_t>(bytes - 1));  // drop the terminating NUL
    return utf8;
}

}  // namespace

const std::string& ShellDocumentsFolder() {
    // The static keeps whatever the first call got, so a failed query stays empty for the rest of
    // the process.
    static const std::string documents = AskShellForDocuments();
    return documents;
}

std::wstring WidenPath(const std::string& narrow) {
    if (narrow.empty()) return {};
    const int length = static_cast<int>(narrow.size());
    // The order matters: strict UTF-8 rejects malformed bytes, such as a lone 0xE9 at the end of a
    // name, and only then does the ANSI code page get its turn. The explicit length keeps a NUL
    // out of the count, so the string needs no trimming.
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int chars = MultiByteToWideChar(codePage, flags, narrow.data(), length, nullptr, 0);
        if (chars <= 0) continue;
        std::wstring wide(static_cast<size_t>(chars), L'\0');
        if (MultiByteToWideChar(codePage, flags, narrow.data(), length, &wide[0], chars) == chars) return wide;
    }
    return {};
}

bool PathEntryExists(const std::string& path) {
    const std::wstring wide = WidenPath(path);
    if (wide.empty()) return false;
    struct _stat64 status;
    return _wstat64(wide.c_str(), &status) == 0;
}

std::FILE* OpenForAppend(const std::string& path) {
    const std::wstring wide = WidenPath(path);
    if (wide.empty()) return nullptr;
    return _wfopen(wide.c_str(), L"ab");
}

#else

const std::string& ShellDocumentsFolder() {
    static const std::string none;
    return none;
}

bool PathEntryExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::FILE* OpenForAppend(const std::string& path) {
    if (path.empty()) return nullptr;
    return std::fopen(path.c_str(), "ab");
}

#endif

}  // namespace platform
