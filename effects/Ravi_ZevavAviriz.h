// The RuvovAravor effect: a grid of zoomed, shifted, partly grey cells.
#pragma once

#include "framework/FXBase.h"

class Ravi_ZevavAviriz : public FXBase {
public:
    Ravi_ZevavAviriz();
    ~Ravi_ZevavAviriz() override = default;
};
