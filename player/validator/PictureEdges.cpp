#include "player/validator/PictureEdges.h"

#include <algorithm>
#include <cstdlib>

#include "player/host/HostFramebuffer.h"
#include "player/host/InputTexture.h"
#include "player/media/TestPicture.h"

namespace vadaz {

namespace {

// Opaque magenta: nothing a picture edge would plausibly hold, and far from
// the test picture in every channel.
constexpr std::uint8_t kPadding[4] = {255, 0, 255, 255};

bool IsPadded(InputStorage s) { return s == InputStorage::Padded || s == InputStorage::PaddedRepeat; }
bool IsRepeat(InputStorage s) { return s == InputStorage::Repeat || s == InputStorage::PaddedRepeat; }

}  // namespace

std::string DescribeStorage(InputStorage storage, int paddedWidth, int paddedHeight) {
    const std::string padded =
        "padded " + std::to_string(paddedWidth) + "x" + std::to_string(paddedHeight) + " (magenta padding)";
    switch (storage) {
        case InputStorage::Plain: return "unpadded, clamp-to-edge";
        case InputStorage::Repeat: return "GL_REPEAT";
        case InputStorage::Padded: return padded;
        case InputStorage::PaddedRepeat: return padded + " + GL_REPEAT";
    }
    return "";
}

std::vector<std::uint8_t> EdgeTestPicture(int width, int height, int frame) {
    std::vector<std::uint8_t> picture = MakeTestPicture(width, height, frame, TestPictureKind::Figure);
    const std::vector<std::uint8_t> ground = MakeTestPicture(width, height, frame, TestPictureKind::Gradient);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        // premultiplied: figure over the gradient at 60 % coverage
        const int keep = 255 - picture[i + 3];
        for (int c = 0; c < 4; ++c) {
            const int under = ground[i + c] * 153 / 255;
            picture[i + c] = static_cast<std::uint8_t>(std::min(255, picture[i + c] + (under * keep + 127) / 255));
        }
    }
    return picture;
}

bool RenderStorages(const PluginHost& host, const ParameterValues& values, const std::vector<InputStorage>& storages,
                    const EdgeRun& run, std::vector<Frames>& frames, std::string& error) {
    const std::size_t count = storages.size();
    frames.assign(count, Frames());
    std::vector<InputTexture> inputs(count);
    HostFramebuffer output;
    if (!output.Create(run.width, run.height)) {
        error = "the validator could not create its framebuffer";
        return false;
    }
    for (std::size_t s = 0; s < count; ++s) {
        const bool padded = IsPadded(storages[s]);
        if (!inputs[s].Create(run.width, run.height, nullptr, padded ? run.paddedWidth : 0,
                              padded ? run.paddedHeight : 0)) {
            error = "the validator could not create its input textures";
            return false;
        }
        if (padded) inputs[s].FillPadding(kPadding);
        inputs[s].SetRepeat(IsRepeat(storages[s]));
    }
    std::vector<FFInstanceID> instances;
    bool ok = true;
    for (std::size_t s = 0; s < count && ok; ++s) {
        FFInstanceID instance = host.CreateInstance(run.width, run.height);
        if (instance == nullptr) {
            error = "code 18 failed";
            ok = false;
            break;
        }
        instances.push_back(instance);
        for (const auto& [index, value] : values) host.SetParameter(instance, index, value);
    }
    for (int i = 0; i < run.frames && ok; ++i) {
        const std::vector<std::uint8_t> picture = EdgeTestPicture(run.width, run.height, i);
        for (std::size_t s = 0; s < count && ok; ++s) {
            inputs[s].Upload(picture.data());
            output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
            host.SetTime(instances[s], 1.0 + i / 30.0);
            const FFUInt32 result = host.ProcessFrame(instances[s], &inputs[s], output);
            if (result != FF_SUCCESS) {
                error = "frame " + std::to_string(i) + " answered " + std::to_string(result) + ", wanted FF_SUCCESS";
                ok = false;
                break;
            }
            frames[s].push_back(output.ReadRGBA8());
        }
    }
    for (FFInstanceID instance : instances) host.DestroyInstance(instance);
    return ok;
}

EdgeDifference CompareFrames(const Frames& reference, const Frames& frames, int width, int tolerance) {
    EdgeDifference d;
    const std::size_t count = std::min(reference.size(), frames.size());
    for (std::size_t f = 0; f < count; ++f) {
        const std::vector<std::uint8_t>& a = reference[f];
        const std::vector<std::uint8_t>& b = frames[f];
        const std::size_t size = std::min(a.size(), b.size());
        for (std::size_t i = 0; i + 3 < size; i += 4) {
            int pixel = 0;
            for (int c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int(a[i + c]) - int(b[i + c])));
            if (pixel > tolerance) ++d.pixels;
            if (pixel > d.worst) {
                d.worst = pixel;
                d.frame = static_cast<int>(f);
                d.x = static_cast<int>((i / 4) % static_cast<std::size_t>(width));
                d.y = static_cast<int>((i / 4) / static_cast<std::size_t>(width));
            }
        }
    }
    return d;
}

}  // namespace vadaz
