#include "effects/Ravi_ZevavAviriz.h"

#include <memory>
#include <new>

#include "EmbeddedShaders.h"
#include "host/Registration.h"

namespace {

FFResult CreateInstance(CFFGLPlugin** instance) {
    if (!instance) return FF_FAIL;
    *instance = new (std::nothrow) Ravi_ZevavAviriz();
    return *instance ? FF_SUCCESS : FF_FAIL;
}

// Registers the plugin when the library loads.
[[maybe_unused]] const bool kRegistered =
    RegisterPlugin(PluginIdentity{"VR01", "Deda VadazAvavir", "", "", 1, 0}, &CreateInstance);

// The effect's own 3D switch, named once: declared below and compiled out of
// the lean program while it is 0.
constexpr char kVolume3D[] = "Volume_3D";

}  // namespace

Ravi_ZevavAviriz::Ravi_ZevavAviriz() {
    auto range = [this](const char* name, float value, float min, float max) {
        AddParam(std::make_shared<ffglqs::ParamRange>(name, value, ffglqs::Range{min, max}));
    };
    range("Cols", 3.0f, 1.0f, 6.0f);
    range("Rows", 2.0f, 1.0f, 6.0f);
    range("Jitter", 0.5f, 0.0f, 1.0f);
    range("Rate", 1.0f, 0.0f, 6.0f);
    range("Border", 0.5f, 0.0f, 1.0f);
    range("Mono", 0.5f, 0.0f, 1.0f);
    range(kVolume3D, 0.0f, 0.0f, 1.0f);
    range("Mix", 1.0f, 0.0f, 1.0f);
    EffectSetup setup;
    setup.studio3D = true;
    setup.defaultMaterial = kDebrisFragment;
    setup.mask = EffectSetup::Mask::FullFrame;
    SetupEffect(kRuvovAravorBody, setup);
    AddZeroSwitch(kVolume3D);
}
