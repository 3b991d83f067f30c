#pragma once
// Reading a source video's size, rate, length and sound from the text
// ffmpeg prints when it opens a file.
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace sw {

struct VideoInfo {
    std::string Path;       // "path": as given to Probe
    std::string Name;       // "name": last path element
    int Width = 0;          // "width": display width, after rotation
    int Height = 0;         // "height"
    double FPS = 0;         // "fps": 0 when none could be read
    double Duration = 0;    // "duration": seconds, 0 when none stated
    bool HasAudio = false;  // "hasAudio"
    bool Mono = false;      // "mono", left out when false
};
Json toJson(const VideoInfo& v);

// Runs "ffmpeg -hide_banner -i path" and reads its description.
Result<VideoInfo> Probe(const std::string& ffmpeg, const std::string& path);
// The reading itself, on text ffmpeg printed for the given path.
Result<VideoInfo> parseProbeText(std::string_view text, const std::string& path);

}  // namespace sw
