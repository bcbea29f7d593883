// A linked GLSL program built from in-memory sources. Identical sources in one
// GL context share one program through the process-wide ProgramRegistry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/GL.h"

struct ProgramEntry {
    void* context = nullptr;  // GL context current while the program was compiled
    std::string key;          // vertex 0x01 geometry 0x01 fragment 0x01 varyings(each + 0x02)
    GLuint program = 0;
    int users = 0;  // ShaderPrograms holding this entry
};

class ShaderProgram {
public:
    ShaderProgram() = default;
    ~ShaderProgram() = default;  // GL objects are given back by Release(), never here
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    bool Compile(const char* vertexSource, const char* geometrySource, const char* fragmentSource);
    bool Compile(const std::string& vertexSource, const std::string& fragmentSource) {
        return Compile(vertexSource.c_str(), nullptr, fragmentSource.c_str());
    }
    void Release();

    GLuint GetGLID() const { return program; }
    bool IsReady() const { return program != 0; }

    // Location of an active uniform, -1 when the program has none by that name.
    // Looked up once per name, then served from the cache without allocating.
    GLint FindUniform(const char* name);

    // Setters on the currently bound program.
    void SetFloat(const char* name, float f);
    void SetVec2(const char* name, float x, float y);
    void SetVec3(const char* name, float x, float y, float z);
    void SetVec4(const char* name, float x, float y, float z, float w);
    void SetInt(const char* name, GLint i);

    std::vector<std::string> transformFeedbackVaryings;

private:
    bool CompileStage(GLenum stage, const char* source, GLuint& shader);
    bool Link();

    GLuint vertexShader = 0;
    GLuint geometryShader = 0;
    GLuint fragmentShader = 0;
    GLuint program = 0;
    std::shared_ptr<ProgramEntry> registryEntry;
    std::map<std::string, GLint, std::less<>> uniformCache;
};

// Sends one diagnostic message to the debugger output and standard output.
void EmitDiagnostic(const std::string& message);

// Number of live registry entries (for tests of sharing and teardown).
size_t ProgramRegistryEntryCount();
