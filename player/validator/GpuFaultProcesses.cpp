#include "player/validator/GpuFaultProcesses.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vadaz::validate::gpufaults {

namespace {

using interposer::FaultKind;
using interposer::FaultPoint;

}  // namespace

// ---- lines between processes -------------------------------------------------

void Say(int fd, std::string line) {
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
#if defined(_WIN32)
        const int written = _write(fd, data, static_cast<unsigned>(left));
#else
        const ssize_t written = write(fd, data, left);
#endif
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Whole lines of what came in (the rest kept in partial).
void AddLines(const char* buffer, std::size_t got, std::vector<std::string>& lines, std::string& partial) {
    partial.append(buffer, got);
    std::size_t newline;
    while ((newline = partial.find('\n')) != std::string::npos) {
        lines.push_back(partial.substr(0, newline));
        partial.erase(0, newline + 1);
    }
}

// The end of what came in: a last line without its newline.
void EndLines(std::vector<std::string>& lines, std::string& partial) {
    if (!partial.empty()) lines.push_back(partial);
    partial.clear();
}

#if !defined(_WIN32)
bool ReadLines(int fd, std::vector<std::string>& lines, std::string& partial) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        EndLines(lines, partial);
        return false;
    }
    AddLines(buffer, static_cast<std::size_t>(got), lines, partial);
    return true;
}
#endif
std::string Rest(const std::string& line, std::size_t words) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < words && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) at += 1;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

// ---- workers ---------------------------------------------------------------------

// What a session said, line by line.
void Parse(const std::vector<std::string>& lines, Outcome& o) {
    for (const std::string& line : lines) {
        if (line.rfind("point ", 0) == 0) {
            FaultPoint point;
            point.kind = static_cast<FaultKind>(std::atoi(line.c_str() + 6));
            point.call = Rest(line, 2);
            o.points.push_back(point);
        } else if (line.rfind("hash ", 0) == 0) {
            o.hashes[std::atoi(line.c_str() + 5)] = Rest(line, 2);
        } else if (line == "ok") {
            o.finished = true;
        } else if (line.rfind("fail ", 0) == 0) {
            o.finished = true;
            o.failure = line.substr(5);
        }
    }
}

// A finished worker's outcome from its lines; a session that did not report
// its end failed, timed out or as the process ended (how).
void Conclude(const std::vector<std::string>& lines, bool timedOut, const std::string& how, Outcome& o) {
    Parse(lines, o);
    if (!o.finished) {
        o.failure = timedOut ? "the session did not finish within " + std::to_string(kWorkerSeconds) + " s"
                             : "the session did not finish (" + how + ")";
    }
}

// One running session, each platform its own: a child process and the pipe
// its lines come through. Running pairs each with its job's index.
struct Worker;
using Running = std::vector<std::pair<std::size_t, Worker>>;

#if !defined(_WIN32)

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point deadline;
    Outcome outcome;
};

bool StartWorker(const std::string& pluginPath, const Job& job, Worker& worker) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        close(pipeFds[0]);
        // What the plugin and the driver print is not the report's.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // glvnd's GLX notices a fork at its first call after it and drops the
        // thread's current context then: a plugin's first GLX call (GLEW's
        // glewInit) would lose ours. Let it notice now, before there is one.
        using CurrentContext = void* (*)();
        if (auto glx = reinterpret_cast<CurrentContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"))) glx();
        PlaySession(pluginPath, job.failAt, job.persistent, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    worker = Worker();
    worker.pid = pid;
    worker.fd = pipeFds[0];
    worker.outcome.job = job;
    worker.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWorkerSeconds);
    return true;
}

// A sanitizer turns a crash into an abort or an exit status of its own.
std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "crashed: signal " + std::to_string(signal) + (name != nullptr ? std::string(", ") + name : "");
    }
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// The worker's pipe ended (or its time ran out): reap it and read its lines.
void Finish(Worker& worker, bool timedOut) {
    if (timedOut) kill(worker.pid, SIGKILL);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
    close(worker.fd);
    Conclude(worker.lines, timedOut, HowItEnded(status), worker.outcome);
}

// Waits a little for lines from the running workers and reads what came;
// false for a worker whose pipe has ended.
std::vector<bool> ReadWorkers(Running& running) {
    std::vector<pollfd> fds;
    for (const auto& r : running) fds.push_back({r.second.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 1000);
    std::vector<bool> open(running.size(), true);
    for (std::size_t i = 0; i < running.size(); ++i) {
        Worker& worker = running[i].second;
        if (fds[i].revents != 0) open[i] = ReadLines(worker.fd, worker.lines, worker.partial);
    }
    return open;
}

#else

// Windows has no fork: each session is the tool itself, started again with
// the session's arguments (RunGpuFaultSession), writing its lines into a pipe.
struct Worker {
    PROCESS_INFORMATION process = {};
    HANDLE pipe = nullptr;
    std::string partial;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point deadline;
    Outcome outcome;
};

bool StartWorker(const std::string& pluginPath, const Job& job, Worker& worker) {
    char exe[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // What the plugin and the driver print is not the report's.
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    // A Windows path holds no quote, so quoting it keeps it one argument.
    std::string command = std::string("\"") + exe + "\" " + kSessionArgument + " " +
                          std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)) + " " +
                          std::to_string(job.failAt) + " " + (job.persistent ? "1" : "0") + " \"" + pluginPath + "\"";
    worker = Worker();
    const BOOL started = CreateProcessA(exe, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &worker.process);
    CloseHandle(writeEnd);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    worker.pipe = readEnd;
    worker.outcome.job = job;
    worker.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWorkerSeconds);
    return true;
}

// Reads what is there; false once the pipe has ended.
bool ReadAvailable(Worker& worker) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(worker.pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(worker.pipe, buffer, sizeof(buffer), &got, nullptr) || got == 0) return false;
        AddLines(buffer, got, worker.lines, worker.partial);
    }
}

std::string HowItEnded(DWORD code) {
    char text[64];
    // Exception codes (0xC0000005 an access violation) are what a crash leaves.
    if (code >= 0xC0000000u) {
        std::snprintf(text, sizeof(text), "crashed: exception 0x%08lX", static_cast<unsigned long>(code));
    } else {
        std::snprintf(text, sizeof(text), "exit status %lu", static_cast<unsigned long>(code));
    }
    return text;
}

void Finish(Worker& worker, bool timedOut) {
    if (timedOut) TerminateProcess(worker.process.hProcess, 1);
    WaitForSingleObject(worker.process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(worker.process.hProcess, &code);
    CloseHandle(worker.process.hProcess);
    CloseHandle(worker.process.hThread);
    CloseHandle(worker.pipe);
    EndLines(worker.lines, worker.partial);
    Conclude(worker.lines, timedOut, HowItEnded(code), worker.outcome);
}

std::vector<bool> ReadWorkers(Running& running) {
    Sleep(20);
    std::vector<bool> open(running.size(), true);
    for (std::size_t i = 0; i < running.size(); ++i) open[i] = ReadAvailable(running[i].second);
    return open;
}

#endif

// Runs the jobs, up to parallel at a time; outcomes in the jobs' order.
std::vector<Outcome> RunJobs(const std::string& pluginPath, const std::vector<Job>& jobs, int parallel) {
    std::vector<Outcome> outcomes(jobs.size());
    Running running;
    std::size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            Worker worker;
            if (StartWorker(pluginPath, jobs[next], worker)) {
                running.emplace_back(next, std::move(worker));
            } else {
                outcomes[next].job = jobs[next];
                outcomes[next].failure = "the host could not start a process for it";
            }
            ++next;
        }
        if (running.empty()) continue;
        const std::vector<bool> open = ReadWorkers(running);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = running.size(); i-- > 0;) {
            Worker& worker = running[i].second;
            const bool late = now > worker.deadline;
            if (open[i] && !late) continue;
            Finish(worker, open[i] && late);
            outcomes[running[i].first] = worker.outcome;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return outcomes;
}

}  // namespace vadaz::validate::gpufaults
