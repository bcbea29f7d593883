// The live host's clock: host time that runs or stands, steps one frame at a
// time, and a tempo that can be typed or tapped. The beat count is anchored
// where the tempo last changed, so changing the tempo never makes the bar
// phase jump.
#pragma once

#include <vector>

#include "player/media/FrameRate.h"

namespace vadaz {

class LiveClock {
public:
    LiveClock(double startSeconds, FrameRate rate, float bpm);

    bool Playing() const { return playing; }
    void SetPlaying(bool on) { playing = on; }
    void TogglePlaying() { playing = !playing; }

    // Moves on by seconds of real time when playing; nothing when paused.
    void Advance(double seconds);
    // One frame forward, playing or not.
    void Step();
    // Places the clock at frame n of a fixed-step run: the clip at n frames
    // in, host time start + that, with no sum of small steps, so both match
    // `vadaz render` exactly.
    void SetFrame(long long frame);

    double HostTime() const { return startTime + clipTime; }
    // Seconds into the input since the start.
    double ClipTime() const { return clipTime; }
    double Fps() const { return rate.Value(); }
    FrameRate Rate() const { return rate; }
    float Bpm() const { return bpm; }
    void SetBpm(float beatsPerMinute);
    // Beats since host time 0 (continuous across tempo changes).
    double Beats() const;
    // Position in the four-beat bar, 0..1.
    float BarPhase() const;

private:
    double startTime;
    FrameRate rate;
    double clipTime = 0.0;
    float bpm;
    double anchorTime = 0.0;   // host time of the last tempo change
    double anchorBeats = 0.0;  // beats at that time
    bool playing = true;
};

// Tempo from taps: the average interval of the recent taps. A pause longer
// than two seconds starts a new count.
class TapTempo {
public:
    // Records a tap at seconds (any monotonic clock). Answers the tempo once
    // there are two taps in the current count, else 0.
    float Tap(double seconds);
    int Taps() const { return static_cast<int>(taps.size()); }

private:
    static constexpr double kReset = 2.0;
    static constexpr std::size_t kKeep = 8;
    std::vector<double> taps;
};

}  // namespace vadaz
