// A small queue between two threads of a pipeline: Push waits while it is
// full, Pop while it is empty, and Close wakes both for good, so a stage that
// fails (or a render that stops early) never leaves another waiting forever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace vadaz {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity(capacity > 0 ? capacity : 1) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False (item not taken) once the queue is closed.
    bool Push(T item) {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) return false;
        items.push_back(std::move(item));
        notEmpty.notify_one();
        return true;
    }

    // False when closed and nothing is left: what was pushed before Close
    // still comes out, so the consumer finishes what it was given.
    bool Pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return closed || !items.empty(); });
        if (items.empty()) return false;
        item = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return true;
    }

    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notFull.notify_all();
        notEmpty.notify_all();
    }

    // Close, and what was queued is dropped: for a consumer that stops.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        items.clear();
        notFull.notify_all();
        notEmpty.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::deque<T> items;
    std::size_t capacity;
    bool closed = false;
};

}  // namespace vadaz
