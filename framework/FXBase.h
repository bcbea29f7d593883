// The effect framework every effect derives from: its parameters, its switches
// and the per-frame pipeline around the effect's main pass.
#pragma once

#include <string>

#include "runtime/Plugin.h"

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override = default;

    FFResult Init() override;
    FFResult Render(ProcessOpenGLStruct* frame) override;
    void Clean() override;

    // Hooks for effects, all empty here.
    virtual void OnBeforeMainDraw() {}
    virtual void OnAfterMainDraw() {}
    virtual void OnFieldsReady() {}

    // The last call of an effect's constructor: framework parameters, display
    // names and the assembled fragment sources.
    void SetupEffect(const std::string& body, bool withStudio3D, int defaultMaterial, int maskPreset);
    void EnableHistory(int frames, float scale = 0.5f, float interval = 0.1f);
    void EnablePre(float scale = 0.5f, double pixelCap = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
    void EnableState(float scale = 1.0f, int iterations = 1);

    int defaultMaterial = 0;
    bool motionReveal = false;
    bool motionAnalysis = false;
    bool genericInertia = false;
    int historyFrames = 0;
    float historyScale = 0.5f;
    float historyInterval = 0.1f;
    bool preEnabled = false;
    float preScale = 0.5f;
    double prePixelCap = 1036800.0;
    int preFixedSize[2] = {0, 0};
    bool stateEnabled = false;
    float stateScale = 1.0f;
    int stateIterations = 1;
    std::string preFragmentSource;
    std::string stateFragmentSource;
};
