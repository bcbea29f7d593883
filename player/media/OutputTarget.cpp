#include "player/media/OutputTarget.h"

#include <cstdio>

namespace vadaz {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ClassifyOutput(const std::string& path, bool isExistingFolder, OutputTarget& target, std::string& error) {
    target = OutputTarget();
    if (path.empty()) {
        error = "the output name is empty";
        return false;
    }
    if (isExistingFolder || path.back() == '/') {
        target.kind = OutputKind::PngSequence;
        target.isFolder = true;
        target.pattern = path + (path.back() == '/' ? "" : "/") + "frame_%04d.png";
        return true;
    }
    const std::string lower = Lower(path);
    if (EndsWith(lower, ".mp4")) {
        target.kind = OutputKind::Mp4;
    } else if (EndsWith(lower, ".mov")) {
        target.kind = OutputKind::Mov;
    } else if (EndsWith(lower, ".webm")) {
        target.kind = OutputKind::WebM;
    } else if (EndsWith(lower, ".png")) {
        // Exactly one %d or %0Nd in the file part, and no other '%'.
        const std::size_t slash = path.find_last_of('/');
        const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
        std::size_t conversions = 0;
        bool valid = path.find('%') == std::string::npos || path.find('%') >= fileStart;
        for (std::size_t i = fileStart; valid && i < path.size(); ++i) {
            if (path[i] != '%') continue;
            std::size_t j = i + 1;
            if (j < path.size() && path[j] == '0') {
                ++j;
                if (j < path.size() && path[j] >= '1' && path[j] <= '9') ++j;
            }
            if (j < path.size() && path[j] == 'd') {
                ++conversions;
                i = j;
            } else {
                valid = false;
            }
        }
        if (!valid || conversions != 1) {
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
