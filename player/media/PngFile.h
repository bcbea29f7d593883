// PNG files in and out: 8-bit RGBA, written and read with stb_image_write and
// stb_image (the same code on Linux and Windows, no other library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadaz {

// Encodes width*height RGBA8 pixels as a PNG file's bytes (rows as in WritePng).
// False when there is nothing to encode.
bool EncodePng(int width, int height, const std::uint8_t* rgba, bool bottomUp, std::vector<std::uint8_t>& png);

// Writes width*height RGBA8 pixels to path (replacing it). Rows are taken
// bottom-up (as GL reads them back) when bottomUp is set, so the picture is not
// upside down. On failure answers false and error holds one line.
bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgba, bool bottomUp,
              std::string& error);

// WritePng to path, with errors naming shownAs (path being its temporary).
bool WritePngAs(const std::string& path, const std::string& shownAs, int width, int height, const std::uint8_t* rgba,
                bool bottomUp, std::string& error);

// A single PNG of top-down rows, written to a temporary name and renamed into
// place (RenderSafety.h), so a failure leaves no half a file.
bool WritePngImage(const std::string& path, int width, int height, const std::uint8_t* rgba, std::string& error);
// The same, left under staged's temporary name until staged.Commit().
class StagedFile;
bool StagePngImage(StagedFile& staged, int width, int height, const std::uint8_t* rgba, std::string& error);

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width*height*4, as stored: no colour or alpha conversion
};

// Reads any PNG as RGBA8 (grey, palette and 16-bit files are converted). Rows
// come top-down, or bottom-up as GL stores them when bottomUp is set. On
// failure answers false and error holds one line naming the file.
bool ReadPng(const std::string& path, PngImage& image, bool bottomUp, std::string& error);

}  // namespace vadaz
