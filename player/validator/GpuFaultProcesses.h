// The processes of the "GPU faults" check: each fault run is a session of a
// process of its own, which writes its lines into a pipe ("point KIND CALL",
// "hash I H", then "ok" or "fail MESSAGE"). On Linux they are forked; on
// Windows each is the tool started again (RunGpuFaultSession).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "player/interposer/GLInterposer.h"

namespace vadaz::validate::gpufaults {

// A plugin that hangs at a fault point fails it instead of the run.
constexpr int kWorkerSeconds = 180;
#if defined(_WIN32)
// What the tool is started with to play one session (RunGpuFaultSession).
inline constexpr char kSessionArgument[] = "--gpu-fault-session";
#endif

struct Job {
    int failAt = -1;
    bool persistent = false;
};

struct Outcome {
    Job job;
    bool finished = false;  // the session said its verdict
    std::string failure;    // empty: passed
    std::vector<interposer::FaultPoint> points;
    std::map<int, std::string> hashes;
};

// One line to the other process.
void Say(int fd, std::string line);
#if !defined(_WIN32)
// One read of fd into whole lines (the rest kept in partial); false at its end.
bool ReadLines(int fd, std::vector<std::string>& lines, std::string& partial);
// How a process ended, from its wait status.
std::string HowItEnded(int status);
#endif

// Runs the jobs, up to parallel at a time; outcomes in the jobs' order.
std::vector<Outcome> RunJobs(const std::string& pluginPath, const std::vector<Job>& jobs, int parallel);

// Plays the fixed session with the given fault and writes its lines to out
// (GpuFaults.cpp).
void PlaySession(const std::string& pluginPath, int failAt, bool persistent, int out);

}  // namespace vadaz::validate::gpufaults
