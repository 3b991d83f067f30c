#pragma once
// The video filter graph of one tiled output, ending in the label [pre].
#include <string>

#include "media/probe.h"
#include "tiling/options.h"

namespace sw {

// opts.Fit must hold the resolved mode; FPS 0 leaves out the rate change.
std::string FilterGraph(const VideoInfo& src, Size size, const Options& opts);

}  // namespace sw
