// Memory under instance churn: a host that opens and closes effect slots all
// evening must not see the process heap grow. The cycles run with another
// instance alive, as in a host with a second slot, so the shared programs stay
// compiled and what remains after a cycle is what the cycle itself kept.
#include "tests/gl/GLTestFixture.h"

#include <malloc.h>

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

}  // namespace
