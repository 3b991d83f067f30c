#pragma once
// ffprobe's view of a file as JSON, and the parts tests look at.
#include <string>

#include "core/json.h"
#include "support/fixtures.h"

namespace swtest {

// -show_streams -show_format as JSON; null when ffprobe cannot read it.
inline sw::Json probeFile(const std::string& path) {
    auto j = sw::parseJson(ffprobeJson(path));
    return j ? *j : sw::Json();
}

// The first stream of a kind ("video", "audio"); null when there is none.
inline const sw::Json& streamOf(const sw::Json& probe, const char* type) {
    static const sw::Json none;
    if (!probe.contains("streams")) return none;
    for (auto& s : probe["streams"])
        if (s["codec_type"] == type) return s;
    return none;
}

// The container's length in seconds; 0 when it states none.
inline double durationOf(const sw::Json& probe) {
    if (!probe.contains("format") || !probe["format"].contains("duration")) return 0;
    return std::stod(probe["format"]["duration"].get<std::string>());
}

}  // namespace swtest
