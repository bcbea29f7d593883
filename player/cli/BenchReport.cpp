/*
 * Turns the bench's measurements into the printed table and the JSON document, and works out how
 * many instances of a case fit in one frame. The table's rows come from separate functions that
 * agree on column widths by hand, so a width changed in PrintColumns has to change in PrintCopy
 * and PrintCase as well. Both outputs divide by the wall time of the copy measured with the case,
 * and Ratio guards that division. ReportJson builds the whole document in memory and leaves
 * writing it to the caller.
 */
#include "player/cli/BenchReport.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace vadaz {

namespace {

// A ratio, or none when the reference took no measurable time.
std::optional<double> Ratio(double value, double reference) {
    // Dividing by a time of 0 would give infinity, or NaN for 0 / 0.
    if (reference <= 0.0) return std::nullopt;
    return value / reference;
}

// JSON has no infinity or NaN, so an unknown ratio becomes null, which a reader can tell from a
// real 0.
nlohmann::ordered_json Number(std::optional<double> value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Decimal megabytes, as PrintHeader's legend says: 8294400 bytes, one 1920x1080 picture at 4 bytes
// a pixel, come out as 8.3.
double Megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int InstancesPerFrame(double gpuMs) {
    // Negated so that NaN, which compares false with everything, also counts as unknown.
    if (!(gpuMs > 0.0)) return -1;
    // The cast drops the fraction, as part of an instance does not fit: 16.67 / 5.0 = 3.33 gives
    // 3. A 20 ms frame gives 0, a known answer, unlike -1.
    return static_cast<int>(kFrameBudgetMs / gpuMs);
}

std::string HeadroomLine(const std::vector<std::pair<std::string, double>>& caseGpuMs) {
    char text[96];
    std::snprintf(text, sizeof(text), "  60 fps headroom, GPU ms per frame -> instances in %.1f ms:", kFrameBudgetMs);
    std::string line = text;
    const char* separator = " ";
    for (const auto& [name, ms] : caseGpuMs) {
        const int instances = InstancesPerFrame(ms);
        if (instances < 0) {
            std::snprintf(text, sizeof(text), " - -> -");
        } else {
            std::snprintf(text, sizeof(text), " %.2f -> %d", ms, instances);
        }
        // The name goes straight into line and not through text, so the 96 bytes never cut a long
        // one short.
        line += separator + name + text;
        separator = ", ";
    }
    return line;
}

void PrintHeader(const PictureSize& size, int frames, const std::string& renderer) {
    std::printf("vadaz bench: %dx%d, a moving figure, %d timed frames per case, renderer %s\n", size.width, size.height,
                frames, renderer.c_str());
    std::printf("  whole frame (wall) and the plugin's pass groups (GPU), as multiples of a plain copy pass\n");
    if (interposer::Available()) {
        std::printf(
            "  GPU MB: texture and renderbuffer storage the plugin made and holds (level 0, 1 MB = 10^6 bytes)\n");
    } else {
        std::printf("  GPU MB: not measured on this platform\n");
    }
}

void PrintColumns(const PassTimes& reported) {
    std::printf("  %-24s %10s %8s %8s |", "case", "frame ms", "ratio", "GPU MB");
    // The plugin's own names head the group columns; before its first report there are none, and
    // the header ends at the bar.
    if (reported.reports > 0) {
        for (const std::string& name : reported.names) std::printf(" %7s", name.c_str());
    }
    std::printf("\n");
}

void PrintCopy(const CopyTimes& copy) {
    // The copy is its own reference, hence the fixed 1.00; the empty string holds the place of the
    // GPU MB column.
    std::printf("  %-24s %10.3f %8.2f %8s | GPU %.3f ms\n", "plain copy pass", copy.ms, 1.0, "", copy.gpuMs);
}

void PrintCase(const CaseResult& result) {
    const std::optional<double> ratio = Ratio(result.frameMs, result.copy.ms);
    std::printf("  %-24s %10.3f %8.2f", result.benchCase.name.c_str(), result.frameMs, ratio ? *ratio : 0.0);
    if (result.memory) {
        std::printf(" %8.1f |", Megabytes(result.memory->StorageBytes()));
    } else {
        std::printf(" %8s |", "-");
    }
    for (int g = 0; g < PassTimes::kGroups; ++g) {
        // Divided by the copy's wall time, like the whole frame, so the columns of a row share one
        // unit: against a 0.50 ms copy, a group of 1.25 ms prints 2.50.
        const std::optional<double> groupRatio = Ratio(result.groupMs[g], result.copy.ms);
        if (result.hasGroups && groupRatio) {
            std::printf(" %7.2f", *groupRatio);
        } else {
            std::printf(" %7s", "-");
        }
    }
    std::printf("\n");
    // A piped stdout is buffered in blocks; the flush lets each row appear as its case ends.
    std::fflush(stdout);
}

nlohmann::ordered_json ReportJson(const std::vector<SizeResult>& sizes, int frames, const std::string& renderer,
                                  const PassTimes& reported) {
    // ordered_json keeps keys in the order they are added, so the order of the assignments below
    // is the order in the file.
    nlohmann::ordered_json report;
    report["renderer"] = renderer;
    report["timed_frames"] = frames;
    report["groups"] = nlohmann::ordered_json::array();
    if (reported.reports > 0) {
        for (const std::string& name : reported.names) report["groups"].push_back(name);
    }
    report["sizes"] = nlohmann::ordered_json::array();
    for (const SizeResult& size : sizes) {
        nlohmann::ordered_json entry;
        entry["width"] = size.size.width;
        entry["height"] = size.size.height;
        entry["copy_ms"] = size.copy.ms;
        entry["copy_gpu_ms"] = size.copy.gpuMs;
        entry["cases"] = nlohmann::ordered_json::array();
        for (const CaseResult& result : size.cases) {
            nlohmann::ordered_json c;
            c["name"] = result.benchCase.name;
            c["settings"] = nlohmann::ordered_json::object();
            for (const auto& setting : result.benchCase.settings) c["settings"][setting.first] = setting.second;
            c["frame_ms"] = result.frameMs;
            c["gpu_ms"] = result.gpuMs;
            c["instances_at_60fps"] = InstancesPerFrame(result.gpuMs);
            c["ratio"] = Number(Ratio(result.frameMs, result.copy.ms));
            c["copy_ms"] = result.copy.ms;
            c["copy_gpu_ms"] = result.copy.gpuMs;
            if (result.memory) {
                c["gpu_memory"] = {{"bytes", result.memory->StorageBytes()},
                                   {"texture_bytes", result.memory->textureBytes},
                                   {"renderbuffer_bytes", result.memory->renderbufferBytes},
                                   {"buffer_bytes", result.memory->bufferBytes}};
            } else {
                c["gpu_memory"] = nullptr;  // not measured on this platform
            }
            // Both are needed: times that belong to this case alone, and a report that brought the
            // names used as keys.
            if (result.hasGroups && reported.reports > 0) {
                double total = 0.0;
                c["groups"] = nlohmann::ordered_json::object();
                for (int g = 0; g < PassTimes::kGroups; ++g) {
                    c["groups"][reported.names[g]] = {{"ms", result.groupMs[g]},
                                                      {"ratio", Number(Ratio(result.groupMs[g], result.copy.ms))}};
                    total += result.groupMs[g];
                }
                c["groups_ms"] = total;
                // The sum is divided once: groups of 1.0 and 0.5 ms against a 0.5 ms copy give
                // groups_ms 1.5 and groups_ratio 3.
                c["groups_ratio"] = Number(Ratio(total, result.copy.ms));
            } else {
                c["groups"] = nullptr;  // the plugin reported no pass times for these frames
                c["groups_ms"] = nullptr;
                c["groups_ratio"] = nullptr;
            }
            entry["cases"].push_back(c);
        }
        report["sizes"].push_back(entry);
    }
    return report;
}

}  // namespace vadaz
