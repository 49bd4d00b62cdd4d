/*
 * Builds an uncompressed PNG in memory of a size-by-size picture: a light blue disc on white.
 * DemoAvatarPng lays out the raw RGB rows, StoredZlib wraps them in a zlib stream of stored
 * blocks, and AppendChunk writes the IHDR, IDAT and IEND chunks, each with a big-endian length and
 * a CRC-32 computed by Crc32. The file grows with the raw size, roughly 3·size² bytes.
 */
#include "DemoPicture.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace stub {

namespace {

// The standard reflected CRC-32 with the usual initial and final inversion, over `data` from
// `from` to the end; the table is built once, on first use.
uint32_t Crc32(const std::string &data, size_t from) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < data.size(); ++i) crc = table[(crc ^ uint8_t(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutBig32(std::string &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

void AppendChunk(std::string &png, const char *type, const std::string &payload) {
    PutBig32(png, uint32_t(payload.size()));
    // The CRC covers the chunk type and payload but not the length, so the position where the type
    // begins is noted first.
    const size_t typeAt = png.size();
    png += type;
    png += payload;
    PutBig32(png, Crc32(png, typeAt));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string StoredZlib(const std::string &raw) {
    // The two-byte zlib header; the blocks after it use no compression.
    std::string out = "\x78\x01";
    size_t at = 0;
    // A do-while so even an empty input emits one final block of length 0. Each block holds at
    // most 65535 bytes, preceded by its final flag, the length in little-endian order and the
    // length's ones' complement; 100000 raw bytes become blocks of 65535 and 34465.
    do {
        const size_t length = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + length == raw.size();
        out += char(last ? 1 : 0);
        out += char(length & 0xFF);
        out += char(length >> 8);
        out += char(~length & 0xFF);
        out += char((~length >> 8) & 0xFF);
        out.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    // The Adler-32 trailer of the raw bytes, modulo 65521, written big-endian.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(out, (b << 16) | a);
    return out;
}

}  // namespace

std::string DemoAvatarPng(int size) {
    std::string raw;
    // For size 64 the centre is 31.5 and the radius 28.8; a pixel is inside when its squared
    // distance from the centre is at most 829.44.
    const double centre = (size - 1) / 2.0, radius = size * 0.45;
    for (int y = 0; y < size; ++y) {
        raw += char(0);  // filter: none
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre, dy = y - centre;
            const bool inside = dx * dx + dy * dy <= radius * radius;
            raw += char(inside ? 51 : 255);
            raw += char(inside ? 136 : 255);
            raw += char(255);
        }
    }
    std::string header;
    PutBig32(header, uint32_t(size));
    PutBig32(header, uint32_t(size));
    // Bit depth 8, colour type 2 (RGB), default compression and filter method, no interlace.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", StoredZlib(raw));
    AppendChunk(png, "IEND", {});
    return png;
}

}  // namespace stub
