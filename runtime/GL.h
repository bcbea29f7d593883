// One place that pulls in the GL entry points (GLEW, loaded once per process),
// and GL_CHECK.
#pragma once

#include <GL/glew.h>

#ifdef VADAZ_GL_CHECK
#include <cstdio>
#endif

// GL_CHECK(call) makes the call as written. Built with VADAZ_GL_CHECK (the
// linux-debug preset) it then reads glGetError and names the call, file and
// line of every error on standard error: a debug run points at the failing
// call where the frame's error count only says that one failed. Every call of
// the plugin that allocates, compiles, binds, sets a uniform or draws goes
// through it. Release builds pay nothing.
#ifdef VADAZ_GL_CHECK
namespace vadaz_gl {
// The report line; answers how many errors were pending (0: none).
inline int CheckCall(const char* call, const char* file, int line) {
    int count = 0;
    for (GLenum error = glGetError(); error != GL_NO_ERROR && count < 16; error = glGetError(), ++count) {
        std::fprintf(stderr, "GL error 0x%04X after %s (%s:%d)\n", static_cast<unsigned>(error), call, file, line);
    }
    return count;
}
}  // namespace vadaz_gl
#define GL_CHECK(call)                                    \
    do {                                                  \
        call;                                             \
        ::vadaz_gl::CheckCall(#call, __FILE__, __LINE__); \
    } while (false)
#else
#define GL_CHECK(call) \
    do {               \
        call;          \
    } while (false)
#endif
