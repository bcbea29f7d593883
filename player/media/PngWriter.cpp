/*
 * Builds a PNG byte by byte and writes it with C file calls. EncodePng copies the rows behind
 * filter bytes, wraps them uncompressed in a zlib stream, and adds the signature and three chunks.
 * Two checksums cover different bytes: Adler32 the raw rows, Crc32 a chunk's type and data.
 * EncodePng reports bad arguments with an empty vector, and WritePng relies on that.
 */
#include "player/media/PngWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vadaz {

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // Built once, on the first call. Entry 128 shows the loop: seven shifts bring it to 1, and the
    // eighth gives 0xEDB88320.
    static const auto table = [] {
        struct Table {
            std::uint32_t entries[256];
        } t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.entries[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t Adler32(const std::vector<std::uint8_t>& data) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : data) {
        // Reducing at each step keeps both sums within 16 bits, so they pack into one word: bytes
        // 1, 2 give a = 4, b = 6 and 0x00060004.
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

// Most significant byte first, as PNG and zlib want it: 640 becomes 00 00 02 80.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, but the CRC also covers the type, so its start is noted
    // after the length. An index is kept because the inserts may move the buffer.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, const std::uint8_t* rgba, bool bottomUp) {
    std::vector<std::uint8_t> png;
    if (width <= 0 || height <= 0 || rgba == nullptr) return png;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;

    // Filtered image data: each row is a filter byte (0 = none) and the row.
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (int row = 0; row < height; ++row) {
        const int source = bottomUp ? height - 1 - row : row;
        raw.push_back(0);
        const std::uint8_t* begin = rgba + static_cast<std::size_t>(source) * rowBytes;
        raw.insert(raw.end(), begin, begin + rowBytes);
    }

    // zlib stream of stored deflate blocks (at most 65535 bytes each).
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    std::size_t offset = 0;
    do {
        // A block's length field has 16 bits. A 640x360 picture has 921960 raw bytes, hence 14
        // full blocks and a last one of 4470.
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<std::uint8_t>(length));
        zlib.push_back(static_cast<std::uint8_t>(length >> 8));
        // The length goes low byte first and is repeated inverted, as deflate requires: 18 is
        // written as hex 12 00 ED FF.
        zlib.push_back(static_cast<std::uint8_t>(~length));
        zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                    raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    PutU32(zlib, Adler32(raw));

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.assign(kSignature, kSignature + 8);
    std::vector<std::uint8_t> header;
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    header.push_back(8);  // bit depth
    header.push_back(6);  // colour type RGBA
    header.push_back(0);  // compression
    header.push_back(0);  // filter method
    header.push_back(0);  // no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgba, bool bottomUp,
              std::string* error) {
    const std::vector<std::uint8_t> png = EncodePng(width, height, rgba, bottomUp);
    if (png.empty()) {
        if (error != nullptr) *error = "nothing to write to " + path;
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // The file is closed even after a short write, and the result counts, since buffered bytes may
    // only be written out here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        if (error != nullptr) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace vadaz
