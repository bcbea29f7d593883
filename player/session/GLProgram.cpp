/*
 * Builds a GL program from two sources and boils any failure down to one line of text.
 * BuildProgram compiles the vertex stage, then the fragment stage, then links, and stops at the
 * first step that fails. It needs a current context with its entry points loaded, and the caller
 * owns the program it returns.
 */
#include "player/session/GLProgram.h"

#include <GL/glew.h>

namespace vadaz {

namespace {

// A log without a newline comes back whole, because find then answers npos.
std::string FirstLine(const char* log) {
    const std::string text = log;
    return text.substr(0, text.find('\n'));
}

// The compiled stage, or 0 with the compiler's first line in error.
GLuint CompileStage(GLenum type, const char* source, const std::string& what, std::string& error) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // Zero-filled, so an empty log still reads as an empty string; longer logs are cut to 511
        // characters.
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        error = what + "'s " + (type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                " shader does not compile: " + FirstLine(log);
        glDeleteShader(shader);
        shader = 0;
    }
    return shader;
}

}  // namespace

unsigned int BuildProgram(const char* vertexSource, const char* fragmentSource, const std::string& what,
                          std::string& error) {
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource, what, error);
    const GLuint fragment = vertex != 0 ? CompileStage(GL_FRAGMENT_SHADER, fragmentSource, what, error) : 0;
    if (vertex == 0 || fragment == 0) {
        // GL ignores a delete of 0, so this also covers a failed vertex stage.
        glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[512] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        error = what + " does not link: " + FirstLine(log);
        glDeleteProgram(program);
        program = 0;
    }
    return program;
}

}  // namespace vadaz
