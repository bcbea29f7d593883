/*
 * Loads a plugin, runs the checks that the level and the --only filter allow, and turns their
 * results into printed lines, an optional JSON file and an exit status. The order of the start
 * matters: the plugin is loaded first, the GPU fault helper is started next, and only then does
 * the session open its GL context. Identity runs ahead of the table of checks, and its failure
 * skips the whole table. The rows share one Run object, which carries the options, scale, plugin
 * host, context and fault runner.
 */
#include "player/validator/Validator.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "player/session/GLContext.h"
#include "player/settings/ExitStatus.h"
#include "player/session/HostSession.h"
#include "player/session/PluginHost.h"
#include "player/validator/Checks.h"
#include "player/validator/PictureEdges.h"
#include "player/validator/Report.h"

// Runs the checks of a level in order, each timed and filtered by --only,
// and hands the results to the report.

namespace vadaz {

using namespace validate;

namespace {

using Clock = std::chrono::steady_clock;

// How much each check does per level (index 0 = level 1). Chosen so that level
// 10 stays within a few minutes under ASan on llvmpipe with two cores.
constexpr LevelScale kScales[10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {10, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {20, 1, 3, 12, 12, 0, 0, 0, 256 * 256, 0},
    {30, 2, 4, 20, 20, 80, 3, 16, 640 * 480, 0},
    {50, 2, 5, 30, 30, 120, 3, 24, 1920 * 1080, 0},
    {100, 3, 5, 40, 40, 160, 4, 32, 1920 * 1080, 2},
    {200, 3, 6, 60, 50, 220, 4, 40, 1920 * 1080, 3},
    {400, 4, 6, 80, 60, 280, 5, 48, 3840 * 2160, 3},
    {700, 4, 7, 100, 80, 340, 5, 56, 3840 * 2160, 4},
    {1000, 5, 7, 120, 100, 400, 6, 64, 7680 * 4320, 4},
};

// Used by the early filter in RunValidator and by the table row, so the helper is started under
// the same name that later selects the check.
const std::string kGpuFaults = "GPU faults";
constexpr int kGpuFaultsLevel = 3;

// Folds a name into 64 bits with an xor and a multiplication per byte, as FNV-1a does; unsigned
// overflow wraps by design. Other constants would give the checks other seeds, and a reported seed
// would no longer replay the same calls.
std::uint64_t Hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

int RunValidator(const ValidatorOptions& options, std::vector<ValidatorCheck>* results) {
    HostSession session;
    if (!session.Load(options.pluginPath)) {
        std::fprintf(stderr, "vadaz: %s\n", session.Error().c_str());
        return kExitBadInput;
    }
    // The GPU fault runs fork from a helper that must not inherit a live driver.
    GpuFaultRunner gpuFaults;
    // The same level and substring test as in add below. If the two drifted apart, the row could
    // run without a started helper.
    if (options.level >= kGpuFaultsLevel &&
        (options.only.empty() || kGpuFaults.find(options.only) != std::string::npos)) {
        // The helper gets the path of the library the session holds, not the text given on the
        // command line.
        ValidatorOptions loaded = options;
        loaded.pluginPath = session.Host().Library().Path();
        gpuFaults.Start(loaded);
    }
    if (!session.StartGL()) {
        std::fprintf(stderr, "vadaz: %s\n", session.Error().c_str());
        return kExitBadInput;
    }
    // The checks drive the plugin call by call; the session owns what they share.
    PluginHost& host = session.Host();
    GLContext& context = session.Context();
    // Level 1 reads row 0 and level 10 reads row 9, so the caller must pass a level from 1 to 10.
    const LevelScale& scale = kScales[options.level - 1];
    Run run{options, scale, host, context, {}, &gpuFaults};
    std::printf("vadaz validate %s --level %d --seed %llu\n  on %s, %s\n  GL errors from %s\n",
                options.pluginPath.c_str(), options.level, static_cast<unsigned long long>(options.seed),
                context.Version().c_str(), context.Renderer().c_str(), context.ErrorSource().c_str());
    // Flushed now so that the header is already out if the plugin brings the process down.
    std::fflush(stdout);

    std::vector<ValidatorCheck> checks;
    auto add = [&](const std::string& name, int level, const std::function<ValidatorCheck(std::uint64_t)>& body) {
        if (options.level < level) return;
        if (!options.only.empty() && name.find(options.only) == std::string::npos) return;
        const Clock::time_point start = Clock::now();
        // Mixing the name into the seed gives a check its own random stream, which stays the same
        // when other checks are added or filtered out.
        ValidatorCheck check = body(options.seed ^ Hash(name));
        check.name = name;
        check.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Anything the GL debug output recorded outside the checks' own view.
        if (context.ErrorCount() > 0 && check.passed && !check.skipped) {
            check.passed = false;
            check.detail = "GL error: " + context.Errors().front().text;
        }
        // Cleared after failed checks too, so that old errors are not blamed on the next check.
        context.ClearErrors();
        PrintLine(check);
        checks.push_back(check);
    };

    // Stays true when the filter leaves identity out, so --only can still reach the table.
    bool identityOk = true;
    add("identity", 1, [&](std::uint64_t) {
        ValidatorCheck c = CheckIdentity(run);
        identityOk = c.passed;
        return c;
    });
    if (identityOk) {
        run.shapes = Shapes(host);
        // Every check after identity, in the order they run: name, first
        // level, body. A new check is one more row.
        struct CheckRow {
            const char* name;
            int level;
            // A plain function pointer: the lambdas in the table cannot capture, and reach what
            // they need through Run.
            ValidatorCheck (*body)(Run&, std::uint64_t);
        };
        static const CheckRow kChecks[] = {
            {"parameter sanity", 1, [](Run& r, std::uint64_t) { return CheckParameters(r); }},
            {"first frames", 1, CheckFirstFrames},
            {"null pointers and bad indices", 2, CheckBadCalls},
            {"instance cycles", 2, [](Run& r, std::uint64_t s) { return CheckCycles(r, s, r.options.level >= 5); }},
            {"parameter automation", 3, CheckParameterAutomation},
            {"time and beat", 3, CheckTimeAndBeat},
            {"sizes", 3, CheckSizes},
            {"picture edges", 3, [](Run& r, std::uint64_t s) { return CheckPictureEdges(r.host, s, r.options.seed); }},
            {"host modes", 3, CheckHostModes},
            {kGpuFaults.c_str(), kGpuFaultsLevel,
             [](Run& r, std::uint64_t s) {
                 const std::string unavailable = GpuFaultRunner::Unavailable();
                 return unavailable.empty() ? r.gpuFaults->Run(s) : Skip(kGpuFaults, unavailable);
             }},
            {"driver hazards", 3, CheckDriverHazards},
            {"call order", 4, CheckCallOrder},
            {"instances interleaved", 4, CheckInterleaved},
            {"two contexts on two threads", 6, CheckThreads},
        };
        for (const CheckRow& row : kChecks) {
            add(row.name, row.level, [&](std::uint64_t s) { return row.body(run, s); });
        }
    }
    // Called while the session still holds its GL context; Close comes after the report.
    host.Deinitialise();

    PrintSummary(options, checks);
    int failed = CountResults(checks).failed;
    if (!options.jsonPath.empty() &&
        !WriteJson(options.jsonPath, options, {context.Version(), context.Renderer(), context.ErrorSource()}, checks)) {
        std::fprintf(stderr, "vadaz: cannot write %s\n", options.jsonPath.c_str());
        // A report that cannot be written counts as a failure, so the exit status shows it even
        // when the checks passed.
        failed += 1;
    }
    session.Close();
    if (results != nullptr) *results = checks;
    return failed > 0 ? kExitFailed : kExitDone;
}

}  // namespace vadaz
