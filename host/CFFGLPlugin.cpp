/*
 * Gives an instance its base behaviour: what the host reports, such as viewport, tempo and time,
 * is stored for subclasses, while parameter access and drawing answer FF_FAIL, null or 0 until
 * overridden.
 */
#include "host/CFFGLPlugin.h"

CFFGLPlugin::CFFGLPlugin(bool supportTopLeft) : CFFGLPluginManager(supportTopLeft) {}

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* vp) {
    // A null viewport keeps the previous one and still counts as success.
    if (vp) viewport = *vp;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::DeInitGL() { return FF_SUCCESS; }

char* CFFGLPlugin::GetParameterDisplay(FFUInt32) { return nullptr; }

FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) { return FF_FAIL; }

FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) { return FF_FAIL; }

float CFFGLPlugin::GetFloatParameter(FFUInt32) { return 0.0f; }

char* CFFGLPlugin::GetTextParameter(FFUInt32) { return nullptr; }

FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_FAIL; }

FFResult CFFGLPlugin::SetTime(double seconds) {
    hostTime = seconds;
    return FF_SUCCESS;
}

void CFFGLPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
    bpm = newBpm;
    barPhase = newBarPhase;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

void CFFGLPlugin::SetSampleRate(FFUInt32 rate) { sampleRate = rate; }

void CFFGLPlugin::PrepareParameterEvents() {}

FFResult CFFGLPlugin::GetInputStatus(FFUInt32 index) {
    const int maxInputs = GetMaxInputs();
    // With two inputs allowed, indices 0 and 1 answer 1 and index 2 answers FF_FAIL. The sign test
    // comes first because a negative limit cast to unsigned would admit nearly every index.
    return (maxInputs > 0 && index < static_cast<FFUInt32>(maxInputs)) ? 1u : FF_FAIL;
}

char* CFFGLPlugin::GetShortName() { return nullptr; }

FFResult CFFGLPlugin::Connect() { return FF_SUCCESS; }

FFResult CFFGLPlugin::Disconnect() { return FF_SUCCESS; }

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* vp) {
    if (vp) viewport = *vp;
    return FF_SUCCESS;
}
