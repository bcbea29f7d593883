/*
 * Moves RGBA8 pictures between memory and PNG files through stb, with stb's own file access turned
 * off. Writing encodes the whole picture into a byte vector and only then hands it to
 * WriteFileBytes, so an encoding failure stops before that call. WritePng and WritePngAs use the
 * given path directly; StagePngImage uses a StagedFile's temporary path, and WritePngImage adds
 * the Commit. Reading loads the whole file, decodes it and copies the rows in the order asked for.
 */
#include "player/media/PngFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "player/media/RenderSafety.h"
#include "player/media/FilePath.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO  // files go through std::filesystem paths (wide on Windows)
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vadaz {

namespace {

void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    // Adds to what is there, which is why EncodePng clears the vector before handing it over as
    // context.
    bytes->insert(bytes->end(), begin, begin + size);
}

}  // namespace

bool EncodePng(int width, int height, const std::uint8_t* rgba, bool bottomUp, std::vector<std::uint8_t>& png) {
    png.clear();
    // The widest row allowed is 4194304 pixels, or 16777216 bytes, so the stride and its negative
    // fit an int.
    if (width <= 0 || height <= 0 || width > (1 << 24) / 4 || rgba == nullptr) return false;
    const int stride = width * 4;
    // stb writes top row first; a bottom-up picture is handed over from its
    // last row with a negative stride.
    const std::uint8_t* first = bottomUp ? rgba + static_cast<std::size_t>(height - 1) * stride : rgba;
    // For 360 bottom-up rows, first is row 359 and -stride steps back to row 358, down to row 0.
    return stbi_write_png_to_func(AppendBytes, &png, width, height, 4, first, bottomUp ? -stride : stride) != 0;
}

bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgba, bool bottomUp,
              std::string& error) {
    return WritePngAs(path, path, width, height, rgba, bottomUp, error);
}

bool WritePngAs(const std::string& path, const std::string& shownAs, int width, int height, const std::uint8_t* rgba,
                bool bottomUp, std::string& error) {
    std::vector<std::uint8_t> png;
    if (!EncodePng(width, height, rgba, bottomUp, png)) {
        error = "cannot encode " + shownAs + " as PNG (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        return false;
    }
    return WriteFileBytes(path, shownAs, png.data(), png.size(), error);
}

bool StagePngImage(StagedFile& staged, int width, int height, const std::uint8_t* rgba, std::string& error) {
    return WritePngAs(staged.TempPath(), staged.FinalPath(), width, height, rgba, false, error);
}

bool WritePngImage(const std::string& path, int width, int height, const std::uint8_t* rgba, std::string& error) {
    StagedFile staged(path);
    // Commit runs only when staging succeeded, so a failed encode or write is not put in place.
    return StagePngImage(staged, width, height, rgba, error) && staged.Commit(error);
}

bool ReadPng(const std::string& path, PngImage& image, bool bottomUp, std::string& error) {
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument makes stb deliver four channels whatever the file holds; channels receives
    // the file's own count.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        error = path + " is not a PNG picture stb_image can read (" + stbi_failure_reason() + ")";
        return false;
    }
    // image is changed only from here on, so a failed read leaves the caller's picture as it was.
    image.width = width;
    image.height = height;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    image.rgba.resize(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const int source = bottomUp ? height - 1 - y : y;
        std::memcpy(image.rgba.data() + stride * static_cast<std::size_t>(y),
                    pixels + stride * static_cast<std::size_t>(source), stride);
    }
    stbi_image_free(pixels);
    return true;
}

}  // namespace vadaz
