// The plugin reports its pass timing groups only as lines on standard error
// ("passes ms: stab 0.120 fields ..."). The tap puts a pipe in front of
// standard error, hands every byte on to the real stream, and keeps the
// figures of the newest report line for the overlay.
#pragma once

#include <array>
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

    bool Start();
    void Stop();
    PassTimes Latest() const;

private:
    void Pump();

    int savedError = -1;
    int readEnd = -1;
    std::thread pump;
    mutable std::mutex mutex;
    PassTimes latest;
};

}  // namespace vadaz
