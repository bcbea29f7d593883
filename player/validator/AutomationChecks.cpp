// Automation: parameters swept and randomised, time and beat in every shape.
#include "player/validator/Checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vadaz::validate {

// Builds one list of operations for a single instance and runs it at the end. Text parameters are
// left out of the sweep, which sends floats. The frame counter runs on through all three phases,
// so the clock does not restart between them.
ValidatorCheck CheckParameterAutomation(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    const int w = 512, h = 8;  // wide and low: see Checks.h
    ops.push_back(Create(0, w, h));
    int frame = 0;
    // Sweep: each parameter alone through its range and beyond it.
    for (std::size_t i = 0; i < run.shapes.size(); ++i) {
        const ParamShape& s = run.shapes[i];
        if (IsTextType(s.type)) continue;
        const bool option = s.type == FF_TYPE_OPTION;
        const float lo = option ? 0.0f : s.min;
        const float hi = option ? static_cast<float>(std::max(0, s.elements - 1)) : s.max;
        // Two extra steps put one invalid index at each end: three options give -1, 0, 1, 2 and 3.
        const int steps = option ? s.elements + 2 : run.scale.sweepSteps;
        for (int k = 0; k < steps; ++k) {
            // A single step would divide by zero, so it takes t as 0.
            const float t = steps > 1 ? static_cast<float>(k) / static_cast<float>(steps - 1) : 0.0f;
            // Stretches t to run from -0.25 to 1.25, a quarter of the range past each end. A range
            // of 0 to 1 in five steps gives -0.25, 0.125, 0.5, 0.875 and 1.25.
            float value = option ? static_cast<float>(k - 1) : lo + (hi - lo) * (t * 1.5f - 0.25f);
            ops.push_back(SetFloat(0, static_cast<FFUInt32>(i), value));
            SteadyClock(0, frame++, ops);
            ops.push_back(Frame(0, w, h));
        }
        // Put back before the next parameter's turn, so that each is swept against the defaults of
        // the others.
        ops.push_back(SetFloat(0, static_cast<FFUInt32>(i), s.defaultValue));
    }
    // Every parameter randomised every frame.
    for (int f = 0; f < run.scale.randomFrames; ++f) {
        RandomiseParameters(random, run.shapes, 0, ops);
        SteadyClock(0, frame++, ops);
        ops.push_back(Frame(0, w, h));
    }
    // Back to defaults: the instance must recover.
    RestoreDefaults(run.shapes, 0, ops);
    for (int f = 0; f < 3; ++f) {
        SteadyClock(0, frame++, ops);
        ops.push_back(Frame(0, w, h));
    }
    return RunOps(run, "parameter automation", seed, ops,
                  std::to_string(run.shapes.size()) + " parameters swept, " + std::to_string(run.scale.randomFrames) +
                      " frames fully randomised (NaN, inf, huge, negative, bad options, text)");
}

ValidatorCheck CheckTimeAndBeat(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    const int w = 512, h = 8;
    ops.push_back(Create(0, w, h));
    // Time and beat are set before the frame they belong to, so each frame is drawn with a fresh
    // pair.
    auto frame = [&](double t, float bpm, float phase) {
        ops.push_back(SetTime(0, t));
        ops.push_back(SetBeat(0, bpm, phase));
        ops.push_back(Frame(0, w, h));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Standing still, stepping, jumping, running backwards.
    for (int i = 0; i < 4; ++i) frame(5.0, 120.0f, 0.25f);
    for (int i = 0; i < 4; ++i) frame(5.0 + i / 60.0, 120.0f, 0.25f + i * 0.01f);
    frame(1005.0, 120.0f, 0.9f);
    // Falls back by 1002 seconds after the leap forward of 1000 just before.
    frame(3.0, 120.0f, 0.1f);
    for (int i = 0; i < 4; ++i) frame(3.0 - i / 30.0, 120.0f, 0.5f - i * 0.1f);
    // Non-finite and extreme clocks.
    for (double t :
         {nan, inf, -inf, 1e300, -1e300, -50.0, 0.0, 1e-300, 86399.999, 0.0, 16777216.5, 4294967296.0, 0.0}) {
        // Tempo and phase are held still, so only the clock differs between these frames.
        frame(t, 120.0f, 0.0f);
    }
    // Beat phases wrapping and jumping, bpm nonsense.
    for (float phase : {0.0f, 0.5f, 0.95f, 0.05f, 0.6f, 0.1f, 0.99f, 0.0f, 1.0f, 1.5f, 7.25f, -0.3f, -7.0f}) {
        // The clock moves with the phase, so when the phase wraps from 0.95 to 0.05 the time also
        // steps back, from 10.95 to 10.05.
        frame(10.0 + phase, 120.0f, phase);
    }
    for (float bpm : {0.0f, -120.0f, kNaN, kInf, -kInf, 1e9f, 1e-9f, 120.0f}) frame(20.0, bpm, 0.5f);
    for (float phase : {kNaN, kInf, -kInf, 3e38f, 0.25f, 0.75f}) frame(21.0, 120.0f, phase);
    // Random mixtures.
    double t = 30.0;
    for (int i = 0; i < run.scale.timeFrames; ++i) {
        switch (random.Range(0, 6)) {
            case 0: break;                               // standing still
            case 1: t -= random.Uniform(); break;        // backwards
            case 2: t += random.Uniform() * 1e4; break;  // jump
            case 3: t = nan; break;
            case 4: t = random.Chance(0.5) ? 0.0 : -t; break;
            default: t = (std::isfinite(t) ? t : 0.0) + 1.0 / 60.0; break;
        }
        float phase = static_cast<float>(random.Uniform());
        if (random.Chance(0.1)) phase = kNaN;
        // Drawn after the NaN, so it can replace one.
        if (random.Chance(0.1)) phase = random.Between(-10.0f, 10.0f);
        const float bpm = random.Chance(0.2) ? random.Between(-1000.0f, 1000.0f) : 120.0f;
        frame(t, bpm, phase);
        // NaN stays NaN under the additions and the negation above, so it is kept for one frame
        // and the clock then restarts at 30.
        if (!std::isfinite(t)) t = 30.0;
    }
    return RunOps(run, "time and beat", seed, ops,
                  "time still, stepping, jumping, backwards, NaN, inf, wrapping; phases wrapping and jumping");
}

}  // namespace vadaz::validate
