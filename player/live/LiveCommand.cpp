#include "player/live/LiveCommand.h"

#include <cstdio>

#include "player/live/LiveApp.h"
#include "player/live/LiveOptions.h"

namespace vadaz {

int RunLive(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s\n", kLiveUsage);
        return 0;
    }
    LiveOptions options;
    std::string error;
    if (!ParseLiveOptions(args, options, error)) {
        std::fprintf(stderr, "vadaz: %s\n", error.c_str());
        return 2;
    }
    LiveApp app;
    if (const int status = app.Start(options, error)) {
        std::fprintf(stderr, "vadaz: %s\n", error.c_str());
        app.Finish();
        return status;
    }
    while (app.RunFrame()) {
    }
    return app.Finish();
}

}  // namespace vadaz
