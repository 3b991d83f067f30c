#pragma once
// How tiles of the artwork are laid across a ribbon.
#include <string>

#include "core/json.h"
#include "media/probe.h"
#include "tiling/options.h"

namespace sw {

struct Layout {
    int TileW = 0;       // "tileW": one tile scaled to the output height
    int Tiles = 0;       // "tiles": at least 1
    int Offset = 0;      // "offset": center: left gap, or minus the crop of a single wide tile
    int GapEnd = 0;      // "gapEnd": center: right gap
    double Stretch = 0;  // "stretch", left out when 0: wrap's horizontal scale
};
Json toJson(const Layout& l);

// Source width x height / height, to the nearest integer, at least 1.
int TileWidth(const VideoInfo& src, int height);
// The mode an output gets: an explicit center/cut/wrap/smart stays;
// anything else becomes "center" or "smart".
std::string ResolveMode(const VideoInfo& src, Size size, const Options& opts);
// Tiles, offset and gaps for the options' Fit.
Layout PlanLayout(const VideoInfo& src, Size size, const Options& opts);

}  // namespace sw
