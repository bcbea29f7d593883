// LiveApp's recording side: takes of the plugin's output through the writer of
// `vadaz render`, snapshots of the last output frame, and the scripted run's
// screenshot of the whole window.
#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "player/live/LiveApp.h"
#include "player/media/Pixels.h"
#include "player/media/PngFile.h"
#include "player/media/VideoWriter.h"

namespace vadaz {

namespace {

bool IsFolder(const std::string& path) {
    // A path that does not exist counts as no folder; stat follows links, so a link to a folder
    // counts as one.
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string RecordingTakeName(const std::string& path, int take) {
    if (take <= 1 || path.empty()) return path;
    const std::string number = std::to_string(take);
    // The number goes before the closing slash, which must stay last for the name to still mean a
    // folder.
    if (path.back() == '/') return path.substr(0, path.size() - 1) + "-" + number + "/";
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A sequence's frame number stays the last thing before the extension.
    if (path.find('%', nameStart) != std::string::npos) {
        return path.substr(0, nameStart) + "take" + number + "-" + path.substr(nameStart);
    }
    // For take 3, clip.v1.mp4 becomes clip.v1-3.mp4; with no dot after the first character of the
    // file name, the number goes at the end.
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return path + "-" + number;
    return path.substr(0, dot) + "-" + number + path.substr(dot);
}

// ---------------------------------------------------------------------------
// recording
// ---------------------------------------------------------------------------

int LiveApp::RecordedFrames() const { return writer ? writer->FramesWritten() : 0; }

bool LiveApp::StartRecording(const std::string& path) {
    // A second start while recording answers true and ignores path.
    if (Recording()) return true;
    // takes counts the recordings that opened, so a failed start does not use up a number.
    const std::string take = RecordingTakeName(path, takes + 1);
    OutputTarget target;
    std::string error;
    if (!ClassifyOutput(take, IsFolder(take), target, error)) {
        SetStatus(error);
        return false;
    }
    auto opened = std::make_unique<VideoWriter>();
    if (!opened->Open(target, width, height, clock.Rate(), BackgroundRgb(), error)) {
        SetStatus(error);
        return false;
    }
    // These members change only once the output is open, so a failed start leaves Recording()
    // false. recordPath keeps the name without its number; otherwise the next take would be
    // numbered on top of this one.
    writer = std::move(opened);
    ++takes;
    recordPath = path;
    SetStatus("recording to " + take);
    return true;
}

void LiveApp::StopRecording() {
    if (!writer) return;
    std::string error;
    if (writer->FramesWritten() == 0) {
        // A file without a frame would not play: leave none.
        writer->Abort();
        SetStatus("nothing recorded");
    } else if (writer->Finish(error)) {
        SetStatus("recorded " + std::to_string(writer->FramesWritten()) + " frames to " + writer->OutputName());
    } else {
        SetStatus("recording failed: " + error);
    }
    // Dropped after a failure too, so Recording() turns false and a new take can start; the
    // messages above must be built first, as they read the writer.
    writer.reset();
}

bool LiveApp::Snapshot(const std::string& path) {
    std::vector<std::uint8_t> png;
    // Reads the plugin's output and not the window, so neither panel nor overlay is in it.
    StraightTopDown(session.ReadBack().data(), width, height, png);
    std::string error;
    if (!WritePngImage(path, width, height, png.data(), error)) {
        SetStatus("snapshot failed: " + error);
        return false;
    }
    SetStatus("snapshot " + path);
    return true;
}

bool LiveApp::WriteScreenshot(const std::string& path, int framebufferWidth, int framebufferHeight) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(framebufferWidth) * framebufferHeight * 4u);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The finished window must still be in the back buffer, so this has to run before the buffers
    // are swapped; afterwards its content is undefined.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, framebufferWidth, framebufferHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // the window is opaque
    std::vector<std::uint8_t> png;
    StraightTopDown(pixels.data(), framebufferWidth, framebufferHeight, png);
    std::string error;
    if (!WritePngImage(path, framebufferWidth, framebufferHeight, png.data(), error)) {
        std::fprintf(stderr, "vadaz: %s\n", error.c_str());
        return false;
    }
    const int panelWidth = showPanel ? kPanelWidth : 0;
    // A window narrower than the panel, say 300 pixels, would leave a width of -80; it is held at
    // 1.
    const PictureRect rect =
        FitPicture(width, height, {0, 0, std::max(1, framebufferWidth - panelWidth), framebufferHeight});
    // rect.y counts from the bottom, the printed value from the top: in a window 800 high, a
    // picture 500 high at y 100 is printed at 200.
    std::printf("vadaz live: screenshot %s (%dx%d), picture at %d,%d size %dx%d\n", path.c_str(), framebufferWidth,
                framebufferHeight, rect.x, framebufferHeight - rect.y - rect.height, rect.width, rect.height);
    return true;
}

}  // namespace vadaz
