/*
 * Measures what the process holds at one moment, as live GL objects by kind, heap bytes and
 * process memory, so that samples can be compared. CountGLObjects fills a GLObjectCounts, and
 * Describe and Difference turn it into text by walking the shared table kCountFields. Counting
 * needs a current GL context with GLEW set up. The two memory functions pick their source by
 * platform at compile time and answer 0 when they have no figure.
 */
#include "player/validator/Resources.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace vadaz::validate {

// Compares the fields by hand and not through kCountFields, so a new kind of object has to be
// added here, in the table and in CountGLObjects.
bool GLObjectCounts::operator==(const GLObjectCounts& o) const {
    return textures == o.textures && framebuffers == o.framebuffers && renderbuffers == o.renderbuffers &&
           programs == o.programs && shaders == o.shaders && buffers == o.buffers && vertexArrays == o.vertexArrays &&
           queries == o.queries && samplers == o.samplers;
}

namespace {

struct CountField {
    const char* name;
    int GLObjectCounts::*field;
};
const CountField kCountFields[] = {
    {"textures", &GLObjectCounts::textures},
    {"framebuffers", &GLObjectCounts::framebuffers},
    {"renderbuffers", &GLObjectCounts::renderbuffers},
    {"programs", &GLObjectCounts::programs},
    {"shaders", &GLObjectCounts::shaders},
    {"buffers", &GLObjectCounts::buffers},
    {"vertex arrays", &GLObjectCounts::vertexArrays},
    {"queries", &GLObjectCounts::queries},
    {"samplers", &GLObjectCounts::samplers},
};

}  // namespace

std::string GLObjectCounts::Describe() const {
    std::string text;
    for (const CountField& f : kCountFields) {
        if (!text.empty()) text += ", ";
        text += std::to_string(this->*(f.field)) + " " + f.name;
    }
    return text;
}

// Lists only the kinds that changed: 5 textures against 3 and 1 buffer against 2 give "textures
// +2, buffers -1". The minus sign comes from to_string, so only the plus is added. No change gives
// an empty string.
std::string GLObjectCounts::Difference(const GLObjectCounts& baseline) const {
    std::string text;
    for (const CountField& f : kCountFields) {
        const int delta = this->*(f.field) - baseline.*(f.field);
        if (delta == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::string(f.name) + (delta > 0 ? " +" : " ") + std::to_string(delta);
    }
    return text;
}

GLObjectCounts CountGLObjects() {
    // The next name of each kind bounds the names handed out so far (drivers
    // hand out the lowest free name or count upwards); the margin covers names
    // freed below a live one.
    GLuint high = 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    high = std::max(high, name);
    glDeleteTextures(1, &name);
    glGenFramebuffers(1, &name);
    high = std::max(high, name);
    glDeleteFramebuffers(1, &name);
    glGenRenderbuffers(1, &name);
    high = std::max(high, name);
    glDeleteRenderbuffers(1, &name);
    glGenBuffers(1, &name);
    high = std::max(high, name);
    glDeleteBuffers(1, &name);
    glGenVertexArrays(1, &name);
    high = std::max(high, name);
    glDeleteVertexArrays(1, &name);
    glGenQueries(1, &name);
    high = std::max(high, name);
    glDeleteQueries(1, &name);
    glGenSamplers(1, &name);
    high = std::max(high, name);
    glDeleteSamplers(1, &name);
    name = glCreateProgram();
    high = std::max(high, name);
    glDeleteProgram(name);
    name = glCreateShader(GL_VERTEX_SHADER);
    high = std::max(high, name);
    glDeleteShader(name);
    // One limit serves all kinds: if the highest probe is 40, names 1 to 1064 are asked about for
    // each of the nine kinds. That makes at least 9 * 1024 GL calls, so this is no function to run
    // every frame.
    const GLuint limit = high + 1024u;

    GLObjectCounts counts;
    // Starts at 1 because 0 is not an object name. A texture or buffer name that was generated but
    // never bound does not count as an object. Framebuffers and vertex arrays belong to one
    // context, so compare only samples taken in the same one.
    for (GLuint n = 1; n <= limit; ++n) {
        counts.textures += glIsTexture(n) ? 1 : 0;
        counts.framebuffers += glIsFramebuffer(n) ? 1 : 0;
        counts.renderbuffers += glIsRenderbuffer(n) ? 1 : 0;
        counts.programs += glIsProgram(n) ? 1 : 0;
        counts.shaders += glIsShader(n) ? 1 : 0;
        counts.buffers += glIsBuffer(n) ? 1 : 0;
        counts.vertexArrays += glIsVertexArray(n) ? 1 : 0;
        counts.queries += glIsQuery(n) ? 1 : 0;
        counts.samplers += glIsSampler(n) ? 1 : 0;
    }
    return counts;
}

std::size_t LiveHeapBytes() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Bytes in blocks handed out, without freed blocks the allocator keeps. Sanitizer builds are
    // excluded because they replace malloc, and glibc's counters would not see their allocations.
    return mallinfo2().uordblks;
#elif defined(_WIN32)
    // Busy blocks of every heap of the process (the C runtime's malloc and
    // operator new end up in one of them).
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // GetProcessHeaps answers the real number of heaps even when the array is too small, so a
    // second call with that size fetches them. The extra bound in the loop below covers heaps
    // created between the two calls.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    }
    std::size_t total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        // The lock keeps other threads from changing the heap during the walk; a heap that cannot
        // be locked is left out of the total.
        if (!HeapLock(heaps[i])) continue;
        // The entry must start zeroed: a null lpData tells HeapWalk to begin at the start of the
        // heap.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
#else
    return 0;
#endif
}

std::size_t ProcessMemoryBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters))) {
        return 0;
    }
    // Wine leaves the private count at 0; its working set is the resident size.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.WorkingSetSize;
#else
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    // The file counts in pages, total size first. The size is read only to reach the resident
    // count: 2500 pages of 4096 bytes give 10240000.
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace vadaz::validate
