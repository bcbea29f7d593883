#include "player/cli/BenchCommand.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "player/cli/BenchReport.h"
#include "player/cli/BenchRunner.h"
#include "player/media/TestPicture.h"
#include "player/settings/ExitStatus.h"
#include "player/settings/ParameterText.h"

namespace vadaz {

namespace {

int Complain(int status, const std::string& message) {
    std::fprintf(stderr, "vadaz bench: %s\n", message.c_str());
    return status;
}

}  // namespace

int RunBench(const BenchOptions& options) {
    const int frames = (std::max(options.frames, 1) + kReportPeriod - 1) / kReportPeriod * kReportPeriod;
    // The JSON file is checked before minutes of frames, and removed again when the run breaks off.
    std::ofstream json;
    if (!options.jsonPath.empty()) {
        json.open(options.jsonPath, std::ios::binary | std::ios::trunc);
        if (!json) return Complain(kExitBadInput, "cannot write " + options.jsonPath);
    }
    auto breakOff = [&](int status, const std::string& message) {
        if (json.is_open()) {
            json.close();
            std::remove(options.jsonPath.c_str());
        }
        return Complain(status, message);
    };

    // The group times reach us the way they reach a developer: as the
    // plugin's report lines on standard error, which the tap reads (and keeps
    // off the terminal: the table has them).
    SwitchOnPassTimer();
    PassTimesTap tap;
    const bool tapping = tap.Start(false);

    HostSession session;
    if (!session.Load(options.pluginPath)) return breakOff(kExitBadInput, session.Error());
    std::vector<BenchCase> cases;
    std::string error;
    if (!SelectBenchCases(BenchCases(session.Host().DescribeParameters()), options.cases, cases, error)) {
        return breakOff(kExitBadInput, error);
    }
    if (!session.StartGL()) return breakOff(kExitFailed, "no GL context: " + session.Error());
    const std::string renderer = session.Context().Renderer();

    CopyPass copy;
    if (!copy.Create(error)) return breakOff(kExitFailed, error);
    FrameRunner runner(session, tap, tapping);
    std::vector<SizeResult> results;
    // Counted once for the run: each case's instance replaces the last, whose
    // storage the plugin deletes, so what is left is what the case holds.
    if (interposer::Available()) interposer::StartCounting();
    for (const PictureSize& size : options.sizes) {
        SizeResult sizeResult;
        sizeResult.size = size;
        // The copy pass is timed before every case and after the last, so
        // each case's ratio is to copies measured next to it on a shared,
        // drifting machine.
        CopyTimes before;
        int copies = 0;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            if (!session.CreateInstance(size.width, size.height)) return breakOff(kExitFailed, session.Error());
            auto measureCopy = [&]() {
                const CopyTimes times = copy.Measure(session.Input().Handle(), session.Output().Framebuffer(),
                                                     size.width, size.height, frames);
                sizeResult.copy.ms += times.ms;
                sizeResult.copy.gpuMs += times.gpuMs;
                copies += 1;
                return times;
            };
            if (c == 0) {
                session.Input().Upload(MakeTestPicture(size.width, size.height, 0, TestPictureKind::Figure).data());
                before = measureCopy();
                PrintHeader(size, frames, renderer);
            }
            for (const auto& setting : cases[c].settings) {
                std::string error;
                if (!SetParameterFromText(session, setting.first, setting.second, error))
                    return breakOff(kExitBadInput, error);
            }
            CaseResult result;
            result.benchCase = cases[c];
            runner.WarmUp();
            runner.Timed(frames, result);
            if (interposer::Available()) result.memory = interposer::Counted();
            const CopyTimes after = measureCopy();
            result.copy.ms = 0.5 * (before.ms + after.ms);
            result.copy.gpuMs = 0.5 * (before.gpuMs + after.gpuMs);
            before = after;
            if (c == 0) {
                PrintColumns(runner.Reported());
                PrintCopy(result.copy);
            }
            PrintCase(result);
            sizeResult.cases.push_back(result);
        }
        std::vector<std::pair<std::string, double>> headroom;
        for (const CaseResult& result : sizeResult.cases) headroom.emplace_back(result.benchCase.name, result.gpuMs);
        std::printf("%s\n", HeadroomLine(headroom).c_str());
        std::fflush(stdout);
        if (copies > 0) {
            sizeResult.copy.ms /= copies;
            sizeResult.copy.gpuMs /= copies;
        }
        results.push_back(sizeResult);
    }
    copy.Release();
    session.DestroyInstance();
    interposer::StopCounting();

    int status = runner.Failed() ? kExitFailed : kExitDone;
    if (runner.Failed()) Complain(kExitFailed, "the plugin failed a frame");
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        Complain(kExitFailed, "GL errors:\n" + glErrors);
        status = kExitFailed;
    }
    if (runner.Reported().reports == 0) {
        Complain(0, "the plugin printed no pass times, so the table has no groups");
    }
    if (json.is_open()) {
        json << ReportJson(results, frames, renderer, runner.Reported())
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
             << '\n';
        json.close();
        if (!json) return Complain(kExitFailed, "cannot write " + options.jsonPath);
    }
    return status;
}

}  // namespace vadaz
