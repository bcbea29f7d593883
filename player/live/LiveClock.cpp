/*
 * Derives host time and beats from one running clip time, and turns the spacing of recent taps
 * into a tempo.
 */
#include "player/live/LiveClock.h"

#include <cmath>

namespace vadaz {

LiveClock::LiveClock(double startSeconds, FrameRate frameRate, float beatsPerMinute)
    : startTime(startSeconds), rate(frameRate.Valid() ? frameRate : FrameRate{30, 1}), bpm(beatsPerMinute) {}

void LiveClock::Advance(double seconds) {
    if (playing && seconds > 0.0) clipTime += seconds;
}

void LiveClock::Step() { clipTime += rate.TimeOf(1); }

void LiveClock::SetFrame(long long frame) { clipTime = rate.TimeOf(frame); }

void LiveClock::SetBpm(float beatsPerMinute) {
    if (!(beatsPerMinute >= 1.0f && beatsPerMinute <= 999.0f) || beatsPerMinute == bpm) return;
    // Beats() must be read with the old anchor and tempo first: 10 s at 120 bpm gives 20 beats, so
    // after a change to 60 the count at 12 s is 22.
    anchorBeats = Beats();
    anchorTime = HostTime();
    bpm = beatsPerMinute;
}

double LiveClock::Beats() const { return anchorBeats + (HostTime() - anchorTime) * bpm / 60.0; }

float LiveClock::BarPhase() const {
    // Beat 6 is 1.5 bars, so phase 0.5. fmod keeps the sign, hence the shift for a negative count.
    const double phase = std::fmod(Beats() / 4.0, 1.0);
    return static_cast<float>(phase < 0.0 ? phase + 1.0 : phase);
}

float TapTempo::Tap(double seconds) {
    // Clearing on a repeated or earlier time keeps the interval above zero. Taps at 0, 0.5 and 1.0
    // s average 0.5 s, so 120 bpm.
    if (!taps.empty() && (seconds - taps.back() > kReset || seconds <= taps.back())) taps.clear();
    taps.push_back(seconds);
    if (taps.size() > kKeep) taps.erase(taps.begin());
    if (taps.size() < 2) return 0.0f;
    const double interval = (taps.back() - taps.front()) / static_cast<double>(taps.size() - 1);
    return static_cast<float>(60.0 / interval);
}

}  // namespace vadaz
