// The clock the host sets for the plugin: every way a plugin reads the time
// answers the host's time inside a plugin call, and only there; so two runs of
// a plugin that animates by the wall clock draw alike whatever the machine's
// speed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "player/interposer/GLInterposer.h"
#include "player/interposer/PluginClock.h"
#include "player/media/TestPicture.h"
#include "player/session/HostSession.h"

namespace {

namespace ip = vadaz::interposer;

// The host's clock on for a test, released however it ends.
struct HostClock {
    explicit HostClock(std::int64_t nanos) { ip::SetPluginClock(nanos); }
    ~HostClock() { ip::ReleasePluginClock(); }
};

struct Route {
    int number;  // ReadClock's route (tests/fixtures/clock_reader.cpp)
    const char* what;
    std::int64_t resolution;  // nanoseconds per step of its reading
    bool followsHost;         // false: a clock that measures work, not time
};

const Route kRoutes[] = {
    {0, "std::chrono::system_clock", 1, true},
    {1, "std::chrono::steady_clock", 1, true},
    {2, "std::chrono::high_resolution_clock", 1, true},
    {3, "clock_gettime CLOCK_REALTIME", 1, true},
    {4, "clock_gettime CLOCK_MONOTONIC", 1, true},
    {5, "clock_gettime CLOCK_MONOTONIC_RAW", 1, true},
    {6, "gettimeofday", 1000, true},
    {7, "time", 1000000000, true},
    {8, "timespec_get TIME_UTC", 1, true},
    {9, "clock_gettime CLOCK_PROCESS_CPUTIME_ID", 1, false},
};

class ClockReader {
public:
    ClockReader() {
        handle = dlopen(VADAZ_CLOCK_READER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) read = reinterpret_cast<std::int64_t (*)(int)>(dlsym(handle, "ReadClock"));
    }
    ~ClockReader() {
        if (handle != nullptr) dlclose(handle);
    }
    bool Loaded() const { return read != nullptr; }
    std::int64_t Outside(int route) const { return read(route); }
    std::int64_t Inside(int route) const {
        const ip::PluginCall inPlugin;
        return read(route);
    }

private:
    void* handle = nullptr;
    std::int64_t (*read)(int) = nullptr;
};

std::int64_t RoundedDown(std::int64_t nanos, std::int64_t resolution) { return nanos - nanos % resolution; }

// Test that each way of reading the time answers the host's time inside a
// plugin call, follows it when moved, and answers the system's outside a
// plugin call, on another thread, and once released; and that a CPU-time
// clock stays the system's.
TEST(PluginClockTest, EveryRouteReadsTheHostsTimeInsidePluginCallsOnly) {
    ASSERT_TRUE(ip::PluginClockAvailable());
    const ClockReader reader;
    ASSERT_TRUE(reader.Loaded()) << dlerror();
    // Two times with parts below a microsecond and a second, in 2001.
    const std::int64_t first = 1000000000123456789, moved = 1000000007987654321;
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.what);
        {
            const HostClock clock(first);
            const std::int64_t inside = reader.Inside(route.number);
            if (route.followsHost) {
                EXPECT_EQ(inside, RoundedDown(first, route.resolution));
                ip::SetPluginClock(moved);
                EXPECT_EQ(reader.Inside(route.number), RoundedDown(moved, route.resolution));
            } else {
                EXPECT_NE(inside, RoundedDown(first, route.resolution));
            }
            EXPECT_NE(reader.Outside(route.number), RoundedDown(moved, route.resolution));
            std::int64_t otherThread = 0;
            {
                const ip::PluginCall inPlugin;  // this thread is in the plugin; the other is not
                std::thread([&] { otherThread = reader.Outside(route.number); }).join();
            }
            EXPECT_NE(otherThread, RoundedDown(moved, route.resolution));
        }
        EXPECT_NE(reader.Inside(route.number), RoundedDown(moved, route.resolution)) << "after release";
    }
}

// What our plugin draws at the given plugin-clock time, its instance made at
// the host's time made (nanoseconds): without FX_DEMO_CLOCK its `time` is
// the seconds since its instance was made, read from the system clock.
std::vector<std::uint8_t> DrawnAt(std::int64_t made, std::int64_t drawn) {
    vadaz::HostSession session;
    EXPECT_TRUE(session.Load(VADAZ_PLUGIN_PATH)) << session.Error();
    EXPECT_TRUE(session.StartGL()) << session.Error();
    const HostClock clock(made);
    EXPECT_TRUE(session.CreateInstance(96, 54)) << session.Error();
    const std::vector<std::uint8_t> input = vadaz::MakeTestPicture(96, 54, 0, vadaz::TestPictureKind::Figure);
    session.SetClock(0.0);
    ip::SetPluginClock(drawn);
    EXPECT_TRUE(session.ProcessFrame(input.data())) << session.Error();
    std::vector<std::uint8_t> picture = session.ReadBack();
    EXPECT_EQ(session.TakeGLErrors(), "");
    return picture;
}

// Test that our plugin, animating by the system clock, draws the same picture
// in two runs given the same plugin-clock times however long the runs take,
// and a different one at another time (so the clock does reach it).
TEST(PluginClockTest, PluginAnimatingByTheSystemClockDrawsAlikeAtTheSameHostTime) {
    ASSERT_EQ(std::getenv("FX_DEMO_CLOCK"), nullptr) << "the plugin would follow the host's time instead";
    const std::int64_t made = 1000000000000000000;
    const std::int64_t second = 1000000000;
    const std::vector<std::uint8_t> a = DrawnAt(made, made + 5 * second);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slower machine
    const std::vector<std::uint8_t> b = DrawnAt(made, made + 5 * second);
    const std::vector<std::uint8_t> other = DrawnAt(made, made + 13 * second / 2);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "same plugin-clock times, different pictures";
    EXPECT_FALSE(a == other) << "the plugin's picture does not follow the plugin clock";
}

}  // namespace
