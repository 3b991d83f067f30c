/*
 * Works out how many tiles of the source, scaled to the output height, span the output width and
 * where they sit, for each fit mode. ResolveMode picks center or smart when no explicit mode is
 * given, and toJson records the layout.
 */
#include "tiling/layout.h"

#include <cmath>

namespace sw {

Json toJson(const Layout& l) {
    Json j = Json::object();
    j["tileW"] = l.TileW;
    j["tiles"] = l.Tiles;
    j["offset"] = l.Offset;
    j["gapEnd"] = l.GapEnd;
    if (l.Stretch != 0) j["stretch"] = jnum(l.Stretch);
    return j;
}

int TileWidth(const VideoInfo& src, int height) {
    // Example: a 1920x1080 source at height 540 gives a tile width of 960.
    double t = std::round(double(src.Width) * double(height) / double(src.Height));
    if (!(t >= 1)) return 1;  // also catches a source without height
    return int(t);
}

std::string ResolveMode(const VideoInfo& src, Size size, const Options& opts) {
    if (opts.Fit == "cut" || opts.Fit == "wrap" || opts.Fit == "smart" || opts.Fit == "center") return opts.Fit;
    int t = TileWidth(src, size.H);
    // With t=960, W=960 or W≥1920 gives center. Widths between those, or below 960, give smart.
    return size.W == t || size.W >= 2 * t ? "center" : "smart";
}

Layout PlanLayout(const VideoInfo& src, Size size, const Options& opts) {
    Layout l;
    int t = TileWidth(src, size.H);
    double r = double(size.W) / double(t);
    l.TileW = t;
    if (opts.Fit == "wrap") {
        // The tile count is the nearest whole number, at least 1. W=2400 and t=960 give r=2.5,
        // which rounds to 3, and Stretch is 2400/2880 ≈ 0.833.
        l.Tiles = std::max(1, int(std::round(r)));
        l.Stretch = double(size.W) / (double(t) * l.Tiles);
        return l;
    }
    if (opts.Fit == "cut") {
        // Enough whole tiles to cover the width: 2400/960 gives 3.
        l.Tiles = int(std::ceil(r));
        return l;
    }
    int n = size.W / t;
    if (n < 1) {
        l.Tiles = 1;
        // The offset is negative and half the overflow: W=1000 and t=1400 give -200.
        l.Offset = (size.W - t) / 2;  // C++ division truncates toward zero
        return l;
    }
    int rest = size.W - t * n;
    l.Tiles = n;
    // The left gap takes the lower half of the remainder: W=2001 and t=960 give n=2 and rest=81,
    // so Offset is 40 and GapEnd 41.
    l.Offset = rest / 2;
    l.GapEnd = rest - l.Offset;
    return l;
}

}  // namespace sw
