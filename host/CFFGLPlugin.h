// Host state of one instance and the host operations, in the fixed slot order
// hosts and subclasses rely on.
#pragma once

#include <string>

#include "host/CFFGLPluginManager.h"

using FFResult = FFUInt32;

// Adds the state a host pushes in to the base class's parameter list. The setters store it in
// protected fields that subclasses read directly; other code uses the getters.
class CFFGLPlugin : public CFFGLPluginManager {
public:
    explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
    ~CFFGLPlugin() override = default;

    virtual FFResult InitGL(const FFGLViewportStruct* viewport);
    virtual FFResult DeInitGL();
    virtual char* GetParameterDisplay(FFUInt32 index);
    virtual FFResult SetFloatParameter(FFUInt32 index, float value);
    virtual FFResult SetTextParameter(FFUInt32 index, const char* text);
    virtual float GetFloatParameter(FFUInt32 index);
    virtual char* GetTextParameter(FFUInt32 index);
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* frame);
    virtual FFResult SetTime(double seconds);
    virtual void SetBeatInfo(float newBpm, float newBarPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(FFUInt32 rate);
    // Called at the start of each pending-event query, before flags are counted, so an override
    // can still raise events that the same query reports.
    virtual void PrepareParameterEvents();
    virtual FFResult GetInputStatus(FFUInt32 index);
    virtual char* GetShortName();
    virtual FFResult Connect();
    virtual FFResult Disconnect();
    virtual FFResult Resize(const FFGLViewportStruct* viewport);

    // Kept by the dispatcher, not by the base Connect and Disconnect: an explicit connect sets it
    // on success, a first frame without one sets it too.
    bool connected = false;

    const FFGLViewportStruct& GetViewport() const { return viewport; }
    double GetHostTime() const { return hostTime; }
    float GetBpm() const { return bpm; }
    float GetBarPhase() const { return barPhase; }

protected:
    FFGLViewportStruct viewport{0, 0, 0, 0};
    float bpm = 120.0f;
    float barPhase = 0.0f;
    std::string hostName;
    std::string hostVersion;
    double hostTime = 0.0;
    FFUInt32 sampleRate = 0;
};
