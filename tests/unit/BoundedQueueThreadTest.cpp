// The queue between the render's threads: order kept from one thread to the
// other, Close lets the consumer finish what it was given, Abandon frees a
// producer waiting on a full queue and a consumer waiting on an empty one
// (a stage that fails must never leave another waiting forever).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "player/cli/BoundedQueue.h"

namespace vadaz {
namespace {

TEST(BoundedQueueThread, ItemsCrossInOrderThroughASmallQueue) {
    BoundedQueue<std::vector<int>> queue(2);
    constexpr int kItems = 500;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            if (!queue.Push(std::vector<int>(3, i))) break;
        }
        queue.Close();
    });
    std::vector<int> got;
    std::vector<int> item;
    while (queue.Pop(item)) {
        EXPECT_EQ(item, std::vector<int>(3, item.front()));
        got.push_back(item.front());
    }
    producer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(BoundedQueueThread, CloseRefusesNewItemsButHandsOutTheQueuedOnes) {
    BoundedQueue<int> queue(4);
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    queue.Close();
    EXPECT_FALSE(queue.Push(3));
    int item = 0;
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(item, 1);
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(item, 2);
    EXPECT_FALSE(queue.Pop(item));
}

TEST(BoundedQueueThread, AbandonWakesBothSidesAndDropsWhatWasQueued) {
    BoundedQueue<int> full(1);
    ASSERT_TRUE(full.Push(0));
    BoundedQueue<int> empty(1);
    bool pushed = true;
    bool popped = true;
    std::thread producer([&] { pushed = full.Push(1); });  // waits: the queue is full
    std::thread consumer([&] {
        int item = 0;
        popped = empty.Pop(item);  // waits: nothing comes
    });
    full.Abandon();
    empty.Abandon();
    producer.join();
    consumer.join();
    EXPECT_FALSE(pushed);
    EXPECT_FALSE(popped);
    int item = 0;
    EXPECT_FALSE(full.Pop(item));
}

}  // namespace
}  // namespace vadaz
