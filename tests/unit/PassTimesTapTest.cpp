// The tap in front of standard error: the plugin's report lines are read (and
// kept off the terminal when asked), everything else reaches the real stream
// byte for byte, and Sync sees a report printed just before it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "player/session/PassTimesTap.h"
#include "tests/common/TempPath.h"

namespace vadaz {
namespace {

// Standard error goes to a file for the test's span, so what the tap hands on can be read.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path) : path(path) {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        FILE* file = std::fopen(path.c_str(), "wb");
        dup2(fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StandardErrorToFile() { Restore(); }
    std::string Restore() {
        if (saved < 0) return "";
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }

private:
    std::string path;
    int saved = -1;
};

const char kReport[] =
    "passes ms: stab 0.125 fields 1.500 hist 0.001 pre 0.002 state 0.003 main 2.250 blit 0.000 debris 3.125\n";

TEST(PassTimesTap, SyncSeesTheReportAndEveryOtherByteReachesTheRealStream) {
    for (const bool echoReports : {false, true}) {
        StandardErrorToFile redirect(TestTempPath(".stderr"));
        const std::string longLine(10000, 'x');  // longer than the tap keeps to read a report
        std::string shown;
        {
            PassTimesTap tap;
            ASSERT_TRUE(tap.Start(echoReports));
            std::fputs("shader log: 0:1 error\n", stderr);
            PassTimes times;
            ASSERT_TRUE(tap.Sync(times));
            EXPECT_EQ(times.reports, 0);

            std::fputs(kReport, stderr);
            ASSERT_TRUE(tap.Sync(times));
            EXPECT_EQ(times.reports, 1);
            EXPECT_EQ(times.names[7], "debris");
            EXPECT_DOUBLE_EQ(times.ms[5], 2.25);

            std::fputs((longLine + "\n").c_str(), stderr);
            std::fputs("no newline at the end", stderr);
            tap.Stop();
            EXPECT_FALSE(tap.Sync(times));  // stopped: no wait, the last figures
            EXPECT_EQ(times.reports, 1);
        }
        shown = redirect.Restore();
        const std::string expected = std::string("shader log: 0:1 error\n") + (echoReports ? kReport : "") + longLine +
                                     "\nno newline at the end";
        EXPECT_EQ(shown, expected) << "echoReports " << echoReports;
    }
}

}  // namespace
}  // namespace vadaz
