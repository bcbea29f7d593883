/*
 * Picks one picture source when opened and then answers frames from it by clip time. Open sets the
 * size, rate and loop length; FrameAt goes by which of camera or reader exists, and neither means
 * the demo clip. FrameAt must follow a successful Open, and it remembers the last time asked for
 * so that it can tell when a file has to restart.
 */
#include "player/live/LiveInput.h"

#include <cmath>

#include "player/media/DemoClip.h"

namespace vadaz {

bool LiveInput::Open(const std::string& inputPath, const std::string& cameraPath, std::string& error) {
    if (!cameraPath.empty()) {
        camera = std::make_unique<CameraInput>();
        if (!camera->Open(cameraPath, error)) {
            camera.reset();
            return false;
        }
        width = camera->Width();
        height = camera->Height();
        rate = FrameRate::Nearest(camera->FrameRate());
        if (!rate.Valid()) rate = {30, 1};
        name = "camera " + cameraPath;
        return true;
    }
    if (inputPath.empty()) {
        width = DemoClip::kWidth;
        height = DemoClip::kHeight;
        rate = FrameRate::Nearest(DemoClip::kFps);
        // The clip is a function of time with no end, as in `vadaz render`: no wrap.
        name = "the demo clip";
        return true;
    }
    reader = std::make_unique<VideoReader>();
    if (!reader->Open(inputPath, error)) return false;
    path = inputPath;
    name = inputPath;
    width = reader->Width();
    height = reader->Height();
    rate = reader->Rate().Valid() ? reader->Rate() : FrameRate::Nearest(DemoClip::kFps);
    // A 90-frame clip at 30 fps loops after 3 s; stills and single frames keep 0, which turns
    // wrapping off in FrameAt.
    if (!reader->IsStill() && reader->FrameCount() > 1) loopLength = rate.TimeOf(reader->FrameCount());
    return true;
}

bool LiveInput::FrameAt(double clipSeconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba,
                        std::string& error) {
    if (camera) {
        if (!camera->Latest(outWidth, outHeight, rgba)) {
            rgba.assign(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4u, 0);
        }
        return true;
    }
    // With a 3 s loop, 7.5 s becomes 1.5 s. Negative times count as 0 there, since fmod would keep
    // their sign.
    const double t = loopLength > 0.0 ? std::fmod(std::max(clipSeconds, 0.0), loopLength) : clipSeconds;
    if (!reader) {
        RenderDemoFrame(outWidth, outHeight, t, rgba);
        return true;
    }
    // The reader only goes forwards: a wrap (or a step back) starts it again.
    if (t < lastClipTime && !reader->IsStill()) {
        if (!reader->Open(path, error)) return false;
    }
    lastClipTime = t;
    return reader->FrameAt(t, outWidth, outHeight, rgba, error);
}

}  // namespace vadaz
