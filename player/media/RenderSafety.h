// What keeps a render from costing the user a file: the input, the output
// and the contact sheet must be different files; everything is written under
// a hidden temporary name first and renamed into place only when complete;
// an interrupt (Ctrl-C, kill, a closed terminal) still removes the
// temporaries before the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vadaz {

// ".name.vadaz-<pid>.part" beside path: the same folder, so the final rename
// stays on one file system, and hidden while it grows.
std::string TempNameFor(const std::string& path);

// Writes size bytes to path (replacing it); on failure nothing stays and error
// names shownAs, the file the user asked for (path may be its temporary).
bool WriteFileBytes(const std::string& path, const std::string& shownAs, const std::uint8_t* data, std::size_t size,
                    std::string& error);

// Files by what they are to the render ("the input", "the output", ...).
struct RoleFiles {
    std::string role;
    std::vector<std::string> paths;
};

// False with one line in error when a file appears under two roles. Paths
// are compared as the files they reach: symbolic links, "..", and (on POSIX)
// hard links lead to the same file.
bool CheckDistinctFiles(const std::vector<RoleFiles>& files, std::string& error);

// A file written under its temporary name, renamed into place by Commit and
// removed when dropped uncommitted.
class StagedFile {
public:
    explicit StagedFile(std::string finalPath);
    ~StagedFile();  // Discard() unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& TempPath() const { return temp; }
    const std::string& FinalPath() const { return final; }
    // Renames into place; on failure the temporary goes and error names the
    // final file only.
    bool Commit(std::string& error);
    void Discard();
    // Commit replaced a file that was there before.
    bool Replaced() const { return replaced; }

private:
    std::string final;
    std::string temp;
    bool committed = false;
    bool replaced = false;
};

// Catches SIGINT, SIGTERM and SIGHUP while it lives, so the render can stop
// at its next check, clean up and end with the same signal. A second signal
// ends the process at once.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();  // the earlier handlers back
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The signal caught, or 0.
    int Caught() const;
    // Ends the process with the caught signal, as if never caught.
    [[noreturn]] void Reraise() const;
};

}  // namespace vadaz
