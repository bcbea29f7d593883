// Preset files as users hand them in: what reads, and one clear line for what does not.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "player/settings/Preset.h"
#include "tests/common/TempPath.h"

namespace vadaz {
namespace {

// Feeds hand-written JSON text to ReadPreset through a temporary file. The fixture holds the one
// path its tests share with the reader: Write fills that file and TearDown deletes it. Good input
// is judged by the name and value text of the entries, bad input by fragments of the single error
// line.
class PresetFile : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path); }
    // The stream is a temporary, so it is flushed and closed when the statement ends and
    // ReadPreset sees the whole text. Opening truncates, which lets the table of bad files reuse
    // one path.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    const std::string path = TestTempPath(".json");
};

TEST_F(PresetFile, ReadsNumbersLabelsAndBooleansInFileOrder) {
    Write(R"({"parameters": {"Mix": 0.5, "Material": "Fragment", "Cols": 4, "Freeze": true}, "extra": 1})");
    Preset preset;
    std::string error;
    ASSERT_TRUE(ReadPreset(path, preset, error)) << error;
    ASSERT_EQ(preset.values.size(), 4u);
    EXPECT_EQ(preset.values[0].name, "Mix");
    EXPECT_EQ(preset.values[0].value, "0.5");
    EXPECT_EQ(preset.values[1].value, "Fragment");
    EXPECT_EQ(preset.values[2].value, "4");
    // Values are held as text whatever their JSON type, so true arrives as "1". The unknown
    // top-level key "extra" is ignored, not refused.
    EXPECT_EQ(preset.values[3].value, "1");
    // A missing plugin name is no error; the field just stays empty.
    EXPECT_TRUE(preset.plugin.empty());
}

TEST_F(PresetFile, MalformedFilesAreOneLineNamingTheFile) {
    const struct {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"", "not JSON"},
        {"{\"parameters\": {\"Mix\": 0.5", "not JSON"},
        {"[1, 2]", "wants {\"parameters\""},
        {"{\"Mix\": 0.5}", "wants {\"parameters\""},
        {"{\"parameters\": [\"Mix\"]}", "wants {\"parameters\""},
        {"{\"parameters\": {\"Mix\": [0.5]}}", "\"Mix\" wants a number or a text"},
        {"{\"parameters\": {\"Mix\": null}}", "\"Mix\" wants a number or a text"},
    };
    for (const auto& c : cases) {
        Write(c.text);
        Preset preset;
        std::string error;
        EXPECT_FALSE(ReadPreset(path, preset, error)) << c.text;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(PresetFile, MissingFileAndUnwritableFolderFail) {
    Preset preset;
    std::string error;
    EXPECT_FALSE(ReadPreset(path + ".missing", preset, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(WritePreset("/nonexistent-folder/p.json", preset, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
}  // namespace vadaz
