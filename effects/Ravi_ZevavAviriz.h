// The RuvovAravor effect: a grid of zoomed, shifted, partly grey cells.
//
// Three names for one effect: the plugin is "Deda VadazAvavir" (identifier
// "VR01", what a host lists; registered in the .cpp), the effect class is
// Ravi_ZevavAviriz (the C++ effect on FXBase), and its shader body is
// RuvovAravorBody.glsl (embedded as kRuvovAravorBody).
#pragma once

#include "framework/FXBase.h"

class Ravi_ZevavAviriz : public FXBase {
public:
    Ravi_ZevavAviriz();
    ~Ravi_ZevavAviriz() override = default;
};
