/*
 * Turns shader sources into linked programs and shares them between ShaderProgram objects.
 * Compile() first looks in the registry for an entry with the same context and key; only on a miss
 * does it compile, link and add a new entry. Entries count their users, and the Release() that
 * drops the last one deletes the GL program. Release() must therefore be called explicitly, with
 * the owning context current. Uniform locations are cached per object and cleared whenever its
 * program changes.
 */
#include "runtime/ShaderProgram.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/Platform.h"

// ---------------------------------------------------------------------------
// [SECTION] Program registry
// ---------------------------------------------------------------------------
namespace {

// One per process, never destroyed: instances of different contexts may compile
// on different threads, so this is the one structure guarded by a lock.
struct ProgramRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ProgramEntry>> entries;
};

// Lives until the library is unloaded; hosts destroy their instances first.
ProgramRegistry& Registry() {
    static ProgramRegistry registry;
    return registry;
}

// Joins the sources and varyings with separators so that text cannot slide from one part to the
// next. Vertex "A", no geometry, fragment "B" and varying "p" give A 01 01 B 01 p 02. A null and
// an empty geometry source give the same key, matching Compile(), which skips the stage for both.
// vs must not be null.
std::string MakeKey(const char* vs, const char* gs, const char* fs, const std::vector<std::string>& varyings) {
    std::string key = vs;
    key += '\x01';
    if (gs) key += gs;
    key += '\x01';
    if (fs) key += fs;
    key += '\x01';
    for (const std::string& v : varyings) {
        key += v;
        key += '\x02';
    }
    return key;
}

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

}  // namespace

size_t ProgramRegistryEntryCount() {
    ProgramRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.entries.size();
}

void EmitDiagnostic(const std::string& message) {
    platform::DebuggerOutput(message.c_str());
    platform::DebuggerOutput("\n");
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// [SECTION] Compile and release
// ---------------------------------------------------------------------------
bool ShaderProgram::Compile(const char* vs, const char* gs, const char* fs) {
    if (IsEmpty(vs)) return false;
    // A program without a fragment stage is accepted only when it captures varyings through
    // transform feedback.
    if (IsEmpty(fs) && transformFeedbackVaryings.empty()) return false;

    // Gives up any program held from an earlier Compile(), so this object never counts as a user
    // of two entries.
    Release();
    void* ctx = platform::CurrentGLContext();
    std::string key = MakeKey(vs, gs, fs, transformFeedbackVaryings);

    ProgramRegistry& reg = Registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        for (const std::shared_ptr<ProgramEntry>& entry : reg.entries) {
            // Program names mean something only within their context, so equal sources in another
            // context are not a match.
            if (entry->context != ctx || entry->key != key) continue;
            // An entry whose program died with its context is never reused.
            if (!glIsProgram(entry->program)) continue;
            // Counted while the lock is held, so a Release() on another thread cannot drop the
            // entry between finding it and claiming it.
            entry->users += 1;
            registryEntry = entry;
            program = entry->program;
            uniformCache.clear();
            return true;
        }
    }

    // Each stage runs only if the ones before it succeeded. The names go straight into the
    // members, so on failure Release() can delete whatever was created.
    bool ok = CompileStage(GL_VERTEX_SHADER, vs, vertexShader);
    if (ok && !IsEmpty(gs)) ok = CompileStage(GL_GEOMETRY_SHADER, gs, geometryShader);
    if (ok && !IsEmpty(fs)) ok = CompileStage(GL_FRAGMENT_SHADER, fs, fragmentShader);
    if (ok) ok = Link();
    if (!ok) {
        Release();
        return false;
    }

    // The linked program no longer needs its shader objects. They are detached first because GL
    // only marks an attached shader for deletion.
    for (GLuint* shader : {&vertexShader, &geometryShader, &fragmentShader}) {
        if (*shader == 0) continue;
        glDetachShader(program, *shader);
        glDeleteShader(*shader);
        *shader = 0;
    }

    auto entry = std::make_shared<ProgramEntry>();
    entry->context = ctx;
    entry->key = std::move(key);
    entry->program = program;
    entry->users = 1;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.entries.push_back(entry);
    }
    registryEntry = std::move(entry);
    return true;
}

bool ShaderProgram::CompileStage(GLenum stage, const char* source, GLuint& shader) {
    GL_CHECK(shader = glCreateShader(stage));
    GL_CHECK(glShaderSource(shader, 1, &source, nullptr));
    GL_CHECK(glCompileShader(shader));
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return true;

    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // One extra zeroed byte keeps the text terminated even when the driver reports a log length of
    // 0; the message is then just the prefix.
    std::vector<char> log(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    const char* prefix = stage == GL_VERTEX_SHADER     ? "Vertex Shader error: "
                         : stage == GL_GEOMETRY_SHADER ? "Geometry Shader error: "
                                                       : "Fragment Shader error: ";
    EmitDiagnostic(std::string(prefix) + log.data());
    return false;
}

bool ShaderProgram::Link() {
    uniformCache.clear();
    GL_CHECK(program = glCreateProgram());
    GL_CHECK(glAttachShader(program, vertexShader));
    if (geometryShader) GL_CHECK(glAttachShader(program, geometryShader));
    if (fragmentShader) GL_CHECK(glAttachShader(program, fragmentShader));

    if (!transformFeedbackVaryings.empty()) {
        std::vector<const char*> names;
        for (const std::string& v : transformFeedbackVaryings) names.push_back(v.c_str());
        // Has to come before glLinkProgram, since the varyings take effect at link time.
        // Interleaved means they are all written to one buffer, in list order.
        GL_CHECK(glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                             GL_INTERLEAVED_ATTRIBS));
    }

    GL_CHECK(glLinkProgram(program));
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) return true;

    char log[1024] = {};
    glGetProgramInfoLog(program, 1023, nullptr, log);
    log[1023] = '\0';
    // Link failures carry the fragment prefix: hosts and tools grep for it.
    EmitDiagnostic(std::string("Fragment Shader error: ") + log);
    return false;
}

void ShaderProgram::Release() {
    if (registryEntry) {
        // Moved to a local so this object lets go of the entry at once, while the entry itself
        // stays alive for the deletion after the lock.
        std::shared_ptr<ProgramEntry> entry = std::move(registryEntry);
        registryEntry.reset();
        ProgramRegistry& reg = Registry();
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            // With two users the count goes from 2 to 1 and the program stays; the second
            // Release() reaches 0 and removes the entry.
            entry->users -= 1;
            if (entry->users <= 0) {
                last = true;
                reg.entries.erase(std::remove(reg.entries.begin(), reg.entries.end(), entry), reg.entries.end());
            }
        }
        // glIsProgram guards against a name that is no longer a program in the current context,
        // such as one that went away with its context.
        if (last && glIsProgram(entry->program)) glDeleteProgram(entry->program);
        // Zeroed even when others still use the program, so the block further down cannot delete a
        // shared one. That block handles only a program that never reached the registry, as after
        // a failed link.
        program = 0;
    }
    for (GLuint* shader : {&vertexShader, &fragmentShader, &geometryShader}) {
        if (*shader == 0) continue;
        glDeleteShader(*shader);
        *shader = 0;
    }
    if (program != 0) {
        glDeleteProgram(program);
        program = 0;
    }
    uniformCache.clear();
}

// ---------------------------------------------------------------------------
// [SECTION] Uniforms
// ---------------------------------------------------------------------------
GLint ShaderProgram::FindUniform(const char* name) {
    auto it = uniformCache.find(name);
    if (it != uniformCache.end()) return it->second;
    const GLint location = program ? glGetUniformLocation(program, name) : -1;
    // A missing name is cached as -1 too, so it is not asked for again. GL ignores writes to
    // location -1, so setting a uniform the shader lacks or the compiler removed has no effect.
    uniformCache.emplace(name, location);
    return location;
}

void ShaderProgram::SetFloat(const char* name, float f) { GL_CHECK(glUniform1f(FindUniform(name), f)); }

void ShaderProgram::SetVec2(const char* name, float x, float y) { GL_CHECK(glUniform2f(FindUniform(name), x, y)); }

void ShaderProgram::SetVec3(const char* name, float x, float y, float z) {
    GL_CHECK(glUniform3f(FindUniform(name), x, y, z));
}

void ShaderProgram::SetVec4(const char* name, float x, float y, float z, float w) {
    GL_CHECK(glUniform4f(FindUniform(name), x, y, z, w));
}

void ShaderProgram::SetInt(const char* name, GLint i) { GL_CHECK(glUniform1i(FindUniform(name), i)); }
