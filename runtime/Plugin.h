// ffglqs::Plugin: parameters, the main program, the quad, the frame clock and
// the four framework hooks. ffglqs::Effect: the one-input kind.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/CFFGLPlugin.h"
#include "host/Params.h"
#include "runtime/ScreenQuad.h"
#include "runtime/ShaderProgram.h"

namespace ffglqs {

class Plugin : public CFFGLPlugin {
public:
    explicit Plugin(bool supportTopLeftTextureOrientation);
    ~Plugin() override = default;

    // Host operations.
    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    char* GetParameterDisplay(FFUInt32 index) override;
    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    FFResult SetTextParameter(FFUInt32 index, const char* text) override;
    float GetFloatParameter(FFUInt32 index) override;
    char* GetTextParameter(FFUInt32 index) override;
    FFResult ProcessOpenGL(ProcessOpenGLStruct* frame) override;
    void SetSampleRate(FFUInt32 rate) override;

    // Framework hooks.
    virtual FFResult Init();
    virtual void Update();
    virtual FFResult Render(ProcessOpenGLStruct* frame);
    virtual void Clean();

    // Parameters (construction only).
    void AddParam(const std::shared_ptr<Param>& param);
    void AddRGBColorParam(const std::string& name, float r, float g, float b);
    void AddHueColorParam(const std::string& name, float h, float s, float b, float a);
    // First parameter whose name equals name exactly; empty when there is none.
    std::shared_ptr<Param> GetParam(const char* name) const;
    // Same without touching the reference count, for per-frame reads.
    Param* FindParam(const char* name) const;
    const std::vector<std::shared_ptr<Param>>& GetParams() const { return params; }

    void Include(int snippetId) { includedSnippets.insert(snippetId); }
    const std::set<int>& GetIncludedSnippets() const { return includedSnippets; }
    const std::string& GetFragmentHeader() const { return fragmentHeader; }
    const std::string& GetVertexSource() const { return vertexSource; }
    const std::string& GetFragmentBody() const { return fragmentBody; }

    // Frame clock and uniforms.
    void AdvanceClock();
    void SendStandardUniforms(ShaderProgram& program);
    void SendParameterUniforms(ShaderProgram& program);
    void ResetTriggers();

    float GetTime() const { return time; }
    float GetDeltaTime() const { return deltaTime; }
    int GetFrame() const { return frame; }
    ShaderProgram& GetShader() { return shader; }
    ScreenQuad& GetQuad() { return quad; }

protected:
    std::string fragmentBody;
    std::vector<std::shared_ptr<Param>> params;
    std::vector<std::shared_ptr<ParamFFT>> fftParams;
    ShaderProgram shader;
    ScreenQuad quad;
    float time = 0.0f;
    float deltaTime = 0.0f;
    float lastTime = 0.0f;
    int frame = 0;
    std::int64_t startTime;
    std::set<int> includedSnippets;
    std::string fragmentHeader;
    std::string vertexSource;
};

class Effect : public Plugin {
public:
    explicit Effect(bool supportTopLeftTextureOrientation);
    FFResult Render(ProcessOpenGLStruct* frame) override;
};

// maxUV of a host texture: the picture's share of its storage, in floats.
void MaxUV(const FFGLTextureStruct& texture, float& u, float& v);

}  // namespace ffglqs

// Header + one declaration per parameter + included snippets + body.
std::string BuildFragmentSource(const ffglqs::Plugin& plugin, const std::string& body);

// Standard HSV to RGB; a hue of exactly 1.0 counts as 0.0.
void HsvToRgb(float h, float s, float v, float& r, float& g, float& b);

// Frame clock steps: seconds from the host's time (wrapped at 4096 s) and the
// delta the host-time source reports; seconds since construction otherwise.
float HostClockSeconds(double hostTime);
float HostClockDelta(float t, float lastTime);
float SystemClockSeconds(std::int64_t nowNanos, std::int64_t startNanos);

// The process-wide time source: true when FX_DEMO_CLOCK is defined (read once).
bool UseHostClock();
