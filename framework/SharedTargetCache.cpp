/*
 * Hands out reference-counted GL_RGBA8 targets so that holders with the same current context and
 * size draw into one texture. Acquiring keeps a slot that still fits, otherwise drops it, searches
 * the list and creates an entry when none matches; releasing the last reference unlists and
 * deletes it. The list and the counts change only under cacheLock, while each slot belongs to its
 * holder and is read without the lock.
 */
#include "framework/SharedTargetCache.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Platform.h"

namespace {

// Kept until the library is unloaded. Entries belong to one context each, but
// hosts render on several threads (a context each), so the list is behind
// cacheLock.
std::mutex cacheLock;

std::vector<SharedTargetEntry*>& SharedTargetCache() {
    static std::vector<SharedTargetEntry*> cache;
    return cache;
}

bool Matches(const SharedTargetEntry* e, void* ctx, int w, int h) {
    return e->context == ctx && e->width == w && e->height == h && e->internalFormat == GL_RGBA8 && e->target.IsReady();
}

}  // namespace

bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height) {
    void* ctx = platform::CurrentGLContext();
    if (slot && Matches(slot, ctx, width, height)) return true;
    // Comes before the size check, so a zero or negative size still leaves the slot empty, and
    // before cacheLock is taken, because ReleaseSharedTarget locks the same non-recursive mutex.
    ReleaseSharedTarget(slot);
    if (width <= 0 || height <= 0) return false;

    std::lock_guard<std::mutex> hold(cacheLock);
    std::vector<SharedTargetEntry*>& cache = SharedTargetCache();
    for (SharedTargetEntry* e : cache) {
        if (!Matches(e, ctx, width, height)) continue;
        e->referenceCount += 1;
        slot = e;
        return true;
    }
    auto* entry = new SharedTargetEntry();
    entry->context = ctx;
    entry->width = width;
    entry->height = height;
    entry->referenceCount = 1;
    if (!entry->target.Initialise(static_cast<GLuint>(width), static_cast<GLuint>(height), GL_RGBA8)) {
        delete entry;
        return false;
    }
    cache.push_back(entry);
    slot = entry;
    return true;
}

void ReleaseSharedTarget(SharedTargetSlot& slot) {
    if (!slot) return;
    SharedTargetEntry* entry = slot;
    slot = nullptr;
    std::lock_guard<std::mutex> hold(cacheLock);
    entry->referenceCount -= 1;
    if (entry->referenceCount >= 1) return;
    std::vector<SharedTargetEntry*>& cache = SharedTargetCache();
    cache.erase(std::remove(cache.begin(), cache.end(), entry), cache.end());
    entry->target.Release();
    delete entry;
}

size_t SharedTargetCount() {
    std::lock_guard<std::mutex> hold(cacheLock);
    return SharedTargetCache().size();
}
