/*
 * Redirects standard error into a pipe and runs a thread that copies the bytes to the real stream
 * while picking out timing lines. Start swaps the descriptors and launches the thread; Stop undoes
 * the swap, which ends the thread. The newest figures are shared through a mutex, and Latest
 * returns a copy.
 */
#include "player/live/PassTimesTap.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace vadaz {

bool ParsePassTimesLine(const std::string& line, PassTimes& times) {
    static const char kPrefix[] = "passes ms:";
    if (line.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return false;
    std::istringstream words(line.substr(sizeof(kPrefix) - 1));
    // Parsed into a copy, so a line that breaks off before its eighth name and number leaves times
    // untouched.
    PassTimes parsed = times;
    for (int g = 0; g < PassTimes::kGroups; ++g) {
        if (!(words >> parsed.names[g] >> parsed.ms[g])) return false;
    }
    parsed.reports = times.reports + 1;
    times = parsed;
    return true;
}

PassTimesTap::~PassTimesTap() { Stop(); }

bool PassTimesTap::Start() {
    // A saved descriptor doubles as the sign that the tap is running.
    if (savedError >= 0) return true;
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) return false;
    // Text already buffered goes to the real stream before the swap.
    std::fflush(stderr);
    savedError = dup(STDERR_FILENO);
    if (savedError < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        if (savedError >= 0) close(savedError);
        savedError = -1;
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    close(ends[1]);  // standard error is now the only writer
    readEnd = ends[0];
    pump = std::thread([this] { Pump(); });
    return true;
}

void PassTimesTap::Stop() {
    if (savedError < 0) return;
    std::fflush(stderr);
    // Putting the real stream back closes the pipe's last writer: the pump
    // reads what is left, sees the end and returns.
    dup2(savedError, STDERR_FILENO);
    // The thread uses both descriptors, so they are closed after it has ended.
    if (pump.joinable()) pump.join();
    close(readEnd);
    close(savedError);
    readEnd = savedError = -1;
}

PassTimes PassTimesTap::Latest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return latest;
}

void PassTimesTap::Pump() {
    // Kept across reads, since a line may arrive in pieces.
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd, buffer, sizeof(buffer));
        if (got <= 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(savedError, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote <= 0) break;
            done += wrote;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                // Longer lines are cut here for parsing; their bytes were passed on above.
                if (line.size() < 4096) line.push_back(buffer[i]);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ParsePassTimesLine(line, latest);
            line.clear();
        }
    }
}

}  // namespace vadaz
