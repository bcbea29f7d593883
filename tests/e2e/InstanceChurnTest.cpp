// Memory under instance churn: a host that opens and closes effect slots all
// evening must not see the process heap grow. The cycles run with another
// instance alive, as in a host with a second slot, so the shared programs stay
// compiled and what remains after a cycle is what the cycle itself kept.
#include "tests/e2e/HostFixture.h"

#include <malloc.h>

#include <string>
#include <vector>

#include "player/validator/Validator.h"

namespace {

// Bytes the allocator has handed out and not had back, whoever holds them
// (the plugin, the C++ library on its behalf, or the GL driver).
std::size_t LiveHeapBytes() { return mallinfo2().uordblks; }

// Test that 1,000 open/close cycles leave the live heap where it was after the
// first few: nothing of an instance outlives it.
TEST_F(PluginTest, LiveHeapIsBackAtBaselineAfterAThousandCycles) {
    ASSERT_NE(CreateInstance(64, 16), nullptr);
    auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            FFInstanceID instance = host.CreateInstance(64, 16);
            ASSERT_NE(instance, nullptr);
            ASSERT_TRUE(host.DestroyInstance(instance));
        }
    };
    cycle(20);  // first-use allocations of the process (GL dispatch, caches) settle here
    const std::size_t baseline = LiveHeapBytes();
    cycle(1000);
    const long long grown = static_cast<long long>(LiveHeapBytes()) - static_cast<long long>(baseline);
    // A few bytes a cycle would already show as kilobytes; allow one page of
    // allocator bookkeeping.
    EXPECT_LE(grown, 4096) << "live heap grew by " << grown << " bytes over 1000 cycles";
}

// Test that the validator's memory check passes our plugin where it judges the
// live heap (level 10): with frames and random parameters on the cycles, the
// heap's fitted growth stays under the tolerance that fails the fixture
// plugin keeping 10 kB a cycle (ValidatorTest).
TEST(InstanceChurnValidatorTest, InstanceCyclesPassAtLevelTen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no live heap count";
#endif
    vadaz::ValidatorOptions options;
    options.pluginPath = VADAZ_PLUGIN_PATH;
    options.level = 10;
    options.seed = 1;
    options.only = "instance cycles";
    std::vector<vadaz::ValidatorCheck> results;
    EXPECT_EQ(vadaz::RunValidator(options, &results), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].passed) << results[0].detail;
    EXPECT_NE(results[0].detail.find("kB a cycle over 800 cycles (fitted; tolerance"), std::string::npos)
        << results[0].detail;
}

}  // namespace
