// Two render targets used in turn by a temporal pass: it reads Current() (the
// last result) and writes Next(), then Flip() makes the written side current.
// The warm-up counter says how many more runs must ignore the history: it is 2
// whenever the targets are made or the pass is switched on, and each Flip()
// counts one run.
#pragma once

#include "framework/PipelineMath.h"
#include "runtime/PassScope.h"
#include "runtime/RenderTarget.h"

struct PingPong {
    static constexpr int kWarmUpRuns = 2;

    RenderTarget side[2];
    int index = 0;
    int warm = kWarmUpRuns;

    RenderTarget& Current() { return side[index]; }
    RenderTarget& Next() { return side[1 - index]; }
    GLuint CurrentTexture() const { return side[index].GetColourTexture(); }
    GLuint PreviousTexture() const { return side[1 - index].GetColourTexture(); }
    bool IsReady() const { return side[0].IsReady() && side[1].IsReady(); }

    // The `warm` uniform: 1 once the history may be used.
    float WarmUniform() const { return warm <= 0 ? 1.0f : 0.0f; }
    void RestartWarmUp() { warm = kWarmUpRuns; }
    void Flip() {
        index = 1 - index;
        if (warm > 0) --warm;
    }

    // Releases both sides and makes them at size; false (sides possibly
    // released) when either fails. The side index is kept.
    bool Allocate(Size2 size, GLenum format) {
        Release();
        return side[0].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format) &&
               side[1].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format);
    }
    void Release() {
        side[0].Release();
        side[1].Release();
    }
    void Clear() {
        for (RenderTarget& t : side)
            if (t.IsReady()) ClearTarget(t);
    }
};
