// End to end: the built `vadaz render` plays the demo clip and small clips
// made here with FFmpeg's libraries through the built plugin; frame count,
// size and alpha are checked by decoding what it wrote. Bad input must give
// one line, exit status 2 and no output file; no input is ever written over
// and no temporary file outlives the tool, however it ends.
#if defined(VADAZ_HAVE_FFMPEG) && defined(VADAZ_TOOL_PATH)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player/media/DemoClip.h"
#include "player/media/Pixels.h"
#include "player/settings/OptionValues.h"
#include "player/media/VideoReader.h"
#include "player/media/VideoWriter.h"
#include "player/session/HostSession.h"
#include "tests/common/ClipMaker.h"
#include "tests/common/ToolRun.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace vadaz {
namespace {

bool Exists(const std::string& path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0;
}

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
    std::vector<std::uint8_t> rgba;
    while (reader.ReadNext(rgba)) decoded.frames.push_back(rgba);
    return decoded;
}

// A file's sound as mono float samples at its own rate.
struct Sound {
    bool present = false;
    int rate = 0;
    double start = 0.0;  // seconds: the stream's first timestamp
    std::vector<float> samples;

    double Seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
    // Root mean square over [from, to) seconds of the file's clock.
    double Level(double from, double to) const {
        const auto first = static_cast<std::size_t>(std::max(0.0, (from - start) * rate));
        const auto last = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, (to - start) * rate)));
        double sum = 0.0;
        for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
    }
};

Sound ReadSound(const std::string& path) {
    Sound sound;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return sound;
    }
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                          : -1;
    AVCodecContext* decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    SwrContext* mono = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (decoder != nullptr && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        const AVStream* stream = format->streams[index];
        sound.present = true;
        sound.rate = decoder->sample_rate;
        sound.start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0.0;
        AVChannelLayout one = {};
        av_channel_layout_default(&one, 1);
        swr_alloc_set_opts2(&mono, &one, AV_SAMPLE_FMT_FLT, sound.rate, &decoder->ch_layout, decoder->sample_fmt,
                            sound.rate, 0, nullptr);
        EXPECT_GE(swr_init(mono), 0);
        auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) == 0) {
                std::vector<float> out(static_cast<std::size_t>(frame->nb_samples) + 64);
                auto* planes = reinterpret_cast<std::uint8_t*>(out.data());
                const int made = swr_convert(mono, &planes, static_cast<int>(out.size()),
                                             const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
                if (made > 0) sound.samples.insert(sound.samples.end(), out.begin(), out.begin() + made);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            drain();
        }
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    swr_free(&mono);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return sound;
}

// True when the picture has both fully transparent and fully opaque pixels.
bool HasTransparentAndOpaque(const std::vector<std::uint8_t>& rgba) {
    bool transparent = false;
    bool opaque = false;
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        transparent = transparent || rgba[i] == 0;
        opaque = opaque || rgba[i] == 255;
    }
    return transparent && opaque;
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vadaz-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir)).c_str()); }

    // shellPrefix runs first in the same shell (limits, traps).
    RunResult Render(const std::vector<std::string>& args, const std::string& shellPrefix = "",
                     const std::string& plugin = VADAZ_PLUGIN_PATH) {
        std::string command = shellPrefix + Quote(VADAZ_TOOL_PATH) + " render --plugin " + Quote(plugin);
        for (const std::string& arg : args) command += " " + Quote(arg);
        return RunCaptured(command, dir + "/");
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
            RenderDemoFrame(width, height, 0.5 + i / static_cast<double>(fps), rgba);
            EXPECT_TRUE(writer.Write(rgba.data(), error)) << error;
        }
        EXPECT_TRUE(writer.Finish(error)) << error;
        return path;
    }

    // Starts the tool without waiting; its output goes nowhere.
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {VADAZ_TOOL_PATH, "render", "--plugin", VADAZ_PLUGIN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {  // only async-signal-safe calls until exec
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Names in dir (and below) the tool left as temporaries.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".part") != std::string::npos) found.push_back(entry.path().string());
        }
        return found;
    }

    std::string dir;
};

void ExpectOneLine(const RunResult& run) {
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
}

TEST_F(RenderTool, DemoClipToPngFolderKeepsAlphaAndMakesASheet) {
    const RunResult run = Render({"-o", dir + "/frames/", "--size", "96x64", "--frames", "4", "--sheet",
                                  dir + "/sheet.png", "--set", "Cols=1..3", "--set", "Render Scale=Full"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frames   4 at 96x64"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ms average"), std::string::npos) << run.out;
    for (int i = 0; i < 4; ++i) {
        const std::string name = dir + "/frames/" + SequenceFrameName("frame_%04d.png", i);
        const Decoded decoded = DecodeAll(name);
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
        EXPECT_TRUE(HasTransparentAndOpaque(decoded.frames.back()));
        // A clip without sound renders all the same, and the summary says so.
        EXPECT_NE(run.out.find("sound    none: the input has no sound"), std::string::npos) << run.out;
        EXPECT_FALSE(ReadSound(dir + "/out.mov").present);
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
        EXPECT_EQ(decoded.frames[0][3], 255);
    }
    {
        // A still input plays for the frames asked for, into a WebM with alpha.
        const std::string still = MakeClip("still_%d.png", 64, 48, 1, 10);
        const RunResult run = Render({dir + "/still_0.png", "-o", dir + "/out.webm", "--frames", "3"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/out.webm").frames.size(), 3u);
    }
    EXPECT_EQ(FolderEntries(dir).size(), 5u) << "temporary files left behind";
}

TEST_F(RenderTool, BadInputGivesOneLineStatusTwoAndNoOutput) {
    const std::string junk = dir + "/junk.mp4";
    std::ofstream(junk) << "this is not a video\n";
    const std::string kept = dir + "/kept.mp4";
    std::ofstream(kept) << "an older render";
    const std::string folderNamedPng = dir + "/folder.png";
    std::filesystem::create_directory(folderNamedPng);
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string mentions;
    };
    const Case cases[] = {
        {{dir + "/missing.mp4", "-o", dir + "/a.mp4"}, dir + "/a.mp4", "missing.mp4"},
        {{junk, "-o", dir + "/b.mp4"}, dir + "/b.mp4", "junk.mp4"},
        {{"-o", dir + "/c.mp4", "--size", "64x48", "--frames", "2", "--set", "Colz=3"}, dir + "/c.mp4", "Colz"},
        {{"-o", dir + "/d.mp4", "--size", "64x48", "--frames", "2", "--set", "Cols=abc"}, dir + "/d.mp4", "abc"},
        {{"-o", dir + "/e/", "--size", "64x48", "--frames", "2", "--set", "Material=Banana"}, dir + "/e", "Banana"},
        {{"-o", dir + "/k.mp4", "--size", "64x48", "--frames", "2", "--set", "Material=1e30"}, dir + "/k.mp4", "1e30"},
        {{"-o", dir + "/no/such/folder/f.mp4", "--size", "64x48", "--frames", "2"}, dir + "/no", "f.mp4"},
        {{"-o", dir + "/no/g_%04d.png", "--size", "64x48", "--frames", "2"}, dir + "/no", "g_%04d.png"},
        {{"-o", kept, "--size", "64x48", "--frames", "2", "--set", "Cols=9"}, "", "Cols"},
        {{"-o", dir + "/h.avi", "--frames", "2"}, dir + "/h.avi", "h.avi"},
        {{"-o", dir + "/i.mp4", "--size", "64x48", "--frames", "2", "--sheet", dir + "/no/s.png"},
         dir + "/i.mp4",
         "no writable folder"},
        {{"-o", dir + "/j.mp4", "--size", "64x48", "--frames", "2", "--sheet", folderNamedPng},
         dir + "/j.mp4",
         "is a folder"},
    };
    for (const Case& c : cases) {
        const RunResult run = Render(c.args);
        SCOPED_TRACE(c.mentions);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(Exists(c.output));
        }
    }
    EXPECT_EQ(ReadFile(kept), "an older render");
    // Nothing but what was made above: no temporaries, no partial output.
    EXPECT_EQ(FolderEntries(dir).size(), 3u);
    EXPECT_TRUE(FolderEntries(folderNamedPng).empty());
}

TEST_F(RenderTool, RefusesToWriteOverItsInputBySameFileNotSameName) {
    const std::string clip = MakeClip("clip.mov", 32, 16, 3, 10);
    const std::string still = MakeClip("still_%d.png", 32, 16, 1, 10);
    ASSERT_EQ(symlink((dir + "/clip.mov").c_str(), (dir + "/link.mov").c_str()), 0);
    ASSERT_EQ(link((dir + "/clip.mov").c_str(), (dir + "/hard.mov").c_str()), 0);
    for (int n = 1; n <= 3; ++n)
        std::filesystem::copy_file(dir + "/still_0.png", dir + "/shot_000" + std::to_string(n) + ".png");
    // Frames 5 and 6 of a sequence in a folder an output of two frames would
    // tidy up as frames of an older render.
    std::filesystem::create_directory(dir + "/out");
    std::filesystem::copy_file(dir + "/still_0.png", dir + "/out/frame_0005.png");
    std::filesystem::copy_file(dir + "/still_0.png", dir + "/out/frame_0006.png");
    const std::vector<std::string> before = FolderEntries(dir);
    const std::string clipBytes = ReadFile(dir + "/clip.mov");
    const std::string stillBytes = ReadFile(dir + "/still_0.png");
    struct Case {
        std::vector<std::string> args;
        const char* what;
    };
    const Case cases[] = {
        {{clip, "-o", clip}, "output is the input"},
        {{clip, "-o", dir + "/./link.mov"}, "output is a link to the input"},
        {{clip, "-o", dir + "/hard.mov"}, "output is a hard link to the input"},
        {{dir + "/shot_%04d.png", "-o", dir + "/shot_%04d.png", "--frames", "3"}, "output frames are input frames"},
        {{dir + "/still_0.png", "-o", dir + "/x.mov", "--sheet", dir + "/still_0.png"}, "sheet is the input"},
        {{clip, "-o", dir + "/f_%d.png", "--sheet", dir + "/f_1.png"}, "sheet is an output frame"},
        {{dir + "/out/frame_%04d.png", "-o", dir + "/out/", "--frames", "2"}, "output would tidy away the input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = Render(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("refusing to write"), std::string::npos) << run.err;
        ExpectOneLine(run);
    }
    EXPECT_EQ(ReadFile(dir + "/clip.mov"), clipBytes);
    EXPECT_EQ(ReadFile(dir + "/still_0.png"), stillBytes);
    EXPECT_EQ(ReadFile(dir + "/shot_0001.png"), stillBytes);
    EXPECT_EQ(ReadFile(dir + "/out/frame_0005.png"), stillBytes);
    EXPECT_EQ(FolderEntries(dir).size(), before.size());
    EXPECT_EQ(FolderEntries(dir + "/out").size(), 2u);
}

TEST_F(RenderTool, RendersTheFramesTheInputHasAndSaysWhatItHeld) {
    // A plate sequence from 1001 with 1003 missing, at 10 fps.
    const std::string still = MakeClip("still_%d.png", 32, 16, 1, 10);
    for (int n : {1001, 1002, 1004}) {
        std::filesystem::copy_file(dir + "/still_0.png", dir + "/plate." + std::to_string(n) + ".png");
    }
    {
        const RunResult run = Render({dir + "/plate.%04d.png", "-o", dir + "/plate.mov", "--fps", "10"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/plate.mov").frames.size(), 4u);
        EXPECT_NE(run.out.find("source   frames 1001..1004 of 1001..1004; 1 missing"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("no frame 1003"), std::string::npos) << run.err;
    }
    // 4 frames at 20 fps last 0.2 s: 2 frames at 10 fps, not 4.
    const std::string clip = MakeClip("clip.mov", 32, 16, 4, 20);
    {
        const RunResult run = Render({clip, "-o", dir + "/slow.mov", "--fps", "10"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/slow.mov").frames.size(), 2u);
        EXPECT_NE(run.out.find("source   frames 0..2 of 4"), std::string::npos) << run.out;
    }
    // More frames than the clip has: the last one held, and said so.
    {
        const RunResult run = Render({clip, "-o", dir + "/long.mov", "--frames", "6"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/long.mov").frames.size(), 6u);
        EXPECT_NE(run.out.find("the last frame held for 2 more"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("held for the last 2 frames"), std::string::npos) << run.err;
    }
    // A file cut off short: its index promises 10 frames, fewer are there.
    testing::ClipRecipe recipe;
    recipe.frames = 10;
    recipe.indexFirst = true;
    recipe.draw = [](int n, std::vector<std::uint8_t>& rgba) {
        std::uint32_t seed = 777u + static_cast<std::uint32_t>(n);
        for (std::uint8_t& byte : rgba) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
    };
    const std::string cut = dir + "/cut.mov";
    ASSERT_EQ(testing::WriteClip(cut, recipe), "");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    const std::size_t present = DecodeAll(cut).frames.size();
    ASSERT_GT(present, 1u);
    ASSERT_LT(present, 10u);
    {
        const RunResult run = Render({cut, "-o", dir + "/cut_out.mov"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/cut_out.mov").frames.size(), present);
        EXPECT_NE(run.err.find("ended early: " + std::to_string(present) + " of the 10"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("frames   " + std::to_string(present) + " at"), std::string::npos) << run.out;
    }
    // A phone clip stored landscape, to be shown turned a quarter clockwise.
    testing::ClipRecipe phone;
    phone.frames = 1;
    phone.turnClockwise = 90;
    ASSERT_EQ(testing::WriteClip(dir + "/phone.mov", phone), "");
    {
        const RunResult run = Render({dir + "/phone.mov", "-o", dir + "/phone_out.mov"});
        EXPECT_EQ(run.status, 0) << run.err;
        const Decoded decoded = DecodeAll(dir + "/phone_out.mov");
        EXPECT_EQ(decoded.width, 16);
        EXPECT_EQ(decoded.height, 32);
    }
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(RenderTool, InterruptedRenderLeavesNoTemporaryAndKeepsTheOlderOutput) {
    struct Case {
        int signal;
        const char* output;  // in dir; holds an older render
    };
    const Case cases[] = {{SIGINT, "frames/"}, {SIGTERM, "older.mov"}, {SIGHUP, "frames/"}};
    std::filesystem::create_directory(dir + "/frames");
    std::ofstream(dir + "/frames/frame_0000.png") << "older frame";
    std::ofstream(dir + "/older.mov") << "older render";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + std::string(" signal ") + std::to_string(c.signal));
        const pid_t pid = Start({"-o", dir + "/" + c.output, "--size", "32x16", "--frames", "100000"});
        ASSERT_GT(pid, 0);
        // Wait until frames are being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Temporaries().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(Temporaries().empty()) << "the render never started writing";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(kill(pid, c.signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(Temporaries(), std::vector<std::string>());
    }
    EXPECT_EQ(ReadFile(dir + "/frames/frame_0000.png"), "older frame");
    EXPECT_EQ(FolderEntries(dir + "/frames").size(), 1u);
    EXPECT_EQ(ReadFile(dir + "/older.mov"), "older render");
}

TEST_F(RenderTool, OutputsReplaceTheirOlderSelvesWholeAndSayWhy) {
    // A sheet that cannot be written at the end (the file size limit lets the
    // small video through, not the sheet) takes the video with it.
    {
        const RunResult run = Render({"-o", dir + "/a.mp4", "--size", "256x144", "--frames", "2", "--sheet",
                                      dir + "/sheet.png", "--set", "Cols=1..3"},
                                     "trap '' XFSZ; ulimit -f 24; ");
        EXPECT_NE(run.status, 0);
        // Progress lines, then the one that says what failed.
        const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
        EXPECT_NE(run.err.find("sheet.png", last == std::string::npos ? 0 : last), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(dir + "/a.mp4"));
        EXPECT_FALSE(Exists(dir + "/sheet.png"));
        EXPECT_TRUE(Temporaries().empty());
    }
    // A folder output of fewer frames than the one before: the older frames
    // past the new end go, and the tool says what it replaced.
    {
        ASSERT_EQ(Render({"-o", dir + "/frames/", "--size", "32x16", "--frames", "3"}).status, 0);
        const RunResult run = Render({"-o", dir + "/frames/", "--size", "32x16", "--frames", "2"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FolderEntries(dir + "/frames").size(), 2u);
        EXPECT_NE(run.err.find("replaced 2 earlier frames"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("removed 1"), std::string::npos) << run.err;
    }
    // An odd size into H.264 names the way out.
    {
        const RunResult run = Render({"-o", dir + "/odd.mp4", "--size", "63x47", "--frames", "1"});
        EXPECT_EQ(run.status, 2);
        ExpectOneLine(run);
        EXPECT_NE(run.err.find("--size 62x46"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(".mov"), std::string::npos) << run.err;
    }
    // NTSC rates reach the file exactly.
    {
        const RunResult run =
            Render({"-o", dir + "/ntsc.mov", "--size", "32x16", "--frames", "2", "--fps", "30000/1001"});
        EXPECT_EQ(run.status, 0) << run.err;
        VideoReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(dir + "/ntsc.mov", error)) << error;
        EXPECT_EQ(reader.Rate().num, 30000);
        EXPECT_EQ(reader.Rate().den, 1001);
    }
    EXPECT_TRUE(Temporaries().empty());
}

// Where the plugin's look does not matter, the validator's fixture (one cheap
// pass) keeps renders of whole seconds quick.
#ifdef VADAZ_FIXTURE_PLUGIN_PATH
const char* const kCheapPlugin = VADAZ_FIXTURE_PLUGIN_PATH;
#else
const char* const kCheapPlugin = VADAZ_PLUGIN_PATH;
#endif

// A clip whose tone steps up in level each second, so where the sound in an
// output came from, and how it lines up with the pictures, can be read back.
constexpr double kToneLevels[] = {0.1, 0.3, 0.6};
constexpr int kToneFps = 25;

float SteppedTone(double t) {
    const int second = std::min(2, static_cast<int>(t));
    return static_cast<float>(kToneLevels[second] * std::sin(2.0 * 3.14159265358979 * 440.0 * t));
}

// Seconds (file clock) where the level first passes halfway from the first
// second's to the second's, in 5 ms steps: the first step up.
double FirstStep(const Sound& sound) {
    const double threshold = (kToneLevels[0] + kToneLevels[1]) / 2.0 / std::sqrt(2.0);
    for (double t = sound.start; t < sound.start + sound.Seconds(); t += 0.005) {
        if (sound.Level(t, t + 0.02) > threshold) return t;
    }
    return -1.0;
}

TEST_F(RenderTool, SoundComesAlongForTheRenderedSpanInStepWithThePictures) {
    testing::ClipRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.frames = 3 * kToneFps;
    recipe.rate = {kToneFps, 1};
    recipe.tone = SteppedTone;
    ASSERT_EQ(testing::WriteClip(dir + "/aac.mov", recipe), "");
    recipe.sound = testing::ClipRecipe::Sound::Pcm;
    ASSERT_EQ(testing::WriteClip(dir + "/pcm.mov", recipe), "");
    struct Case {
        std::string clip;
        std::string output;
        std::vector<std::string> options;
        std::string said;  // in the summary's sound line
        double seconds;    // of sound and pictures; 0: no sound written
    };
    const Case cases[] = {
        {"aac.mov", "a.mp4", {}, "AAC 48000 Hz mono, copied", 3.0},
        {"aac.mov", "b.mov", {}, "AAC 48000 Hz mono, copied", 3.0},
        {"aac.mov", "c.webm", {}, "encoded as Opus 48000 Hz mono", 3.0},
        {"pcm.mov", "d.mp4", {}, "encoded as AAC 48000 Hz mono", 3.0},
        {"pcm.mov", "e.mov", {}, "copied", 3.0},
        // --start is host time: the pictures still begin at the clip's first
        // frame, and the sound is theirs, cut to the two seconds rendered.
        {"aac.mov", "f.mp4", {"--start", "1", "--duration", "2"}, "copied", 2.0},
        {"pcm.mov", "g.webm", {"--start", "1", "--duration", "2"}, "encoded as Opus", 2.0},
        {"pcm.mov", "h.mp4", {"--frames", "40"}, "encoded as AAC", 1.6},
        {"aac.mov", "i.mp4", {"--no-audio"}, "left out (--no-audio)", 0.0},
        {"aac.mov", "frames/", {"--frames", "2"}, "not written: a PNG sequence holds no sound", 0.0},
    };
    const double frame = 1.0 / kToneFps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " -> " + c.output);
        std::vector<std::string> args = {dir + "/" + c.clip, "-o", dir + "/" + c.output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = Render(args, "", kCheapPlugin);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::size_t line = run.out.find("  sound    ");
        ASSERT_NE(line, std::string::npos) << run.out;
        EXPECT_NE(run.out.substr(line, run.out.find('\n', line) - line).find(c.said), std::string::npos) << run.out;
        if (c.output.back() == '/') continue;
        const Sound sound = ReadSound(dir + "/" + c.output);
        if (c.seconds == 0.0) {
            EXPECT_FALSE(sound.present);
            continue;
        }
        ASSERT_TRUE(sound.present);
        const double pictures = static_cast<double>(DecodeAll(dir + "/" + c.output).frames.size()) / kToneFps;
        EXPECT_NEAR(pictures, c.seconds, 1e-9);
        EXPECT_NEAR(sound.start + sound.Seconds(), pictures, frame) << "sound and pictures end apart";
        // Each whole second holds the clip's level of that second.
        for (int second = 0; second < static_cast<int>(c.seconds); ++second) {
            EXPECT_NEAR(sound.Level(second + 0.2, second + 0.8), kToneLevels[second] / std::sqrt(2.0),
                        0.2 * kToneLevels[second])
                << "second " << second;
        }
        EXPECT_NEAR(FirstStep(sound), 1.0, frame) << "the sound is not in step with the pictures";
    }
}

TEST_F(RenderTool, SoundThatCannotBeDecodedLeavesThePicturesAndSaysSo) {
    testing::ClipRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.frames = 10;
    recipe.tone = SteppedTone;
    recipe.sound = testing::ClipRecipe::Sound::Unreadable;
    ASSERT_EQ(testing::WriteClip(dir + "/bad.mov", recipe), "");
    // Whether it would be encoded (WebM) or copied (MP4): never written as if it were sound.
    for (const std::string output : {"out.webm", "out.mp4"}) {
        SCOPED_TRACE(output);
        const RunResult run = Render({dir + "/bad.mov", "-o", dir + "/" + output}, "", kCheapPlugin);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeAll(dir + "/" + output).frames.size(), 10u);
        EXPECT_FALSE(ReadSound(dir + "/" + output).present);
        EXPECT_NE(run.out.find("cannot be decoded"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("cannot be decoded"), std::string::npos) << run.err;
    }
}

// The pipeline (decoding ahead, read-backs in flight, encoding behind) writes
// exactly the frames of a host drawing one frame at a time, in order.
TEST_F(RenderTool, PipelineWritesTheFramesOfOneByOneRendering) {
    const int width = 160;
    const int height = 96;
    const int frames = 8;
    // The plugin's animation follows host time only with this set (for the
    // tool, which inherits it, and for the session below); else the wall clock.
    setenv("FX_DEMO_CLOCK", "1", 1);
    const RunResult run = Render({"-o", dir + "/frames/", "--size", "160x96", "--frames", std::to_string(frames),
                                  "--start", "2", "--bpm", "100"});
    ASSERT_EQ(run.status, 0) << run.err;
    HostSession session;
    ASSERT_TRUE(session.Load(VADAZ_PLUGIN_PATH)) << session.Error();
    ASSERT_TRUE(session.StartGL()) << session.Error();
    ASSERT_TRUE(session.CreateInstance(width, height)) << session.Error();
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> expected;
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const double clipTime = frame / DemoClip::kFps;
        RenderDemoFrame(width, height, clipTime, picture);
        session.SetClock(2.0 + clipTime, 100.0f);
        ASSERT_TRUE(session.ProcessFrame(picture.data()));
        StraightTopDown(session.ReadBack().data(), width, height, expected);
        const Decoded written = DecodeAll(dir + "/frames/" + SequenceFrameName("frame_%04d.png", frame));
        ASSERT_EQ(written.frames.size(), 1u);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) differing += written.frames[0][i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_TRUE(session.Close()) << session.TakeGLErrors();
    unsetenv("FX_DEMO_CLOCK");
}

// The plugin animates by its own clock, which a render moves with the clip's
// time frame by frame: the same render twice writes the same frames, however
// fast each ran (the layout here is re-drawn six times a second).
TEST_F(RenderTool, TheSameRenderTwiceWritesTheSameFrames) {
    const int frames = 12;
    std::vector<std::vector<std::vector<std::uint8_t>>> runs;
    for (const std::string folder : {"/first/", "/second/"}) {
        const RunResult run = Render({"-o", dir + folder, "--size", "96x54", "--frames", std::to_string(frames),
                                      "--set", "Rate=6", "--set", "Cols=6"});
        ASSERT_EQ(run.status, 0) << run.err;
        runs.emplace_back();
        for (int frame = 0; frame < frames; ++frame) {
            const Decoded written = DecodeAll(dir + folder + SequenceFrameName("frame_%04d.png", frame));
            ASSERT_EQ(written.frames.size(), 1u);
            runs.back().push_back(written.frames[0]);
        }
    }
    for (int frame = 0; frame < frames; ++frame) EXPECT_EQ(runs[0][frame], runs[1][frame]) << "frame " << frame;
}

// A failure in any stage ends the render with the message and status it
// would have had frame by frame, and leaves nothing under the output's name.
TEST_F(RenderTool, AFailureInAnyStageEndsTheRenderWithItsOwnLineAndNoOutput) {
    MakeClip("still_%d.png", 64, 48, 1, 10);
    for (int n = 0; n < 8; ++n) {
        std::filesystem::copy_file(dir + "/still_0.png", dir + "/in_" + std::to_string(n) + ".png");
    }
    std::ofstream(dir + "/in_4.png", std::ios::trunc) << "not a picture";
    struct Case {
        std::vector<std::string> args;
        std::string shellPrefix;
        int status;
        std::string lastLineMentions;
        std::string output;
    };
    const Case cases[] = {
        // Decoding ahead meets a bad frame half-way.
        {{dir + "/in_%d.png", "-o", dir + "/a.mp4", "--fps", "10"}, "", 2, "in_4.png", dir + "/a.mp4"},
        {{dir + "/in_%d.png", "-o", dir + "/b/", "--fps", "10"}, "", 2, "in_4.png", dir + "/b"},
        // The encoding thread cannot write (the file size limit).
        {{"-o", dir + "/c/", "--size", "256x144", "--frames", "12"},
         "trap '' XFSZ; ulimit -f 8; ",
         1,
         "c/frame_",
         dir + "/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLineMentions);
        const RunResult run = Render(c.args, c.shellPrefix);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
        EXPECT_NE(run.err.find(c.lastLineMentions, last == std::string::npos ? 0 : last), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(c.output));
        EXPECT_TRUE(Temporaries().empty());
    }
}

}  // namespace
}  // namespace vadaz

#endif
