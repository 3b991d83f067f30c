#pragma once
// Guessing a source's background colour from the edges of small frames.
#include <string>

#include "core/error.h"
#include "media/probe.h"

namespace sw {

struct RGB {
    int R = 0, G = 0, B = 0;
    bool operator==(const RGB&) const = default;
};

// Rec. 601 limited range to RGB, each channel rounded and limited to 0-255.
RGB yuv601ToRGB(int y, int u, int v);

// The most common edge colour of the first 30 seconds as "#RRGGBB".
Result<std::string> DetectBackground(const std::string& ffmpeg, const VideoInfo& src);

// The choice itself, on planar YUV 4:4:4 frames of 192 x 48 laid end to end
// (a short last frame is ignored).
Result<std::string> backgroundFromFrames(std::string_view frames);

}  // namespace sw
