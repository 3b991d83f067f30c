#pragma once
// Whether a source's artwork scrolls sideways, which way, how fast, and
// whether its edges join.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "media/probe.h"

namespace sw {

struct ScrollInfo {
    bool Scrolling = false;  // "scrolling"
    std::string Direction;   // "direction", left out when empty: left, right
    double Speed = 0;        // "speed", left out when 0: px/s at source width
    bool Seamless = false;   // "seamless"
    double Share = 0;        // "share": agreeing share of changing pairs

    // A sentence for the log and the command line; works on an absent record.
    static std::string Describe(const ScrollInfo* s);
    std::string Describe() const { return Describe(this); }
};
Json toJson(const ScrollInfo& s);

// Watches the first minute at low resolution.
Result<ScrollInfo> DetectScroll(const std::string& ffmpeg, const VideoInfo& src);

// Mean absolute difference between frame q and frame p shifted by s
// (positive s: the picture moved left); infinite when fewer than half the
// columns overlap. Frames are `width` x `rows` grey bytes.
double shiftCost(const std::uint8_t* p, const std::uint8_t* q, int width, int rows, int s);
// Mean absolute difference over the columns that wrap round the edges.
double wrapCost(const std::uint8_t* p, const std::uint8_t* q, int width, int rows, int s);

// The analysis itself, on the kept frames (each width x 12 bytes).
struct ScrollParams {
    int step = 1;          // N: decoded frames between kept frames
    double rate = 25;      // r: source frames per second
    int sourceWidth = 0;   // the source's width in pixels
    int width = 0;         // A: analysis width
};
int scrollStep(double fps);
int analysisWidth(int sourceWidth);
int pairStride(size_t kept);
ScrollInfo analyseScroll(const std::vector<std::vector<std::uint8_t>>& kept, const ScrollParams& p);

}  // namespace sw
