// Pictures of the whole frame pipeline kept as files: the built-in demo clip
// (a figure with alpha whose limbs move at different speeds) goes through
// parameter sets that between them reach every pass, and chosen frames are
// compared with the PNGs in tests/reference/. A change that is meant to keep
// the pictures (a faster pass, a reorganised pipeline) must pass unchanged.
//
// Re-record after an intended change of the pictures:
//   VADAZ_RECORD_REFERENCE=1 ./gl_tests --gtest_filter='ReferencePicture*'
// The files hold the plugin's premultiplied RGBA bytes as they are, top row first.
#include "tests/e2e/HostFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "player/media/DemoClip.h"
#include "player/media/PngFile.h"
#include "player/settings/ParameterText.h"

#ifndef VADAZ_REFERENCE_DIR
#define VADAZ_REFERENCE_DIR "tests/reference"
#endif

namespace {

constexpr double kFrameStep = 1.0 / 30.0;
// Wide and low: the analysis fields are 480 wide whatever the output, so a low
// picture keeps them small (480 x 120).
constexpr int kWidth = 240;
constexpr int kHeight = 60;
constexpr double kStartTime = 0.5;  // the figure is already moving

struct ReferenceSet {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    int width;
    int height;
    std::vector<int> recorded;  // frame indices kept; the run stops after the last
    int sampleStride = 1;       // keep every n-th row and column (large outputs)
};

// Small sizes and few frames: the suite also runs under the sanitizers on a
// software renderer.
const std::vector<ReferenceSet>& Sets() {
    static const std::vector<ReferenceSet> sets = {
        {"defaults", {}, kWidth, kHeight, {2, 6}},
        {"grid",
         {{"Cols", "5"}, {"Rows", "4"}, {"Jitter", "1"}, {"Mono", "0.2"}, {"Border", "1"}, {"Rate", "4"}},
         kWidth,
         kHeight,
         {2, 6}},
        {"scale75", {{"Render_Scale", "75%"}}, kWidth, kHeight, {2, 6}},
        {"scale50", {{"Render_Scale", "50%"}}, kWidth, kHeight, {2, 6}},
        {"studio-volume", {{"Studio_3D", "1"}, {"Volume_3D", "1"}}, kWidth, kHeight, {2, 6}},
        {"person-inertia2", {{"Scope", "Person"}, {"Inertia", "2"}}, kWidth, kHeight, {3, 8}},
        {"reveal", {{"Motion_Mode", "Motion"}, {"Scope", "Person"}}, kWidth, kHeight, {3, 8}},
        {"lumakey", {{"Mask_Source", "Luma Key"}, {"Luma_Key", "0.3"}, {"Scope", "Person"}}, kWidth, kHeight, {3}},
        // Above 4 MP the inertia is smoothed once per frame before the main pass.
        {"large", {{"Render_Scale", "Full"}, {"Scope", "Person"}, {"Inertia", "2"}}, 4100, 980, {3}, 10},
    };
    return sets;
}

const char* const kMaterials[] = {"Fragment", "Solid", "Leaf Paper", "Water",     "Viscous",
                                  "Gas Fire", "Light", "Sparks",     "Sand Dust", "Digital"};

std::string DebrisSetName(const char* material) {
    std::string name = std::string("debris-") + material;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

bool Recording() {
    const char* v = std::getenv("VADAZ_RECORD_REFERENCE");
    return v != nullptr && v[0] != '\0' && std::string(v) != "0";
}

// Every stride-th row and column of a bottom-up RGBA8 picture.
std::vector<std::uint8_t> Sample(const std::vector<std::uint8_t>& rgba, int width, int height, int stride,
                                 int& outWidth, int& outHeight) {
    outWidth = (width + stride - 1) / stride;
    outHeight = (height + stride - 1) / stride;
    if (stride == 1) return rgba;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(outWidth) * outHeight * 4);
    for (int y = 0; y < height; y += stride)
        for (int x = 0; x < width; x += stride)
            for (int c = 0; c < 4; ++c) out.push_back(rgba[(static_cast<size_t>(y) * width + x) * 4 + c]);
    return out;
}

struct Comparison {
    long channels = 0;
    long off = 0;     // channels that differ at all
    int maxDiff = 0;  // largest difference of one channel, in 1/255
};

class ReferencePictureTest : public HostClockPluginTest {
protected:
    // Runs the demo clip through one instance with params and checks (or
    // records) the frames listed in recorded.
    void Run(const std::string& name, const std::vector<std::pair<const char*, const char*>>& params, int width,
             int height, const std::vector<int>& recorded, int stride) {
        SCOPED_TRACE(name);
        // The input is the clip at a small size; the output may be larger.
        const int inWidth = std::min(width, 320), inHeight = std::min(height, 180);
        FFInstanceID instance = CreateInstance(width, height);
        ASSERT_NE(instance, nullptr);
        for (const auto& p : params) {
            std::string error;
            ASSERT_TRUE(SetParameterFromText(host, instance, p.first, p.second, &error)) << error;
        }
        std::vector<std::uint8_t> clip;
        const int last = *std::max_element(recorded.begin(), recorded.end());
        for (int i = 0; i <= last; ++i) {
            const double t = kStartTime + i * kFrameStep;
            host.SetTime(instance, t);
            vadaz::RenderDemoFrame(inWidth, inHeight, t, clip);
            const Frame frame = RenderPixels(instance, inWidth, inHeight, clip, 0, 0, width, height);
            ASSERT_EQ(frame.result, FF_SUCCESS) << "frame " << i;
            if (std::find(recorded.begin(), recorded.end(), i) == recorded.end()) continue;
            int w = 0, h = 0;
            const std::vector<std::uint8_t> picture = Sample(frame.pixels, width, height, stride, w, h);
            char file[64];
            std::snprintf(file, sizeof file, "%s-%02d.png", name.c_str(), i);
            const std::string path = std::string(VADAZ_REFERENCE_DIR) + "/" + file;
            if (Recording()) {
                std::string error;
                ASSERT_TRUE(vadaz::WritePng(path, w, h, picture.data(), true, error)) << error;
                continue;
            }
            CompareWithFile(path, picture, w, h);
        }
        EXPECT_TRUE(DestroyInstance(instance));
        ExpectNoGLErrors(name);
    }

    void CompareWithFile(const std::string& path, const std::vector<std::uint8_t>& picture, int w, int h) {
        SCOPED_TRACE(path);
        vadaz::PngImage file;
        std::string error;
        ASSERT_TRUE(vadaz::ReadPng(path, file, true, error)) << error << " (record with VADAZ_RECORD_REFERENCE=1)";
        const int fw = file.width;
        const int fh = file.height;
        const std::vector<std::uint8_t>& reference = file.rgba;
        ASSERT_EQ(fw, w);
        ASSERT_EQ(fh, h);
        Comparison c;
        for (size_t i = 0; i < picture.size(); ++i) {
            const int d = std::abs(int(picture[i]) - int(reference[i]));
            ++c.channels;
            if (d != 0) ++c.off;
            c.maxDiff = std::max(c.maxDiff, d);
        }
        total.channels += c.channels;
        total.off += c.off;
        total.maxDiff = std::max(total.maxDiff, c.maxDiff);
        std::printf("  %-36s %8ld channels, %6ld off, largest %d/255\n", path.substr(path.rfind('/') + 1).c_str(),
                    c.channels, c.off, c.maxDiff);
        // A faster organisation may reorder float sums: a step or two, in a few places.
        EXPECT_LE(c.maxDiff, 2);
        EXPECT_LE(c.off, c.channels / 100) << "more than 1% of the channels differ";
    }

    void PrintTotal() const {
        if (Recording()) {
            std::printf("  recorded into %s\n", VADAZ_REFERENCE_DIR);
            return;
        }
        std::printf("  all: %ld channels, %ld off (%.4f%%), largest %d/255\n", total.channels, total.off,
                    total.channels ? 100.0 * static_cast<double>(total.off) / static_cast<double>(total.channels) : 0.0,
                    total.maxDiff);
    }

    Comparison total;
};

// Test that the pipeline without debris draws the recorded pictures: defaults,
// another grid, both render scales, studio and volume 3D, person scope with
// strong inertia, motion reveal, luma key and an output above 4 MP.
TEST_F(ReferencePictureTest, FramePipelineDrawsTheRecordedPictures) {
    for (const ReferenceSet& set : Sets())
        Run(set.name, set.params, set.width, set.height, set.recorded, set.sampleStride);
    PrintTotal();
}

// Test that every debris material draws the recorded pieces a few frames
// after the first births on the moving figure.
TEST_F(ReferencePictureTest, DebrisDrawsTheRecordedPieces) {
    for (const char* material : kMaterials) {
        Run(DebrisSetName(material), {{"Scope", "Person"}, {"Material", material}, {"Debris", "1"}}, kWidth, kHeight,
            {4, 8, 12}, 1);
    }
    PrintTotal();
}

}  // namespace
