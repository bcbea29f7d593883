// The performance log's timestamp ring and log file, and the pass timing
// report, in a real GL context. GL query calls are counted by swapping GLEW's
// entry points for counting wrappers, which also lets a test pretend that no
// GPU result ever arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/PassTimer.h"
#include "diagnostics/PerfLog.h"
#include "runtime/RenderTarget.h"
#include "tests/gl/GLContextFixture.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Query call trace
// ---------------------------------------------------------------------------

struct QueryTrace {
    int calls = 0;                // every query entry point below
    int counters = 0;             // glQueryCounter
    int resultReads = 0;          // glGetQueryObjectui64v
    bool neverAvailable = false;  // answer "not yet" to every availability check

    PFNGLGENQUERIESPROC gen = nullptr;
    PFNGLDELETEQUERIESPROC del = nullptr;
    PFNGLQUERYCOUNTERPROC counter = nullptr;
    PFNGLBEGINQUERYPROC begin = nullptr;
    PFNGLENDQUERYPROC end = nullptr;
    PFNGLGETQUERYOBJECTIVPROC getiv = nullptr;
    PFNGLGETQUERYOBJECTUIVPROC getuiv = nullptr;
    PFNGLGETQUERYOBJECTUI64VPROC getui64v = nullptr;
    PFNGLGETQUERYIVPROC getQueryiv = nullptr;
};
QueryTrace gTrace;

void GLAPIENTRY TraceGen(GLsizei n, GLuint* ids) {
    ++gTrace.calls;
    gTrace.gen(n, ids);
}
void GLAPIENTRY TraceDelete(GLsizei n, const GLuint* ids) {
    ++gTrace.calls;
    gTrace.del(n, ids);
}
void GLAPIENTRY TraceCounter(GLuint id, GLenum target) {
    ++gTrace.calls;
    ++gTrace.counters;
    gTrace.counter(id, target);
}
void GLAPIENTRY TraceBegin(GLenum target, GLuint id) {
    ++gTrace.calls;
    gTrace.begin(target, id);
}
void GLAPIENTRY TraceEnd(GLenum target) {
    ++gTrace.calls;
    gTrace.end(target);
}
void GLAPIENTRY TraceGetiv(GLuint id, GLenum name, GLint* value) {
    ++gTrace.calls;
    gTrace.getiv(id, name, value);
    if (gTrace.neverAvailable && name == GL_QUERY_RESULT_AVAILABLE) *value = 0;
}
void GLAPIENTRY TraceGetuiv(GLuint id, GLenum name, GLuint* value) {
    ++gTrace.calls;
    gTrace.getuiv(id, name, value);
}
void GLAPIENTRY TraceGetui64v(GLuint id, GLenum name, GLuint64* value) {
    ++gTrace.calls;
    ++gTrace.resultReads;
    gTrace.getui64v(id, name, value);
}
void GLAPIENTRY TraceGetQueryiv(GLenum target, GLenum name, GLint* value) {
    ++gTrace.calls;
    gTrace.getQueryiv(target, name, value);
}

// Installs the wrappers for its lifetime.
class ScopedQueryTrace {
public:
    ScopedQueryTrace() {
        gTrace = QueryTrace{};
        gTrace.gen = glGenQueries;
        gTrace.del = glDeleteQueries;
        gTrace.counter = glQueryCounter;
        gTrace.begin = glBeginQuery;
        gTrace.end = glEndQuery;
        gTrace.getiv = glGetQueryObjectiv;
        gTrace.getuiv = glGetQueryObjectuiv;
        gTrace.getui64v = glGetQueryObjectui64v;
        gTrace.getQueryiv = glGetQueryiv;
        __glewGenQueries = TraceGen;
        __glewDeleteQueries = TraceDelete;
        __glewQueryCounter = TraceCounter;
        __glewBeginQuery = TraceBegin;
        __glewEndQuery = TraceEnd;
        __glewGetQueryObjectiv = TraceGetiv;
        __glewGetQueryObjectuiv = TraceGetuiv;
        __glewGetQueryObjectui64v = TraceGetui64v;
        __glewGetQueryiv = TraceGetQueryiv;
    }
    ~ScopedQueryTrace() {
        __glewGenQueries = gTrace.gen;
        __glewDeleteQueries = gTrace.del;
        __glewQueryCounter = gTrace.counter;
        __glewBeginQuery = gTrace.begin;
        __glewEndQuery = gTrace.end;
        __glewGetQueryObjectiv = gTrace.getiv;
        __glewGetQueryObjectuiv = gTrace.getuiv;
        __glewGetQueryObjectui64v = gTrace.getui64v;
        __glewGetQueryiv = gTrace.getQueryiv;
    }
    ScopedQueryTrace(const ScopedQueryTrace&) = delete;
    ScopedQueryTrace& operator=(const ScopedQueryTrace&) = delete;
};

// ---------------------------------------------------------------------------
// Regular expression from a printf format
// ---------------------------------------------------------------------------

// Each conversion becomes one capture group; widths are checked separately by
// MatchesFormat because a regular expression cannot count padding.
struct FormatPattern {
    std::regex regex;
    std::vector<int> widths;
};

FormatPattern PatternFromFormat(const std::string& format) {
    FormatPattern out;
    std::string re = "^";
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
            re += c == '\n' ? std::string("\\n") : std::string(1, c);
            continue;
        }
        ++i;
        if (format[i] == '%') {
            re += '%';
            continue;
        }
        const bool left = format[i] == '-';
        if (left) ++i;
        int width = 0;
        while (std::isdigit(static_cast<unsigned char>(format[i]))) width = width * 10 + (format[i++] - '0');
        int precision = -1;
        if (format[i] == '.') {
            precision = 0;
            ++i;
            while (std::isdigit(static_cast<unsigned char>(format[i])))
                precision = precision * 10 + (format[i++] - '0');
        }
        std::string body;
        switch (format[i]) {
            case 's': body = ".*?"; break;
            case 'd': body = "-?[0-9]+"; break;
            case 'f': body = precision == 0 ? "-?[0-9]+" : "-?[0-9]+\\.[0-9]{" + std::to_string(precision) + "}"; break;
            default: ADD_FAILURE() << "unsupported conversion " << format[i]; break;
        }
        // Left-aligned padding is lazy so the literal text after it, not the
        // group, takes the separating blanks.
        re += left ? "(" + body + " *?)" : "( *" + body + ")";
        out.widths.push_back(width);
    }
    out.regex = std::regex(re + "$");
    return out;
}

// The line matches the format; answers the text of each conversion.
std::vector<std::string> MatchesFormat(const std::string& line, const std::string& format) {
    const FormatPattern pattern = PatternFromFormat(format);
    std::smatch match;
    if (!std::regex_match(line, match, pattern.regex)) {
        ADD_FAILURE() << "line does not follow the format: [" << line << "]";
        return {};
    }
    std::vector<std::string> fields;
    for (size_t k = 0; k < pattern.widths.size(); ++k) {
        fields.push_back(match[k + 1].str());
        EXPECT_GE(fields.back().size(), static_cast<size_t>(pattern.widths[k])) << "field " << k << " of " << line;
    }
    return fields;
}

const char* const kLineFormat =
    "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";
const char* const kReportFormat =
    "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n";

// A small target bound for drawing, so the frames have some GPU work to time
// (the test context has no default framebuffer).
bool BindScratchTarget(RenderTarget& target) {
    if (!target.Initialise(32, 32, GL_RGBA8)) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
    glViewport(0, 0, 32, 32);
    return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) lines.push_back(line + "\n");
    return lines;
}

// ---------------------------------------------------------------------------
// Performance log
// ---------------------------------------------------------------------------

std::vector<std::string> gFolders;
const std::vector<std::string>& TestFolders() { return gFolders; }

const char kName[16] = {'D', 'e', 'd', 'a', ' ', 'V', 'a', 'd', 'a', 'z', 'A', 'v', 'a', 'v', 'i', 'r'};

class PerfLogGLTest : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        const char* previous = std::getenv("FX_PERF");
        hadPerf = previous != nullptr;
        if (hadPerf) savedPerf = previous;
        unsetenv("FX_PERF");
        char pattern[] = "/tmp/vadaz-diag-gl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        gFolders.clear();
        ASSERT_TRUE(BindScratchTarget(scratch));
    }
    void TearDown() override {
        stats.Release();
        scratch.Release();
        if (hadPerf)
            setenv("FX_PERF", savedPerf.c_str(), 1);
        else
            unsetenv("FX_PERF");
        gFolders.clear();
        std::error_code ignored;
        fs::remove_all(root, ignored);
        GLContextTest::TearDown();
    }
    std::string AddFolder(const std::string& name, bool exists, bool marked) {
        const std::string folder = root + "/" + name + "/";
        if (exists) fs::create_directories(folder);
        if (marked) std::fclose(std::fopen((folder + "perf_on").c_str(), "w"));
        gFolders.push_back(folder);
        return folder;
    }
    // Timed frames at 'fps' from 'from' up to 'to' seconds; each frame's GPU
    // work is finished before the next so results are there one frame later
    // (unless finish is false). Answers the number of lines written.
    int RunFrames(double from, double to, double fps = 30.0, bool finish = true) {
        int lines = 0;
        for (double now = from; now < to; now += 1.0 / fps) {
            PerfFrameBeginAt(stats, now, perfSwitch);
            glClear(GL_COLOR_BUFFER_BIT);
            if (PerfFrameEndAt(stats, now + 0.004, 1280, 720, 0.5, kName)) ++lines;
            if (finish) glFinish();
        }
        return lines;
    }

    std::string root;
    bool hadPerf = false;
    std::string savedPerf;
    PerfSwitch perfSwitch{&TestFolders};
    PerfStats stats;
    RenderTarget scratch;
};

// Test that a marker in the second of two existing folders sends the log there,
// one line per five seconds, in the exact layout and with GPU times.
TEST_F(PerfLogGLTest, MarkerInSecondFolderWritesThere) {
    const std::string first = AddFolder("first", true, false);
    const std::string second = AddFolder("second", true, true);

    EXPECT_EQ(RunFrames(0.0, 4.9), 0);
    EXPECT_TRUE(stats.perfOn);
    EXPECT_EQ(RunFrames(4.9, 10.05), 2);  // at 5 s and 10 s

    EXPECT_FALSE(fs::exists(first + "perf.log"));
    const std::vector<std::string> lines = ReadLines(second + "perf.log");
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const std::vector<std::string> f = MatchesFormat(line, kLineFormat);
        ASSERT_EQ(f.size(), 10u);
        EXPECT_TRUE(std::regex_match(f[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
        EXPECT_EQ(f[1], "Deda VadazAvavir");  // exactly the 16 bytes of the name field
        EXPECT_EQ(std::stoi(f[2]), 1280);
        EXPECT_EQ(std::stoi(f[3]), 720);
        EXPECT_EQ(f[4], " 50");
        EXPECT_NEAR(std::stod(f[5]), 30.0, 0.5);
        EXPECT_GE(std::stod(f[6]), 0.0) << "GPU results arrived, so there is an average";
        EXPECT_NEAR(std::stod(f[8]), 4.0, 0.01);  // cpu average: 4 ms per frame
    }
}

// Test that an empty FX_PERF switches the log on in the first candidate, and
// that with no folder at all the line is dropped silently and the window restarts.
TEST_F(PerfLogGLTest, EnvironmentSwitchAndMissingFolder) {
    setenv("FX_PERF", "", 1);
    const std::string present = AddFolder("present", true, false);
    AddFolder("other", true, false);
    EXPECT_EQ(RunFrames(0.0, 5.05), 1);
    EXPECT_EQ(ReadLines(present + "perf.log").size(), 1u);

    PerfStats missing;
    gFolders = {root + "/absent/"};
    PerfSwitch freshSwitch(&TestFolders);
    PerfFrameBeginAt(missing, 0.0, freshSwitch);
    EXPECT_TRUE(missing.perfOn);
    EXPECT_EQ(missing.perfFolder, root + "/absent/");
    PerfFrameEndAt(missing, 0.01, 64, 64, 1.0, kName);
    PerfFrameBeginAt(missing, 5.0, freshSwitch);
    EXPECT_FALSE(PerfFrameEndAt(missing, 5.01, 64, 64, 1.0, kName));
    EXPECT_FALSE(fs::exists(root + "/absent"));
    EXPECT_EQ(missing.perfFrames, 0) << "the next window started";
    EXPECT_DOUBLE_EQ(missing.perfNextLine, 10.01);
    missing.Release();
}

// Test that results are read only once available: with none ever available no
// result is read, the ring fills after four frames and then skips timestamps,
// and the window reports -1.00 as the GPU average.
TEST_F(PerfLogGLTest, UnavailableResultsAreNeverWaitedFor) {
    const std::string folder = AddFolder("f", true, true);
    ScopedQueryTrace trace;
    gTrace.neverAvailable = true;

    RunFrames(0.0, 4.0 / 30.0 - 0.001);  // four frames fill the ring
    EXPECT_EQ(gTrace.counters, 8);
    for (bool issued : stats.perfIssued) EXPECT_TRUE(issued);
    const int before = gTrace.counters;
    EXPECT_EQ(RunFrames(4.0 / 30.0, 5.05), 1);
    EXPECT_EQ(gTrace.counters, before) << "a full ring records no timestamps";
    EXPECT_EQ(gTrace.resultReads, 0) << "no result read before it is available";

    const std::vector<std::string> lines = ReadLines(folder + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = MatchesFormat(lines[0], kLineFormat);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[6], " -1.00");
    EXPECT_EQ(f[7], "  0.00");

    // Once the results arrive the ring drains and timestamps resume.
    gTrace.neverAvailable = false;
    RunFrames(5.1, 5.2);
    EXPECT_GT(stats.gpuSamples, 0);
    EXPECT_GT(gTrace.counters, before);
}

// Test that with both diagnostics off a frame makes no query call, and that
// teardown deletes the log's queries so the next timed frame makes new ones.
TEST_F(PerfLogGLTest, NoQueryCallsWhileOffAndTeardownDeletes) {
    AddFolder("f", true, false);
    PassTimer passTimer(false);
    {
        ScopedQueryTrace trace;
        for (int i = 0; i < 400; ++i) {  // a bit over 13 s: several checks and scans
            const double now = i / 30.0;
            PerfFrameBeginAt(stats, now, perfSwitch);
            for (int g = 0; g < kPassGroupCount; ++g) passTimer.Mark(g);
            passTimer.Report(stderr);
            PerfFrameEndAt(stats, now + 0.001, 64, 64, 1.0, kName);
        }
        stats.Release();
        passTimer.ReleaseContext();
        EXPECT_EQ(gTrace.calls, 0);
    }

    setenv("FX_PERF", "1", 1);
    RunFrames(20.0, 20.2);
    ASSERT_TRUE(stats.perfQueriesMade);
    const std::vector<GLuint> names(std::begin(stats.perfQueries), std::end(stats.perfQueries));
    EXPECT_TRUE(glIsQuery(names[0]));
    stats.Release();
    stats.Release();  // twice is harmless
    EXPECT_FALSE(stats.perfQueriesMade);
    for (GLuint name : names) EXPECT_FALSE(glIsQuery(name));
    for (bool issued : stats.perfIssued) EXPECT_FALSE(issued);
    RunFrames(20.2, 20.3);
    EXPECT_TRUE(stats.perfQueriesMade);
}

// ---------------------------------------------------------------------------
// Pass timing report
// ---------------------------------------------------------------------------

class PassTimerGLTest : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        ASSERT_TRUE(BindScratchTarget(scratch));
    }
    void TearDown() override {
        scratch.Release();
        GLContextTest::TearDown();
    }
    RenderTarget scratch;

    // One render call: every marker with a little GPU work in between, then the report.
    static void Frame(PassTimer& timer) {
        for (int g = 0; g < kPassGroupCount; ++g) {
            timer.Mark(g);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        timer.Report(stderr);
    }
};

// Test that the report prints one line per 30 render calls with the groups in order.
TEST_F(PassTimerGLTest, OneLinePerThirtyCallsInGroupOrder) {
    PassTimer timer(true);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 29; ++i) Frame(timer);
    const std::string early = testing::internal::GetCapturedStderr();
    EXPECT_EQ(early, "");

    testing::internal::CaptureStderr();
    for (int i = 29; i < 90; ++i) Frame(timer);
    const std::string out = testing::internal::GetCapturedStderr();

    std::istringstream stream(out);
    std::string line;
    int lines = 0;
    while (std::getline(stream, line)) {
        ++lines;
        const std::vector<std::string> f = MatchesFormat(line + "\n", kReportFormat);
        ASSERT_EQ(f.size(), static_cast<size_t>(kPassGroupCount));
        for (const std::string& ms : f) EXPECT_GE(std::stod(ms), 0.0);
    }
    EXPECT_EQ(lines, 3);  // at calls 30, 60 and 90
    EXPECT_EQ(timer.Frames(), 90);

    std::string names;
    for (const char* name : kPassGroupNames) names += std::string(name) + " ";
    EXPECT_EQ(names, "stab fields hist pre state main blit debris ");
    timer.ReleaseContext();
}

// Test that a render call that ends early leaves its group open and the next
// marker closes it, and that several contexts each get their own queries
// while adding into the same report.
TEST_F(PassTimerGLTest, EarlyEndAndSeveralContexts) {
    PassTimer timer(true);
    testing::internal::CaptureStderr();
    for (int g = 0; g < 4; ++g) timer.Mark(g);  // a failed call: no report
    Frame(timer);

    vadaz::GLContext other;
    ASSERT_TRUE(other.Create()) << other.CreationError();  // now current
    RenderTarget otherScratch;
    ASSERT_TRUE(BindScratchTarget(otherScratch));
    for (int i = 0; i < 14; ++i) Frame(timer);
    ASSERT_TRUE(context.MakeCurrent());
    for (int i = 0; i < 15; ++i) Frame(timer);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(timer.Frames(), 30);

    // Teardown in one context leaves the other's queries alone; a new marker
    // there makes a fresh set.
    timer.ReleaseContext();
    Frame(timer);
    ASSERT_TRUE(other.MakeCurrent());
    Frame(timer);
    timer.ReleaseContext();
    otherScratch.Release();
    EXPECT_EQ(other.ErrorCount(), 0u) << other.ErrorReport();
    other.Destroy();
    ASSERT_TRUE(context.MakeCurrent());
    timer.ReleaseContext();
}

// Test that the process's timer follows FX_PASS_TIMES as it was at load.
TEST(PassTimerSwitch, ReadAtLoad) { EXPECT_EQ(ProcessPassTimer().Enabled(), std::getenv("FX_PASS_TIMES") != nullptr); }

}  // namespace
