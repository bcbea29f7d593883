// The vadaz command line: one parser (CLI11) with a subcommand per command and
// one definition per shared option, so `--size` or `--plugin` take the same
// values with the same limits wherever they appear.
//
//   vadaz info     [PLUGIN]
//   vadaz render   [INPUT] -o OUTPUT [options]
//   vadaz live     [INPUT] [options]
//   vadaz bench    [PLUGIN] [--size WxH[,WxH...]] [--frames N] [--case NAME] [--json FILE]
//   vadaz validate [PLUGIN] [--level 1..10] [--seed N] [--json FILE] [--only CHECK]
//
// PLUGIN (or --plugin PATH) defaults to the plugin library next to vadaz.
// Exit status: 0 success (also --help, --version), 1 the plugin or GL failed,
// 2 a bad command line, bad input or an unloadable plugin.
#pragma once

#include <string>
#include <vector>

#include "player/cli/BenchCommand.h"
#include "player/cli/InfoCommand.h"
#include "player/settings/CommandOptions.h"
#include "player/settings/OptionValues.h"
#include "player/settings/ExitStatus.h"
#include "player/settings/CommandOptions.h"

namespace vadaz {

struct CommandLine {
    std::string command;  // "info", "render", "live", "bench" or "validate"
    InfoOptions info;
    RenderOptions render;
    BenchOptions bench;
    ValidatorOptions validate;
    LiveOptions live;
};

// What parsing asks of the caller.
struct ParseOutcome {
    bool run = false;    // line holds a command to run
    int status = 0;      // else exit with this status...
    std::string output;  // ...after printing this on standard output (help, version)
    std::string error;   // ...or this one line on standard error
};

// Parses the arguments after the program name.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// One command's arguments (after its name), for callers that know the command.
// On failure they answer false with one line in error.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);
bool ParseValidatorOptions(const std::vector<std::string>& args, ValidatorOptions& options, std::string& error);

}  // namespace vadaz
