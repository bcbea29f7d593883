// The plugin reports its pass timing groups only as lines on standard error
// ("passes ms: stab 0.120 fields ..."). The tap puts a pipe in front of
// standard error, hands every other line on to the real stream, and keeps the
// figures of the newest report line (the live overlay, the bench).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vadaz {

struct PassTimes {
    static constexpr int kGroups = 8;
    std::array<std::string, kGroups> names;
    std::array<double, kGroups> ms = {};
    int reports = 0;  // report lines seen so far
};

// Parses one report line; false when the line is something else.
bool ParsePassTimesLine(const std::string& line, PassTimes& times);

class PassTimesTap {
public:
    PassTimesTap() = default;
    ~PassTimesTap();  // Stop()
    PassTimesTap(const PassTimesTap&) = delete;
    PassTimesTap& operator=(const PassTimesTap&) = delete;

    // echoReports false keeps the report lines off the real stream (the bench
    // prints its own table); every other line is handed on either way.
    bool Start(bool echoReports = true);
    void Stop();
    PassTimes Latest() const;

    // Waits until everything written to standard error before the call has
    // been read, so a report printed during the last frame is in the answer.
    // False (with the figures as they are) when the tap is not running or the
    // reader does not catch up within the timeout.
    bool Sync(PassTimes& times, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void Pump();
    void TakeLine(const std::string& line, bool whole);
    void Echo(const char* bytes, std::size_t count) const;

    int savedError = -1;
    int readEnd = -1;
    bool echoReports = true;
    std::thread pump;
    mutable std::mutex mutex;
    std::condition_variable synced;
    PassTimes latest;
    unsigned long syncsSent = 0;  // written by Sync's caller only
    unsigned long syncsSeen = 0;  // under mutex
};

}  // namespace vadaz
