/*
 * Turns an output name into a format plus either one file name or a printf pattern, then uses that
 * pattern in both directions. ClassifyOutput fills the target; OutputFiles prints the names a
 * render will write, while FindSequenceFrames scans the folder for names the pattern could have
 * printed and StaleOutputFrames keeps those past the end. SequenceFrameName is the one place where
 * numbers become names, so writing and finding agree. No state is held between calls, and only the
 * folder scan touches the disk.
 */
#include "player/media/OutputTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vadaz {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool HasExtension(const std::string& path, const std::string& extension) {
    const std::string lower = Lower(path);
    // The size test comes first because the subtraction would wrap round for a path shorter than
    // the extension.
    return lower.size() > extension.size() &&
           lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
}

bool ClassifyOutput(const std::string& path, bool isExistingFolder, OutputTarget& target, std::string& error) {
    target = OutputTarget();
    if (path.empty()) {
        error = "the output name is empty";
        return false;
    }
    // Folders are tested before extensions: an existing folder called clip.mp4 receives frames,
    // not a video.
    if (isExistingFolder || path.back() == '/') {
        target.kind = OutputKind::PngSequence;
        target.isFolder = true;
        target.pattern = path + (path.back() == '/' ? "" : "/") + "frame_%04d.png";
        return true;
    }
    if (HasExtension(path, ".mp4")) {
        target.kind = OutputKind::Mp4;
    } else if (HasExtension(path, ".mov")) {
        target.kind = OutputKind::Mov;
    } else if (HasExtension(path, ".webm")) {
        target.kind = OutputKind::WebM;
    } else if (HasExtension(path, ".png")) {
        if (!IsSequencePattern(path)) {
            error = "a PNG sequence needs one frame number in its name, like out_%04d.png (got " + path + ")";
            return false;
        }
        target.kind = OutputKind::PngSequence;
    } else {
        error = "cannot tell the output format of " + path + " (use .mp4, .mov, .webm, NAME_%04d.png or FOLDER/)";
        return false;
    }
    target.pattern = path;
    return true;
}

bool IsSequencePattern(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t conversions = 0;
    // With no '%' at all, find gives npos, which passes here and fails the count of 1 at the end.
    if (path.find('%') < fileStart) return false;
    for (std::size_t i = fileStart; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < path.size() && path[j] == '0') {
            ++j;
            // One width digit at most: %04d passes, while %010d stops at its second 0 and is
            // refused.
            if (j < path.size() && path[j] >= '1' && path[j] <= '9') ++j;
        }
        if (j >= path.size() || path[j] != 'd') return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

std::vector<SequenceFrame> FindSequenceFrames(const std::string& pattern) {
    std::vector<SequenceFrame> frames;
    if (!IsSequencePattern(pattern)) return frames;
    const std::size_t slash = pattern.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    const std::size_t percent = file.find('%');
    const std::string prefix = file.substr(0, percent);
    // The search for 'd' starts at the percent sign, so a 'd' in the prefix, as in dog_%04d.png,
    // is not mistaken for the end of the conversion.
    const std::string suffix = file.substr(file.find('d', percent) + 1);
    std::error_code failed;
    std::filesystem::directory_iterator entries(
        folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder), failed);
    if (failed) return frames;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // Nine digits at most stay within int, and the size test above ruled out an empty string.
        // For %04d, frame_00012.png gives 12, which prints as frame_0012.png, so it is skipped;
        // frame_12345.png matches, since the width is a minimum.
        const int number = std::stoi(digits);
        // Only the name the pattern itself prints for this number.
        if (SequenceFrameName(file, number) != name) continue;
        std::error_code notFile;
        if (!entry.is_regular_file(notFile)) continue;
        frames.push_back({number, folder + name});
    }
    // Directory order is unspecified; the numbers are distinct, as each one has a single accepted
    // name.
    std::sort(frames.begin(), frames.end(),
              [](const SequenceFrame& a, const SequenceFrame& b) { return a.number < b.number; });
    return frames;
}

std::vector<std::string> OutputFiles(const OutputTarget& target, int frames) {
    std::vector<std::string> files;
    if (target.kind != OutputKind::PngSequence) {
        files.push_back(target.pattern);
        return files;
    }
    for (int i = 0; i < frames; ++i) files.push_back(SequenceFrameName(target.pattern, i));
    return files;
}

std::vector<std::string> StaleOutputFrames(const OutputTarget& target, int frames) {
    std::vector<std::string> stale;
    if (target.kind != OutputKind::PngSequence) return stale;
    for (const SequenceFrame& frame : FindSequenceFrames(target.pattern)) {
        // Numbering starts at 0, so a 10-frame render owns 0 to 9 and frame 10 is the first stale
        // one.
        if (frame.number >= frames) stale.push_back(frame.path);
    }
    return stale;
}

std::string SequenceFrameName(const std::string& pattern, int frame) {
    char name[4096];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    // The pattern was checked by ClassifyOutput: one integer conversion.
    std::snprintf(name, sizeof(name), pattern.c_str(), frame);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return name;
}

}  // namespace vadaz
