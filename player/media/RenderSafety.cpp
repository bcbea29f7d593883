/*
 * Guards the files around a render. CheckDistinctFiles reduces each path to a FileKey and refuses
 * when two roles share one. StagedFile derives a temporary name, Commit renames it to the final
 * name, and the destructor removes the temporary if that did not happen. The handler behind
 * InterruptGuard stores the signal in caughtSignal, so the render can poll Caught, clean up and
 * end through Reraise. That flag and the table of earlier handlers are shared by the process, so
 * two guards must not overlap.
 */
#include "player/media/RenderSafety.h"
#include "player/media/FilePath.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define VADAZ_GETPID _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#define VADAZ_GETPID getpid
#endif

namespace vadaz {

namespace {

// One key per file: the device and inode where the file exists (hard links
// included), else the path with links and dots resolved.
std::string FileKey(const std::string& path) {
#if !defined(_WIN32)
    struct stat status = {};
    // stat follows symbolic links, so a link and its target get the same key.
    if (stat(path.c_str(), &status) == 0) {
        return "i:" + std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(status.st_ino));
    }
#endif
    std::error_code failed;
    // weakly_canonical accepts a path whose last parts do not exist yet, as with an output still
    // to be written.
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, failed), failed);
    return "p:" + (failed ? path : resolved.lexically_normal().string());
}

// A handler may write this type safely; cleanup has to wait for normal code.
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void CatchInterrupt(int signal) {
    caughtSignal = signal;
    std::signal(signal, SIG_DFL);  // a second one ends the process at once
}

#if defined(SIGHUP)
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};
#endif
using Handler = void (*)(int);
Handler previousHandlers[sizeof(kSignals) / sizeof(kSignals[0])];

}  // namespace

bool WriteFileBytes(const std::string& path, const std::string& shownAs, const std::uint8_t* data, std::size_t size,
                    std::string& error) {
    // Through a filesystem path: UTF-8 names stay whole on Windows too.
    const std::filesystem::path file = PathOf(path);
    // Cleared so that an older error is not reported as the cause.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so a full disk may show up here first; the stream is
    // tested after it.
    out.close();
    if (out) return true;
    // Kept before the removal and the message, which can change errno.
    const int cause = errno;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    error = "cannot write " + shownAs + ": " + (cause != 0 ? std::strerror(cause) : "write failed");
    errno = cause;  // for callers that word the reason themselves
    return false;
}

std::string TempNameFor(const std::string& path) {
    // With process 42, "out/clip.mp4" becomes "out/.clip.mp4.vadaz-42.part".
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + file + ".vadaz-" + std::to_string(static_cast<long>(VADAZ_GETPID())) + ".part";
}

bool CheckDistinctFiles(const std::vector<RoleFiles>& files, std::string& error) {
    std::map<std::string, std::pair<std::size_t, const std::string*>> seen;  // key -> role, first path
    for (std::size_t role = 0; role < files.size(); ++role) {
        for (const std::string& path : files[role].paths) {
            const auto [at, added] = seen.emplace(FileKey(path), std::make_pair(role, &path));
            // The same file twice within one role is allowed.
            if (added || at->second.first == role) continue;
            const std::string& other = *at->second.second;
            error = "refusing to write " + path + ": it is " + files[at->second.first].role +
                    (other == path ? "" : " (" + other + ")") + " and " + files[role].role + "; choose another name";
            return false;
        }
    }
    return true;
}

// temp is built from the member final, which must therefore stay declared before it.
StagedFile::StagedFile(std::string finalPath)
    : final(std::move(finalPath)), temp(final.empty() ? std::string() : TempNameFor(final)) {}

StagedFile::~StagedFile() {
    if (!committed) Discard();
}

bool StagedFile::Commit(std::string& error) {
    std::error_code failed;
    // Asked before the rename, after which the name exists in either case.
    replaced = std::filesystem::exists(final, failed);
    std::filesystem::rename(temp, final, failed);
    if (failed) {
        error = "cannot write " + final + ": " + failed.message();
        Discard();
        return false;
    }
    committed = true;
    return true;
}

void StagedFile::Discard() {
    if (!temp.empty()) std::remove(temp.c_str());
}

InterruptGuard::InterruptGuard() {
    caughtSignal = 0;
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        previousHandlers[i] = std::signal(kSignals[i], CatchInterrupt);
        // A signal the caller ignores (nohup) stays ignored.
        if (previousHandlers[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
    }
}

InterruptGuard::~InterruptGuard() {
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        // SIG_ERR means no earlier handler is known, so the default takes its place.
        std::signal(kSignals[i], previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
    }
}

int InterruptGuard::Caught() const { return caughtSignal; }

// Call it only once Caught is nonzero. The process ends without running destructors, so staged
// files must be discarded first.
void InterruptGuard::Reraise() const {
    const int signal = caughtSignal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // should the signal not end us after all
}

}  // namespace vadaz
