// The sound of a render's input, carried into its output for the span the
// pictures cover: copied packet for packet when the output container takes
// the input's codec, else decoded, resampled and encoded (AAC for MP4 and
// MOV, Opus for WebM). Time 0 is the input's first picture, as it is for the
// frames, so sound and picture stay together whatever the rate asked for.
// Nothing about the sound ever stops the render of the picture: when it
// cannot be carried, Note() says why and the output simply has no sound.
// Only writing it (the output's own failure) is an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/media/OutputTarget.h"

struct AVFormatContext;

namespace vadaz {

class AudioTrack {
public:
    AudioTrack();
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // What becomes of the sound, for the render's summary.
    enum class Fate {
        NoInput,     // the demo clip: no sound to carry
        LeftOut,     // --no-audio
        NotWritten,  // the output cannot hold sound (a PNG sequence)
        NoSound,     // the input has none
        Unusable,    // the input's sound cannot be read or encoded
        Copied,
        Encoded,
    };

    // Looks at inputPath's sound (empty: the demo clip) and decides how it
    // goes into outputName, an output of kind; wanted false: --no-audio.
    // Opens nothing that outlives a failure.
    void Plan(const std::string& inputPath, OutputKind kind, const std::string& outputName, bool wanted);
    // True when AddStream should be called: there is sound to carry.
    bool Carried() const { return fate == Fate::Copied || fate == Fate::Encoded; }

    // Adds the sound's stream to muxer (before its header is written). When
    // that fails the sound is dropped (Note() says why) and false comes back.
    bool AddStream(AVFormatContext* muxer);
    // Writes the sound that starts before seconds (from the first picture).
    // False with error only when the output cannot be written; the sound
    // breaking off is noted, not an error.
    bool WriteUntil(double seconds, std::string& error);
    // Writes the rest up to seconds, the end of the pictures, and flushes.
    bool Finish(double seconds, std::string& error);

    Fate Outcome() const { return fate; }
    // One line for the summary: "AAC 48000 Hz stereo, copied (2.000 s)",
    // "not written: a PNG sequence holds no sound", ...
    std::string Note() const;

private:
    struct State;
    void Drop(Fate why, const std::string& reason);
    bool Decodes(const std::string& inputPath, std::string& why);

    std::unique_ptr<State> state;
    Fate fate = Fate::NoInput;
    std::string reason;       // why not carried, or what happened on the way
    std::string source;       // "AAC 48000 Hz stereo"
    double pictureEnd = 0.0;  // seconds, once finished
};

}  // namespace vadaz
