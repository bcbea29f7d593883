// What a plugin holds: GL objects in the current context and the process's
// memory, sampled by the instance-cycle check.
#pragma once

#include <cstddef>
#include <string>

namespace vadaz::validate {

// Live GL object names of each kind in the current context.
struct GLObjectCounts {
    int textures = 0, framebuffers = 0, renderbuffers = 0, programs = 0, shaders = 0, buffers = 0, vertexArrays = 0,
        queries = 0, samplers = 0;
    bool operator==(const GLObjectCounts& other) const;
    bool operator!=(const GLObjectCounts& other) const { return !(*this == other); }
    std::string Describe() const;
    // "textures +3, buffers +1" for what grew or shrank against baseline.
    std::string Difference(const GLObjectCounts& baseline) const;
};
// Probes every name up to the highest one the context hands out now (plus a
// margin) with glIsTexture, glIsFramebuffer, ... glIsQuery.
GLObjectCounts CountGLObjects();

// Resident (Linux) or private (Windows) bytes of this process.
std::size_t ProcessMemoryBytes();
// Bytes the C allocator has handed out and not had back: glibc's count over
// every arena, or the busy blocks of every heap of a Windows process (under
// Wine without the driver's, which allocates on the Linux side); 0 where
// unknown (under a sanitizer's allocator).
std::size_t LiveHeapBytes();

}  // namespace vadaz::validate
