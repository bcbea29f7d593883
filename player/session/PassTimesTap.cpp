/*
 * Swaps the process's standard error for a pipe and reads that pipe on a thread of its own, which
 * splits the stream into lines, stores the report figures and writes the other lines to the saved
 * real stream. A savedError of zero or more means the tap is running. The newest figures and the
 * last marker seen are shared between threads under the mutex. Sync sends a numbered marker down
 * the same pipe and waits until the reader has met it, which proves that earlier bytes were read.
 */
#include "player/session/PassTimesTap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vadaz {

namespace {

#if defined(_WIN32)
constexpr int kStandardError = 2;
// Binary mode keeps the C runtime from translating line ends on their way through the 65536-byte
// pipe.
int OpenPipe(int ends[2]) { return _pipe(ends, 1 << 16, _O_BINARY); }
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
long ReadSome(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
long WriteSome(int fd, const char* bytes, unsigned size) { return _write(fd, bytes, size); }
void Close(int fd) { _close(fd); }
#else
constexpr int kStandardError = STDERR_FILENO;
int OpenPipe(int ends[2]) { return pipe(ends); }
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
long ReadSome(int fd, char* buffer, unsigned size) { return static_cast<long>(read(fd, buffer, size)); }
long WriteSome(int fd, const char* bytes, unsigned size) { return static_cast<long>(write(fd, bytes, size)); }
void Close(int fd) { close(fd); }
#endif

// Written by Sync, swallowed by the reader: a line no program prints.
const char kSyncMarker[] =
    "\x1f"
    "vadaz tap sync ";
// Bounds the memory a stream without newlines can take; longer lines are handed on in pieces.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

bool ParsePassTimesLine(const std::string& line, PassTimes& times) {
    static const char kPrefix[] = "passes ms:";
    if (line.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return false;
    std::istringstream words(line.substr(sizeof(kPrefix) - 1));
    // Filled as a copy, so a line that breaks off midway leaves the caller's figures untouched.
    // All eight name and number pairs must be there: "passes ms: stab 0.120" alone fails at the
    // second pair.
    PassTimes parsed = times;
    for (int g = 0; g < PassTimes::kGroups; ++g) {
        if (!(words >> parsed.names[g] >> parsed.ms[g])) return false;
    }
    parsed.reports = times.reports + 1;
    times = parsed;
    return true;
}

PassTimesTap::~PassTimesTap() { Stop(); }

bool PassTimesTap::Start(bool echoReportLines) {
    if (savedError >= 0) return true;
    echoReports = echoReportLines;
    int ends[2] = {-1, -1};
    if (OpenPipe(ends) != 0) return false;
    // Text still buffered belongs to the real stream, so it is pushed out before the switch.
    std::fflush(stderr);
    savedError = Dup(kStandardError);
    if (savedError < 0 || Dup2(ends[1], kStandardError) < 0) {
        if (savedError >= 0) Close(savedError);
        savedError = -1;
        Close(ends[0]);
        Close(ends[1]);
        return false;
    }
    // Left open, this end would keep the pipe alive after Stop, and the join there would wait for
    // ever.
    Close(ends[1]);  // standard error is now the only writer
    readEnd = ends[0];
    pump = std::thread([this] { Pump(); });
    return true;
}

void PassTimesTap::Stop() {
    if (savedError < 0) return;
    std::fflush(stderr);
    // Putting the real stream back closes the pipe's last writer: the pump
    // reads what is left, sees the end and returns.
    Dup2(savedError, kStandardError);
    // The pump still reads readEnd and writes to savedError, so both stay open until it has
    // returned.
    if (pump.joinable()) pump.join();
    Close(readEnd);
    Close(savedError);
    readEnd = savedError = -1;
    synced.notify_all();
}

PassTimes PassTimesTap::Latest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return latest;
}

bool PassTimesTap::Sync(PassTimes& times, std::chrono::milliseconds timeout) {
    if (savedError < 0) {
        times = Latest();
        return false;
    }
    std::fflush(stderr);
    // Numbers keep a late marker from answering the wrong call: if call 3 timed out and its marker
    // arrives during call 4, syncsSeen is 3 and call 4 goes on waiting.
    const unsigned long number = ++syncsSent;
    const std::string marker = kSyncMarker + std::to_string(number) + "\n";
    bool written = WriteSome(kStandardError, marker.data(), static_cast<unsigned>(marker.size())) ==
                   static_cast<long>(marker.size());
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before the first wait, so a marker read before this point is not
    // missed.
    if (written) written = synced.wait_for(lock, timeout, [&] { return syncsSeen >= number; });
    times = latest;
    return written;
}

void PassTimesTap::Echo(const char* bytes, std::size_t count) const {
    // A write may take only part of the bytes, so it is repeated from where it stopped. On an
    // error the rest is dropped and the pump goes on.
    for (std::size_t done = 0; done < count;) {
        const long wrote = WriteSome(savedError, bytes + done, static_cast<unsigned>(count - done));
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
}

// whole: the line ended with a newline and nothing of it was handed on yet.
void PassTimesTap::TakeLine(const std::string& line, bool whole) {
    if (whole && line.compare(0, sizeof(kSyncMarker) - 1, kSyncMarker) == 0) {
        const unsigned long number = std::strtoul(line.c_str() + sizeof(kSyncMarker) - 1, nullptr, 10);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (number > syncsSeen) syncsSeen = number;
        }
        synced.notify_all();
        return;
    }
    if (whole) {
        std::lock_guard<std::mutex> lock(mutex);
        // The line is parsed first, so the figures are kept even when echoing is off. A line that
        // does not parse is handed on.
        if (ParsePassTimesLine(line, latest) && !echoReports) return;
    }
    Echo(line.data(), line.size());
    if (whole) Echo("\n", 1);
}

void PassTimesTap::Pump() {
    std::string line;
    bool cut = false;  // the current line's start was handed on already (too long to keep)
    char buffer[4096];
    for (;;) {
        const long got = ReadSome(readEnd, buffer, sizeof(buffer));
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) {
            line.push_back(buffer[i]);
            if (buffer[i] == '\n') {
                if (cut) {
                    // The newline is still in the text here. A line of 5000 characters goes out as
                    // 4096 first, then as the other 904 with their newline.
                    Echo(line.data(), line.size());
                } else {
                    line.pop_back();
                    TakeLine(line, true);
                }
                line.clear();
                cut = false;
            } else if (line.size() >= kLongestLine) {
                TakeLine(line, false);
                line.clear();
                cut = true;
            }
        }
    }
    // Text left without a newline when the pipe ends is handed on as it is, with none added.
    if (!line.empty()) TakeLine(line, false);
}

}  // namespace vadaz
