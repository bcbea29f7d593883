#include "player/cli/BenchCommand.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "player/host/HostSession.h"
#include "player/media/TestPicture.h"

namespace vadaz {

namespace {

const char kCopyVS[] = R"(#version 410 core
layout(location = 0) in vec2 position;
out vec2 uv;
void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }
)";

const char kCopyFS[] = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main() { fragColor = texture(src, uv); }
)";

// The reference: one textured full-screen pass, what the cheapest effect costs.
class CopyPass {
public:
    bool Create() {
        const GLuint vs = Stage(GL_VERTEX_SHADER, kCopyVS), fs = Stage(GL_FRAGMENT_SHADER, kCopyFS);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return ok == GL_TRUE;
    }
    void Draw(GLuint texture) const {
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(glGetUniformLocation(program, "src"), 0);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }
    void Release() {
        glDeleteProgram(program);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
    }

private:
    static GLuint Stage(GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    }
    GLuint program = 0, vao = 0, vbo = 0;
};

template <typename Draw>
double MillisecondsPerFrame(int frames, Draw draw) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        draw(i);
        glFinish();  // the frame is only done when the renderer is
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

int Bad(const std::string& message) {
    std::fprintf(stderr, "vadaz bench: %s\n", message.c_str());
    return 2;
}

int Failed(const std::string& message) {
    std::fprintf(stderr, "vadaz bench: %s\n", message.c_str());
    return 1;
}

}  // namespace

int RunBench(const BenchOptions& options) {
    const std::string& pluginPath = options.pluginPath;
    const int width = options.width;
    const int height = options.height;
    const int frames = options.frames;
    HostSession session;
    if (!session.Load(pluginPath)) return Bad(session.Error());
    if (!session.StartGL()) return Failed("no GL context: " + session.Error());
    PluginHost& host = session.Host();

    using Settings = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::string, Settings>> sets = {
        {"default", {}},
        {"Render Scale 50%", {{"Render_Scale", "50%"}}},
        {"Studio 3D + Volume 3D", {{"Studio_3D", "1"}, {"Volume_3D", "1"}}},
        {"motion reveal", {{"Motion_Mode", "Motion"}}},
    };
    // Debris is born only on a moving person's edges: every material, on the person.
    for (const char* material :
         {"Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks", "Sand Dust", "Digital"})
        sets.push_back({std::string("debris ") + material, {{"Scope", "Person"}, {"Material", material}}});

    CopyPass copy;
    // The copy pass is timed before every set and after the last, so each
    // set's ratio is to copies measured next to it on a shared, drifting machine.
    auto timeCopy = [&]() {
        glBindFramebuffer(GL_FRAMEBUFFER, session.Output().Framebuffer());
        glViewport(0, 0, width, height);
        copy.Draw(session.Input().Handle());  // warm-up
        return MillisecondsPerFrame(frames, [&](int) { copy.Draw(session.Input().Handle()); });
    };
    double copyBefore = 0.0;
    int status = 0;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto& set = sets[s];
        if (!session.CreateInstance(width, height)) return Failed(session.Error());
        if (s == 0) {
            session.Input().Upload(MakeTestPicture(width, height, 0, TestPictureKind::Figure).data());
            if (!copy.Create()) return Failed("the copy pass does not compile");
            copyBefore = timeCopy();
            std::printf("vadaz bench: %dx%d, %d frames each, a moving figure, renderer %s\n", width, height, frames,
                        session.Context().Renderer().c_str());
            std::printf("  %-24s %9.3f ms/frame  (ratio 1.00)\n", "plain copy pass", copyBefore);
        }
        for (const auto& value : set.second) {
            if (!session.SetParameter(value.first.c_str(), value.second.c_str())) return Bad(session.Error());
        }
        double hostTime = 1.0;
        int pictureIndex = 0;
        // The output is not cleared between frames: the copy pass is not either.
        // The figure moves; making and uploading its picture is not timed.
        double total = 0.0;
        auto frame = [&](bool timed) {
            session.Input().Upload(MakeTestPicture(width, height, pictureIndex++, TestPictureKind::Figure).data());
            session.SetClock(hostTime);
            hostTime += 1.0 / 60.0;
            glFinish();
            const auto start = std::chrono::steady_clock::now();
            if (host.ProcessFrame(session.Instance(), &session.Input(), session.Output()) != FF_SUCCESS) status = 1;
            glFinish();
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            if (timed) total += elapsed.count();
        };
        for (int i = 0; i < 8; ++i) frame(false);  // past the warm-up of the temporal passes; debris is born
        for (int i = 0; i < frames; ++i) frame(true);
        const double ms = total / frames;
        const double copyAfter = timeCopy();
        const double copyMs = 0.5 * (copyBefore + copyAfter);
        copyBefore = copyAfter;
        std::printf("  %-24s %9.3f ms/frame  (ratio %.2f)\n", set.first.c_str(), ms, ms / copyMs);
        std::fflush(stdout);
    }
    copy.Release();
    session.DestroyInstance();
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        std::fprintf(stderr, "vadaz bench: GL errors:\n%s\n", glErrors.c_str());
        status = 1;
    }
    return status;
}

}  // namespace vadaz
