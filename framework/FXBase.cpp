#include "framework/FXBase.h"

#include <algorithm>
#include <memory>

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

void AddRange(ffglqs::Plugin& plugin, const char* name, float value, float min, float max) {
    plugin.AddParam(std::make_shared<ParamRange>(name, value, ffglqs::Range{min, max}));
}

void AddOption(ffglqs::Plugin& plugin, const char* name, const std::vector<std::string>& labels, int index) {
    plugin.AddParam(ParamOption::Create(name, labels, index));
}

bool UsesInertia(const std::string& body) {
    return body.find("bodyVel") != std::string::npos || body.find("inertia") != std::string::npos;
}

// Temporary body until the framework's assembled main program lands.
const char* kPassThroughBody = R"(
void main()
{
	fragColor = texture( inputTexture, i_uv );
}
)";

}  // namespace

FXBase::FXBase() : ffglqs::Effect(false) {
    SetMinInputs(1);
    SetMaxInputs(1);
}

void FXBase::EnableHistory(int frames, float scale, float interval) {
    historyFrames = std::clamp(frames, 0, 4);
    historyScale = scale;
    historyInterval = interval;
}

void FXBase::EnablePre(float scale, double pixelCap, int fixedWidth, int fixedHeight) {
    preEnabled = true;
    preScale = scale;
    prePixelCap = pixelCap;
    preFixedSize[0] = fixedWidth;
    preFixedSize[1] = fixedHeight;
}

void FXBase::EnableState(float scale, int iterations) {
    stateEnabled = true;
    stateScale = scale;
    stateIterations = iterations;
}

void FXBase::SetupEffect(const std::string& body, bool withStudio3D, int material, int maskPreset) {
    defaultMaterial = std::clamp(material, 0, 9);

    if (!FindParam("Motion_Sens")) {
        AddOption(*this, "Motion_Mode", {"No Motion", "Motion"}, 0);
        AddRange(*this, "Motion", 1.0f, 0.0f, 1.0f);
        AddRange(*this, "Motion_Sens", 0.6f, 0.0f, 1.0f);
        AddRange(*this, "Motion_Decay", 0.92f, 0.0f, 0.99f);
        motionReveal = true;
        motionAnalysis = true;
    } else {
        motionReveal = false;
    }

    genericInertia = !UsesInertia(body);

    if (withStudio3D) AddRange(*this, "Studio_3D", 0.0f, 0.0f, 1.0f);

    const int scopeDefault = maskPreset == 2 ? 0 : 1;
    const int maskSourceDefault = maskPreset == 1 ? 1 : 0;
    AddRange(*this, "Debris", 0.35f, 0.0f, 1.0f);
    AddRange(*this, "Collide", 1.0f, 0.0f, 1.0f);
    AddRange(*this, "Ground", 1.0f, 0.0f, 1.0f);
    AddOption(*this, "Material",
              {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
               "Sand Dust", "Digital"},
              0);
    AddRange(*this, "Edge_Smooth", 0.8f, 0.0f, 1.0f);
    AddRange(*this, "Inertia", 1.0f, 0.0f, 2.0f);
    AddOption(*this, "Scope", {"Full Frame", "Person"}, scopeDefault);
    AddOption(*this, "Mask_Source", {"Alpha (VovOzuri)", "Luma Key"}, maskSourceDefault);
    AddRange(*this, "Luma_Key", 0.12f, 0.0f, 1.0f);
    AddOption(*this, "Render_Scale", {"Auto", "Full", "75%", "50%"}, 0);

    for (FFUInt32 i = 0; i < GetNumParams(); ++i) {
        std::string display = FindParamInfo(i)->name;
        std::replace(display.begin(), display.end(), '_', ' ');
        SetParamDisplayName(i, display, false);
    }

    fragmentBody = kPassThroughBody;
}

FFResult FXBase::Init() { return FF_SUCCESS; }

FFResult FXBase::Render(ProcessOpenGLStruct* frame) { return ffglqs::Effect::Render(frame); }

void FXBase::Clean() {}
