// Process-wide GL_RGBA8 scratch targets shared by instances of one GL context
// that ask for the same size: the scaled output and the debris source.
#pragma once

#include <cstddef>

#include "runtime/RenderTarget.h"

struct SharedTargetEntry {
    void* context = nullptr;  // GL context current when the entry was made
    int width = 0;
    int height = 0;
    int internalFormat = GL_RGBA8;
    int referenceCount = 0;
    RenderTarget target;
};

// A holder of one reference (or none).
using SharedTargetSlot = SharedTargetEntry*;

bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height);
void ReleaseSharedTarget(SharedTargetSlot& slot);

// Number of live entries, for tests.
size_t SharedTargetCount();
