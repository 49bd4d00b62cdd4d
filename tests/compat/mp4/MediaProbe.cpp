/*
 * Inspects MP4 files for the writer tests in three ways: running ffprobe and parsing its JSON,
 * listing the top-level box types by seeking from header to header, and rebuilding each track's
 * fragment sample times and durations. fragmentSamples loads the whole file and lets walkBoxes
 * descend through the movie and fragment containers in file order. A trex default therefore
 * applies only to fragments whose tfhd comes after it in the file.
 */
#include "MediaProbe.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>

namespace testmedia {

nlohmann::json ffprobe(const std::string &path, const std::string &arguments) {
    // stderr is discarded so only ffprobe's JSON reaches the pipe.
    const std::string command = "ffprobe -v error -of json " + arguments + " '" + path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return nlohmann::json::object();
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // A non-zero exit status gives an empty object; malformed output parses without throwing into
    // a discarded value, on which contains finds no key.
    if (pclose(pipe) != 0) return nlohmann::json::object();
    return nlohmann::json::parse(text, nullptr, false);
}

std::vector<std::string> topLevelBoxes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> boxes;
    unsigned char header[16];
    while (in.read(reinterpret_cast<char *>(header), 8)) {
        // The size is the first four bytes, big-endian; a size of 1 means a 64-bit size follows
        // the type, making the header 16 bytes.
        uint64_t size = uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        uint64_t headerSize = 8;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char *>(header + 8), 8)) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
            headerSize = 16;
        }
        boxes.emplace_back(reinterpret_cast<char *>(header + 4), 4);
        // The type is recorded before this check, so a box of size 0 or a corrupt size below its
        // header is listed last and the scan stops.
        if (size < headerSize) break;
        // Skips the body; the next read fails at end of file, which ends the loop.
        in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return boxes;
}

namespace {

// Reads `size` bytes big-endian from `at`, stopping at the end of the span, so a read past the end
// yields only the bytes present, and zero when there are none.
uint64_t readBig(std::span<const uint8_t> bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size && at + i < bytes.size(); ++i) value = value << 8 | bytes[at + i];
    return value;
}

// Calls `visit(type, body)` for each box in `bytes`, and for the boxes inside the containers
// on the way to the fragments' sample runs.
template <class Visit>
void walkBoxes(std::span<const uint8_t> bytes, const Visit &visit) {
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = readBig(bytes, at, 4);
        size_t header = 8;
        // Size 1 takes a 64-bit size after the type; size 0 means the box runs to the end of its
        // parent.
        if (size == 1) {
            size = readBig(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        // A box too short for its header or overrunning its parent stops the walk at that level,
        // leaving later siblings unvisited.
        if (size < header || at + size > bytes.size()) return;
        const std::string type(reinterpret_cast<const char *>(bytes.data() + at + 4), 4);
        const std::span<const uint8_t> body = bytes.subspan(at + header, size - header);
        // Only these four containers are descended into; every other box reaches visit with its
        // body whole.
        if (type == "moov" || type == "mvex" || type == "moof" || type == "traf") walkBoxes(body, visit);
        else visit(type, body);
        at += size;
    }
}

}  // namespace

std::map<uint32_t, std::vector<FragmentSample>> fragmentSamples(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<uint32_t, std::vector<FragmentSample>> tracks;
    std::map<uint32_t, int64_t> trackDefault;  // trex
    uint32_t track = 0;
    // next is the decoding time of the next sample: each tfdt resets it, otherwise it carries on
    // from the previous run.
    int64_t fragmentDefault = -1, next = 0;
    walkBoxes(file, [&](const std::string &type, std::span<const uint8_t> box) {
        // Full boxes start with one version byte and 24 flag bits.
        const uint32_t flags = uint32_t(readBig(box, 0, 4)) & 0xFFFFFF;
        if (type == "trex") {
            // trex body: version and flags, track ID at 4, default description index at 8, default
            // sample duration at 12.
            trackDefault[uint32_t(readBig(box, 4, 4))] = int64_t(readBig(box, 12, 4));
        } else if (type == "tfhd") {
            track = uint32_t(readBig(box, 4, 4));
            // The default duration follows the optional 8-byte base data offset (flag 0x1) and
            // 4-byte description index (0x2), so flags 0x9 put it at 16; without flag 0x8 the trex
            // value is used, or 0 when no trex named the track.
            size_t at = 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0);
            fragmentDefault = flags & 0x8 ? int64_t(readBig(box, at, 4)) : trackDefault[track];
        } else if (type == "tfdt") {
            // Version 1 stores a 64-bit decode time.
            next = box[0] == 1 ? int64_t(readBig(box, 4, 8)) : int64_t(readBig(box, 4, 4));
        } else if (type == "trun") {
            const uint32_t count = uint32_t(readBig(box, 4, 4));
            // Samples start after the sample count and the optional data offset (0x1) and
            // first-sample flags (0x4).
            size_t at = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
            for (uint32_t i = 0; i < count; ++i) {
                int64_t duration = fragmentDefault;
                if (flags & 0x100) {
                    duration = int64_t(readBig(box, at, 4));
                    at += 4;
                }
                // Each sample's size (0x200), flags (0x400) and composition offset (0x800) are
                // skipped.
                at += (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0) + (flags & 0x800 ? 4 : 0);
                tracks[track].push_back({next, duration});
                next += duration;
            }
        }
    });
    return tracks;
}

}  // namespace testmedia
