// Picture edges through the built plugin: the same picture handed over padded
// in larger storage with a loud padding colour, with GL_REPEAT, or both, must
// give the output of the plain unpadded clamp-to-edge input, for every part of
// the pipeline that reads the input.
#include "tests/e2e/HostFixture.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "player/validator/PictureEdges.h"
#include "player/settings/ParameterText.h"

namespace {

class PictureEdgesTest : public HostClockPluginTest {
protected:
    vadaz::ParameterValues Values(const std::vector<std::pair<const char*, float>>& named) {
        vadaz::ParameterValues values;
        for (const auto& [name, value] : named) {
            const std::optional<FFUInt32> index = FindParameter(host, name);
            EXPECT_TRUE(index.has_value()) << name;
            if (index) values.emplace_back(*index, value);
        }
        return values;
    }
};

// Test that every look, scope, mask source, render scale and debris gives the
// same output, within 2/255, however the host stores the input.
TEST_F(PictureEdgesTest, OutputDoesNotDependOnPaddingOrWrapMode) {
    struct Set {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    const Set sets[] = {
        {"defaults", {}},
        {"Studio_3D 1", {{"Studio_3D", 1}}},
        {"Volume_3D 1", {{"Volume_3D", 1}}},
        {"6x6 grid, Jitter 1", {{"Cols", 6}, {"Rows", 6}, {"Jitter", 1}}},
        {"person scope with motion reveal", {{"Scope", 1}, {"Motion_Mode", 1}}},
        {"luma key", {{"Scope", 1}, {"Mask_Source", 1}}},
        {"render scale 50%", {{"Render_Scale", 3}}},
        {"person scope at render scale 50%", {{"Scope", 1}, {"Render_Scale", 3}}},
        {"debris on a person", {{"Scope", 1}, {"Material", 2}, {"Debris", 1}}},
    };
    const std::vector<vadaz::InputStorage> storages = {vadaz::InputStorage::Plain, vadaz::InputStorage::Repeat,
                                                       vadaz::InputStorage::Padded, vadaz::InputStorage::PaddedRepeat};
    vadaz::EdgeRun run;
    // 64 x 32 in 256 x 128: exact binary ratios, so nothing but an edge fault
    // moves a pixel (odd ratios give rounding noise that thresholds amplify)
    run.width = 64;
    run.height = 32;
    run.paddedWidth = 256;
    run.paddedHeight = 128;
    run.frames = 3;
    // Keeps the shared programs compiled between the sets.
    ASSERT_NE(CreateInstance(run.width, run.height), nullptr);
    for (const Set& set : sets) {
        std::vector<vadaz::Frames> frames;
        std::string error;
        ASSERT_TRUE(vadaz::RenderStorages(host, Values(set.values), storages, run, frames, error))
            << set.name << ": " << error;
        for (std::size_t s = 1; s < storages.size(); ++s) {
            const vadaz::EdgeDifference d = vadaz::CompareFrames(frames[0], frames[s], run.width, 2);
            EXPECT_EQ(d.pixels, 0) << set.name << ", "
                                   << vadaz::DescribeStorage(storages[s], run.paddedWidth, run.paddedHeight)
                                   << ": up to " << d.worst << "/255, worst in frame " << d.frame << " at (" << d.x
                                   << "," << d.y << ")";
        }
    }
}

}  // namespace
