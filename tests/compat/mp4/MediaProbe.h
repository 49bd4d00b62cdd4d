#pragma once
// What ffprobe says about a media file, and the top-level boxes of an MP4 file.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testmedia {

// Runs ffprobe with `arguments` (plus JSON output) on `path`; empty object when it fails.
nlohmann::json ffprobe(const std::string &path, const std::string &arguments);

// Top-level box types in file order ("ftyp", "moov", "mdat", "moof", ...).
std::vector<std::string> topLevelBoxes(const std::string &path);

// A sample of a fragmented MP4 as its fragment describes it, in its track's time base.
struct FragmentSample {
    int64_t time = 0;  // decoding time
    int64_t duration = 0;
};
// The samples of every fragment, by track id, in file order: the times from each fragment's
// decode time (tfdt) on, the durations from the sample runs (trun), else the fragment's or the
// track's default (tfhd, trex).
std::map<uint32_t, std::vector<FragmentSample>> fragmentSamples(const std::string &path);

}  // namespace testmedia
