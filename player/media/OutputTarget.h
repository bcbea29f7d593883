// Where a render goes: the output format chosen from the name, and the frame
// names of a PNG sequence.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

// True when path ends in extension (given in lower case), in any letter case,
// after at least one other character.
bool HasExtension(const std::string& path, const std::string& extension);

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

// True when the file part of path holds exactly one %d or %0Nd and no other
// '%' (the folder part none).
bool IsSequencePattern(const std::string& path);

// The files of a sequence that exist now, by ascending frame number. A name
// counts only when the pattern prints exactly it (shot_%04d.png takes
// shot_0012.png, not shot_12.png).
struct SequenceFrame {
    int number = 0;
    std::string path;
};
std::vector<SequenceFrame> FindSequenceFrames(const std::string& pattern);

// Every file a render of frames frames writes into target: the file itself,
// or the sequence's names 0..frames-1.
std::vector<std::string> OutputFiles(const OutputTarget& target, int frames);
// Frames of the target's sequence left by an earlier, longer render (numbers
// frames and up); none for a single file. A finished render removes them so
// the output is this render alone.
std::vector<std::string> StaleOutputFrames(const OutputTarget& target, int frames);

}  // namespace vadaz
