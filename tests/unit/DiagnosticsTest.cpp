// Settings-folder candidates, the performance switch and its scan period, the
// log line's layout, and the cost of the diagnostics when they are off. The
// parts that need GPU queries are in tests/gl/DiagnosticsGLTest.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/PassTimer.h"
#include "diagnostics/PerfLog.h"
#include "platform/Paths.h"

#include "tests/common/AllocationCounter.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Candidate folders
// ---------------------------------------------------------------------------

std::map<std::string, std::string> gEnv;
// Stands in for getenv. A missing name gives nullptr and a present but empty one a pointer to "",
// so the cases can tell unset from empty. The pointer leads into gEnv and lasts only until the map
// is next assigned.
const char* FakeEnv(const char* name) {
    auto it = gEnv.find(name);
    return it == gEnv.end() ? nullptr : it->second.c_str();
}

struct CandidateCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
};

// XDG_DOCUMENTS_DIR fills the first slot; when it is unset or empty, HOME/Documents takes its
// place, and HOME itself comes last. HOME=/h alone gives /h/Documents/ZirED/ and /h/ZirED/, while
// XDG_DOCUMENTS_DIR=/d alone gives a single entry.
TEST(SettingsFolderCandidates, LinuxOrderAndMissingVariables) {
    const CandidateCase cases[] = {
        {"documents and home", {{"XDG_DOCUMENTS_DIR", "/d"}, {"HOME", "/h"}}, {"/d/ZirED/", "/h/ZirED/"}},
        {"home only", {{"HOME", "/h"}}, {"/h/Documents/ZirED/", "/h/ZirED/"}},
        {"documents only", {{"XDG_DOCUMENTS_DIR", "/d"}}, {"/d/ZirED/"}},
        {"empty documents means unset",
         {{"XDG_DOCUMENTS_DIR", ""}, {"HOME", "/h"}},
         {"/h/Documents/ZirED/", "/h/ZirED/"}},
        {"empty home drops both home candidates", {{"HOME", ""}}, {}},
        {"nothing", {}, {}},
    };
    for (const CandidateCase& c : cases) {
        gEnv = c.env;
        EXPECT_EQ(platform::LinuxSettingsCandidates(&FakeEnv), c.expected) << c.what;
    }
    // With no lookup function to ask, the result must be an empty list, not a crash.
    EXPECT_TRUE(platform::LinuxSettingsCandidates(nullptr).empty());
}

// The documents path comes first and gets only ZirED appended; OneDrive, USERPROFILE and PUBLIC
// follow in that order and get Documents\ZirED. An empty documents path is dropped, but a variable
// set to an empty value still yields a candidate, unlike on Linux.
TEST(SettingsFolderCandidates, WindowsOrderAndMissingVariables) {
    struct WinCase {
        const char* what;
        std::string documents;
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    const WinCase cases[] = {
        {"all four",
         "C:\\Users\\a\\Documents",
         {{"OneDrive", "C:\\Users\\a\\OneDrive"}, {"USERPROFILE", "C:\\Users\\a"}, {"PUBLIC", "C:\\Users\\Public"}},
         {"C:\\Users\\a\\Documents\\ZirED\\", "C:\\Users\\a\\OneDrive\\Documents\\ZirED\\",
          "C:\\Users\\a\\Documents\\ZirED\\", "C:\\Users\\Public\\Documents\\ZirED\\"}},
        {"no shell folder, duplicates kept",
         "",
         {{"USERPROFILE", "U"}, {"PUBLIC", "U"}},
         {"U\\Documents\\ZirED\\", "U\\Documents\\ZirED\\"}},
        {"an empty value still exists", "", {{"OneDrive", ""}}, {"\\Documents\\ZirED\\"}},
        {"nothing", "", {}, {}},
    };
    for (const WinCase& c : cases) {
        gEnv = c.env;
        EXPECT_EQ(platform::WindowsSettingsCandidates(c.documents, &FakeEnv), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Switch
// ---------------------------------------------------------------------------

// A temporary tree of settings folders; the switch reads the list through a
// plain function, so the list lives in a global the fixture fills.
std::vector<std::string> gFolders;
const std::vector<std::string>& TestFolders() { return gFolders; }

// Starts a test with FX_PERF unset and an empty temporary tree, and restores the environment
// afterwards, so neither the caller's own setting nor an earlier test changes a result.
class PerfSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("FX_PERF");
        // An empty FX_PERF is a real setting that switches the log on, so an empty savedPerf could
        // not stand for unset. The value is copied because the pointer from getenv need not
        // survive unsetenv.
        hadPerf = previous != nullptr;
        if (hadPerf) savedPerf = previous;
        unsetenv("FX_PERF");
        // mkdtemp overwrites the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/vadaz-diag-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        gFolders.clear();
    }
    void TearDown() override {
        if (hadPerf)
            setenv("FX_PERF", savedPerf.c_str(), 1);
        else
            unsetenv("FX_PERF");
        gFolders.clear();
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Adds a candidate; made on disk when exists, with a marker when marked.
    std::string AddFolder(const std::string& name, bool exists, bool marked) {
        const std::string folder = root + "/" + name + "/";
        if (exists) fs::create_directories(folder);
        // The marker can only be created inside an existing folder, so marked needs exists too;
        // DecisionAndFolder passes exists || marked for this reason.
        if (marked) std::fclose(std::fopen((folder + "perf_on").c_str(), "w"));
        gFolders.push_back(folder);
        return folder;
    }

    std::string root;
    bool hadPerf = false;
    std::string savedPerf;
};

TEST_F(PerfSwitchTest, DecisionAndFolder) {
    struct Case {
        const char* what;
        const char* perfEnv;  // null: FX_PERF unset
        bool firstExists, firstMarked, secondExists, secondMarked;
        bool on;
        int folder;  // 0 / 1: that candidate, -1: empty
    };
    const Case cases[] = {
        {"nothing set", nullptr, true, false, true, false, false, -1},
        {"empty FX_PERF switches on, first candidate", "", true, false, true, false, true, 0},
        {"FX_PERF with any value", "0", false, false, false, false, true, 0},
        {"marker in the second candidate", nullptr, true, false, true, true, true, 1},
        {"marker in both: the first wins", nullptr, true, true, true, true, true, 0},
        {"marker beats FX_PERF's default folder", "", true, false, true, true, true, 1},
        {"a marker that is a folder counts", nullptr, true, false, true, true, true, 1},
    };
    // Numbers the folders a0, b0, a1, b1 and so on. The tree lives until TearDown, so a reused
    // name would carry a marker into a later case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gFolders.clear();
        const std::string tag = std::to_string(n++);
        const std::string first = AddFolder("a" + tag, c.firstExists || c.firstMarked, c.firstMarked);
        const std::string second = AddFolder("b" + tag, c.secondExists || c.secondMarked, false);
        if (c.secondMarked) {
            // The description selects the kind of marker: text containing "folder" makes perf_on a
            // directory, other text a file. Rewording a case can therefore change what it tests.
            if (std::string(c.what).find("folder") != std::string::npos)
                fs::create_directory(second + "perf_on");
            else
                std::fclose(std::fopen((second + "perf_on").c_str(), "w"));
        }
        if (c.perfEnv)
            setenv("FX_PERF", c.perfEnv, 1);
        else
            unsetenv("FX_PERF");

        PerfSwitch perfSwitch(&TestFolders);
        const std::string* folder = nullptr;
        EXPECT_EQ(perfSwitch.Query(100.0, &folder), c.on);
        // The pointer must be set even when the switch is off; it then leads to an empty string.
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(*folder, c.folder == 0 ? first : c.folder == 1 ? second : std::string());
    }
}

TEST_F(PerfSwitchTest, NoCandidateLeavesTheFolderEmpty) {
    setenv("FX_PERF", "", 1);
    PerfSwitch perfSwitch(&TestFolders);
    const std::string* folder = nullptr;
    // On and folder are separate answers: FX_PERF alone switches on, so a caller has to cope with
    // on plus an empty path.
    EXPECT_TRUE(perfSwitch.Query(0.0, &folder));
    EXPECT_EQ(*folder, "");
}

TEST_F(PerfSwitchTest, RescansEveryThreeSecondsAndAfterTheClockWentBack) {
    const std::string folder = AddFolder("a", true, false);
    PerfSwitch perfSwitch(&TestFolders);
    // This scan finds no marker and sets the next one for 53. The folder argument may be null when
    // it is not wanted.
    EXPECT_FALSE(perfSwitch.Query(50.0, nullptr));

    std::fclose(std::fopen((folder + "perf_on").c_str(), "w"));
    EXPECT_FALSE(perfSwitch.Query(52.999, nullptr)) << "a scan is not due yet";
    EXPECT_TRUE(perfSwitch.Query(53.0, nullptr)) << "due three seconds after the last scan";

    // The marker goes after the scan at 53, so the next is due at 56. At 55 the earlier answer
    // stands; at 46 the due time is exactly 10 s ahead, which is still allowed; at 45.9 it is 10.1
    // s ahead, so a scan runs and finds nothing.
    fs::remove(folder + "perf_on");
    EXPECT_TRUE(perfSwitch.Query(55.0, nullptr));
    EXPECT_TRUE(perfSwitch.Query(46.0, nullptr)) << "next scan 10 s ahead: not yet a jump back";
    EXPECT_FALSE(perfSwitch.Query(45.9, nullptr)) << "more than 10 s ahead: the clock went back";
}

// ---------------------------------------------------------------------------
// Line layout
// ---------------------------------------------------------------------------

TEST(PerfLine, LayoutOfTheFields) {
    char line[256];
    struct Case {
        const char* name;
        int w, h;
        double scale, fps, gpuAvg, gpuMax, cpuAvg, cpuMax;
        const char* expected;
    };
    // Exactly 16 characters and no terminator, so the formatter must stop reading at 16. Shorter
    // names are padded to that width and longer ones cut.
    const char kFullName[16] = {'D', 'e', 'd', 'a', ' ', 'V', 'a', 'd', 'a', 'z', 'A', 'v', 'a', 'v', 'i', 'r'};
    // The size is right-aligned before the x and left-aligned after it, which keeps the x in one
    // column for 64x48 and 3840x2160. A negative GPU average is printed as it is.
    const Case cases[] = {
        {kFullName, 1920, 1080, 0.75, 59.94, -1.0, 0.0, 1.234, 5.678,
         "2024-01-02 03:04:05  Deda VadazAvavir   1920x1080  scale  75%   59.9 fps  gpu  -1.00 ms (max   0.00)  "
         "cpu  1.23 ms (max  5.68)\n"},
        {"Short", 64, 48, 1.0, 1000.0, 12.5, 100.25, 0.5, 0.75,
         "2024-01-02 03:04:05  Short                64x48    scale 100%  1000.0 fps  gpu  12.50 ms (max 100.25)  "
         "cpu  0.50 ms (max  0.75)\n"},
        {"A name longer than sixteen", 3840, 2160, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0,
         "2024-01-02 03:04:05  A name longer th   3840x2160  scale  50%    0.0 fps  gpu   0.00 ms (max   0.00)  "
         "cpu  0.00 ms (max  0.00)\n"},
    };
    for (const Case& c : cases) {
        FormatPerfLine(line, sizeof line, "2024-01-02 03:04:05", c.name, c.w, c.h, c.scale, c.fps, c.gpuAvg, c.gpuMax,
                       c.cpuAvg, c.cpuMax);
        EXPECT_STREQ(line, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Cost when off
// ---------------------------------------------------------------------------

// With both diagnostics off a frame neither allocates nor touches GL (there is
// no context here, so any GL call would crash), across switch rescans too.
TEST_F(PerfSwitchTest, FramesWhileOffDoNotAllocate) {
    AddFolder("a", true, false);
    AddFolder("b", false, false);
    PerfSwitch perfSwitch(&TestFolders);
    PassTimer passTimer(false);
    PerfStats stats;

    auto frame = [&](double now) {
        PerfFrameBeginAt(stats, now, perfSwitch);
        for (int g = 0; g < kPassGroupCount; ++g) passTimer.Mark(g);
        passTimer.Report(stderr);
        PerfFrameEndAt(stats, now + 0.001, 640, 360, 1.0, "x");
    };
    frame(0.0);  // first scan may size its scratch strings
    gAllocations = 0;
    gCountAllocations = true;
    for (int i = 1; i <= 1200; ++i) frame(i / 60.0);  // 20 s: several scans and checks
    // Counting stops before the assertion, so allocations made by gtest itself stay out of the
    // total.
    gCountAllocations = false;
    EXPECT_EQ(gAllocations.load(), 0);

    // The count is still 0 and is not reset, so the vector's single block must bring it to 1.
    // Without this probe a dead counter would pass the check above.
    gCountAllocations = true;  // the counter itself works
    std::vector<int> probe(100);
    gCountAllocations = false;
    EXPECT_EQ(gAllocations.load(), 1);
    EXPECT_FALSE(stats.perfOn);
    EXPECT_FALSE(stats.perfQueriesMade);
    EXPECT_EQ(passTimer.Frames(), 0);
    EXPECT_FALSE(fs::exists(gFolders[0] + "perf.log"));
}

}  // namespace
