// Where a render goes: the output format chosen from the name, and the frame
// names of a PNG sequence.
#pragma once

#include <string>

namespace vadaz {

enum class OutputKind {
    Mp4,          // H.264 (yuv420p) over the background colour
    Mov,          // keeps alpha
    WebM,         // keeps alpha
    PngSequence,  // one PNG per frame, keeps alpha
};

struct OutputTarget {
    OutputKind kind = OutputKind::Mp4;
    // PngSequence: a printf pattern with one integer conversion, e.g.
    // "out/frame_%04d.png"; otherwise the file name itself.
    std::string pattern;
    bool isFolder = false;  // PngSequence into a folder the name named
};

// Chooses the output format from the name: *.mp4, *.mov, *.webm, *.png with a
// %d / %0Nd frame number, or a folder (an existing one, or a name ending in '/').
bool ClassifyOutput(const std::string& path, bool isExistingFolder, OutputTarget& target, std::string& error);

// Frame file name of a PNG sequence pattern.
std::string SequenceFrameName(const std::string& pattern, int frame);

}  // namespace vadaz
