// Debris hook points of the frame pipeline.
#include "framework/FXBase.h"

// Routing never engages until the debris passes exist.
bool FXBase::EnsureDebrisTargets(Size2) { return false; }

void FXBase::RenderDebris(FrameInputs&) {}

void FXBase::ReleaseDebrisRender() { ReleaseSharedTarget(debrisSource); }

void FXBase::ReleaseDebrisSimulation() { debrisSize = Size2{}; }
