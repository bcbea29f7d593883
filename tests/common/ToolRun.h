// Runs a built tool through the shell, as a user does, and keeps its exit
// status and everything it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vadaz {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// One shell word, whatever the text holds.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// command is a shell line; its output is caught in outBase.stdout and
// outBase.stderr, which are removed once read.
inline RunResult RunCaptured(const std::string& command, const std::string& outBase) {
    const std::string out = outBase + ".stdout";
    const std::string err = outBase + ".stderr";
    const std::string line = command + " >" + Quote(out) + " 2>" + Quote(err);
    RunResult result;
    const int raw = std::system(line.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

}  // namespace vadaz
