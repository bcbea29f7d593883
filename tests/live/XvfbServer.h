// A private X server for window tests: Xvfb picks a free display itself
// (-displayfd), the test points DISPLAY at it, and only that server's pid is
// ended afterwards.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vadaz {

class XvfbServer {
public:
    ~XvfbServer() { Stop(); }

    // Starts Xvfb and sets DISPLAY for this process and its children.
    bool Start() {
        int ends[2];
        if (pipe(ends) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ends[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, STDOUT_FILENO);
                dup2(quiet, STDERR_FILENO);
            }
            unsetenv("LD_PRELOAD");  // a leak checker preloaded for the test is not the server's
            const std::string fd = std::to_string(ends[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        std::string number;
        char c = 0;
        // Xvfb writes the display number once it accepts connections.
        while (read(ends[0], &c, 1) == 1 && c != '\n') number += c;
        close(ends[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }

    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    const std::string& Display() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
};

}  // namespace vadaz
