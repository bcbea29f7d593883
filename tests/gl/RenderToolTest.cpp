// End to end: the built `vadaz render` plays the demo clip and small clips
// made here with FFmpeg's libraries through the built plugin; frame count,
// size and alpha are checked by decoding what it wrote. Bad input must give
// one line, exit status 2 and no output file.
#if defined(VADAZ_HAVE_FFMPEG) && defined(VADAZ_TOOL_PATH)

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player/media/DemoClip.h"
#include "player/cli/RenderOptions.h"
#include "player/media/VideoReader.h"
#include "player/media/VideoWriter.h"

namespace vadaz {
namespace {

// A status of -1 means the child did not exit normally, so it can match neither the 0 nor the 2
// the tests expect.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. A quote inside closes the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'. Spaces and percent signs are literal between single
// quotes, which is how "Render Scale=Full" stays one argument.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// that need content must check for it.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// True for folders as well as files; the bad input test relies on that to see whether an output
// folder was created.
bool Exists(const std::string& path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0;
}

// Names come back in no set order and include dot files, so a hidden leftover changes the count. A
// subfolder counts as one entry, and a folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Every frame of a file, as straight RGBA top-down.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
};

// A file that does not open is recorded as a non-fatal failure and gives no frames, so callers
// must check the frame list before indexing it. Reading stops at the first false from ReadNext, so
// a file that breaks off early shows up as a short count.
Decoded DecodeAll(const std::string& path) {
    Decoded decoded;
    VideoReader reader;
    std::string error;
    if (!reader.Open(path, error)) {
        ADD_FAILURE() << error;
        return decoded;
    }
    decoded.width = reader.Width();
    decoded.height = reader.Height();
    // The same buffer goes to each read; push_back stores a copy, so earlier frames are not
    // overwritten.
    std::vector<std::uint8_t> rgba;
    while (reader.ReadNext(rgba)) decoded.frames.push_back(rgba);
    return decoded;
}

// True when the picture has both fully transparent and fully opaque pixels.
bool HasTransparentAndOpaque(const std::vector<std::uint8_t>& rgba) {
    bool transparent = false;
    bool opaque = false;
    // Alpha is the fourth byte of each pixel. Just the exact values 0 and 255 count, so a picture
    // whose alpha runs from 1 to 254 gives false.
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        transparent = transparent || rgba[i] == 0;
        opaque = opaque || rgba[i] == 255;
    }
    return transparent && opaque;
}

// Gives each test its own temporary folder, so the tests can count what is in it to find
// leftovers.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vadaz-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir)).c_str()); }

    // Runs the tool through the shell and waits for it. Both output streams go to files in the
    // test folder and are read back once the process has ended.
    RunResult Render(const std::vector<std::string>& args) {
        std::string command = Quote(VADAZ_TOOL_PATH) + " render --plugin " + Quote(VADAZ_PLUGIN_PATH);
        for (const std::string& arg : args) command += " " + Quote(arg);
        const std::string out = dir + "/.stdout";
        const std::string err = dir + "/.stderr";
        command += " >" + Quote(out) + " 2>" + Quote(err);
        RunResult result;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status and not the exit code: on Linux, exit status 2 arrives
        // as 512 and has to be unpacked.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        // The captured output must go before returning, or the tests that count folder entries
        // would count these two files as well.
        std::remove(out.c_str());
        std::remove(err.c_str());
        return result;
    }

    // A clip with alpha, made with FFmpeg's encoders: the demo figure at a
    // small size, frames frames at fps.
    std::string MakeClip(const std::string& name, int width, int height, int frames, int fps) {
        const std::string path = dir + "/" + name;
        OutputTarget target;
        std::string error;
        EXPECT_TRUE(ClassifyOutput(path, false, target, error)) << error;
        VideoWriter writer;
        EXPECT_TRUE(writer.Open(target, width, height, {fps, 1}, 0x000000, error)) << error;
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < frames; ++i) {
            // Time starts at 0.5 and grows by 1/fps: ten frames at 10 fps cover 0.5 to 1.4.
            // Without the cast, i / fps would be an integer division and stay 0 for those ten
            // frames.
            RenderDemoFrame(width, height, 0.5 + i / static_cast<double>(fps), rgba);
            EXPECT_TRUE(writer.Write(rgba.data(), error)) << error;
        }
        EXPECT_TRUE(writer.Finish(error)) << error;
        return path;
    }

    std::string dir;
};

TEST_F(RenderTool, DemoClipToPngFolderKeepsAlphaAndMakesASheet) {
    const RunResult run = Render({"-o", dir + "/frames/", "--size", "96x64", "--frames", "4", "--sheet",
                                  dir + "/sheet.png", "--set", "Cols=1..3", "--set", "Render Scale=Full"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frames   4 at 96x64"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ms average"), std::string::npos) << run.out;
    for (int i = 0; i < 4; ++i) {
        // Numbering starts at 0, so the four frames are frame_0000.png to frame_0003.png.
        const std::string name = dir + "/frames/" + SequenceFrameName("frame_%04d.png", i);
        const Decoded decoded = DecodeAll(name);
        // This has to be an ASSERT, because frames[0] is read below.
        ASSERT_EQ(decoded.frames.size(), 1u) << name;
        EXPECT_EQ(decoded.width, 96);
        EXPECT_EQ(decoded.height, 64);
        // Transparent around the figure, opaque border lines: alpha made it to the file.
        EXPECT_TRUE(HasTransparentAndOpaque(decoded.frames[0])) << name;
    }
    EXPECT_EQ(FolderEntries(dir + "/frames").size(), 4u);
    const Decoded sheet = DecodeAll(dir + "/sheet.png");
    EXPECT_EQ(sheet.frames.size(), 1u);
    EXPECT_GT(sheet.width, 96);

    // The frames just written, read back as an image sequence input.
    const RunResult again = Render({dir + "/frames/frame_%04d.png", "-o", dir + "/again_%02d.png"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Exists(dir + "/again_03.png"));
    EXPECT_FALSE(Exists(dir + "/again_04.png"));
}

TEST_F(RenderTool, GeneratedClipKeepsItsLengthSizeAndAlpha) {
    const std::string clip = MakeClip("clip.mov", 64, 48, 10, 10);
    {
        const RunResult run = Render({clip, "-o", dir + "/out.mov"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Decoded decoded = DecodeAll(dir + "/out.mov");
        EXPECT_EQ(decoded.frames.size(), 10u);
        EXPECT_EQ(decoded.width, 64);
        EXPECT_EQ(decoded.height, 48);
        ASSERT_FALSE(decoded.frames.empty());
        // The last frame is the one looked at, so alpha has to survive to the end of the clip.
        EXPECT_TRUE(HasTransparentAndOpaque(decoded.frames.back()));
    }
    {
        // Resized, composited over white, into H.264.
        const RunResult run = Render({clip, "-o", dir + "/out.mp4", "--size", "80x48", "--background", "FFFFFF"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Decoded decoded = DecodeAll(dir + "/out.mp4");
        EXPECT_EQ(decoded.frames.size(), 10u);
        EXPECT_EQ(decoded.width, 80);
        EXPECT_EQ(decoded.height, 48);
        ASSERT_FALSE(decoded.frames.empty());
        // Rows run top-down, so byte 3 is the alpha of the top-left pixel, which must be opaque
        // once a background lies behind it.
        EXPECT_EQ(decoded.frames[0][3], 255);
    }
    {
        // A still input plays for the frames asked for, into a WebM with alpha.
        const std::string still = MakeClip("still_%d.png", 64, 48, 1, 10);
        // The input names the single written frame and not the pattern, so the tool gets one
        // picture and has to repeat it three times.
        const RunResult run = Render({dir + "/still_0.png", "-o", dir + "/out.webm", "--frames", "3"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/out.webm").frames.size(), 3u);
    }
    // The five are clip.mov, out.mov, out.mp4, still_0.png and out.webm.
    EXPECT_EQ(FolderEntries(dir).size(), 5u) << "temporary files left behind";
}

TEST_F(RenderTool, BadInputGivesOneLineStatusTwoAndNoOutput) {
    const std::string junk = dir + "/junk.mp4";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(junk) << "this is not a video\n";
    const std::string kept = dir + "/kept.mp4";
    std::ofstream(kept) << "an older render";
    // output is a path that must not exist after the run, and an empty one skips that check;
    // mentions is text the error line must contain.
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string mentions;
    };
    // The two rows that write below dir/no check the folder itself, so creating missing parents
    // would also fail them. The row with kept has no output path because that file exists on
    // purpose; its content is compared after the loop.
    const Case cases[] = {
        {{dir + "/missing.mp4", "-o", dir + "/a.mp4"}, dir + "/a.mp4", "missing.mp4"},
        {{junk, "-o", dir + "/b.mp4"}, dir + "/b.mp4", "junk.mp4"},
        {{"-o", dir + "/c.mp4", "--size", "64x48", "--frames", "2", "--set", "Colz=3"}, dir + "/c.mp4", "Colz"},
        {{"-o", dir + "/d.mp4", "--size", "64x48", "--frames", "2", "--set", "Cols=abc"}, dir + "/d.mp4", "abc"},
        {{"-o", dir + "/e/", "--size", "64x48", "--frames", "2", "--set", "Material=Banana"}, dir + "/e", "Banana"},
        {{"-o", dir + "/no/such/folder/f.mp4", "--size", "64x48", "--frames", "2"}, dir + "/no", "f.mp4"},
        {{"-o", dir + "/no/g_%04d.png", "--size", "64x48", "--frames", "2"}, dir + "/no", "g_%04d.png"},
        {{"-o", kept, "--size", "64x48", "--frames", "2", "--set", "Cols=9"}, "", "Cols"},
        {{"-o", dir + "/h.avi", "--frames", "2"}, dir + "/h.avi", "h.avi"},
    };
    for (const Case& c : cases) {
        const RunResult run = Render(c.args);
        SCOPED_TRACE(c.mentions);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        // Needed before the next check: for empty text, size() - 1 wraps round to npos, which is
        // also what find returns, so silence would pass as one line.
        ASSERT_FALSE(run.err.empty());
        // The first newline must be the last character: "bad\n" has size 4 and its newline at 3.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(Exists(c.output));
        }
    }
    EXPECT_EQ(ReadFile(kept), "an older render");
    // Nothing but the two files made above: no temporaries, no partial output.
    EXPECT_EQ(FolderEntries(dir).size(), 2u);
}

}  // namespace
}  // namespace vadaz

#endif
