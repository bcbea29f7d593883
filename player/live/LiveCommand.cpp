/*
 * Runs one live session from start to exit status; when Start fails, its own status is returned
 * and the one from Finish is dropped.
 */
#include "player/live/LiveCommand.h"

#include <cstdio>
#include <string>

#include "player/live/LiveApp.h"

namespace vadaz {

int RunLive(const LiveOptions& options) {
    LiveApp app;
    std::string error;
    if (const int status = app.Start(options, error)) {
        std::fprintf(stderr, "vadaz: %s\n", error.c_str());
        app.Finish();
        return status;
    }
    while (app.RunFrame()) {}
    return app.Finish();
}

}  // namespace vadaz
