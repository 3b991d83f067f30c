/*
 * Builds the video chain of a tiled output. The source is scaled to one tile at the output height
 * in BT.601 limited range, optionally resampled in time, and repeated side by side. It is then
 * cropped, scaled or padded to the output width by fit mode, ending at [pre].
 */
#include "tiling/filter_graph.h"

#include <fmt/format.h>

#include "tiling/layout.h"

namespace sw {

std::string FilterGraph(const VideoInfo& src, Size size, const Options& opts) {
    const Layout l = PlanLayout(src, size, opts);
    const int T = l.TileW, n = l.Tiles, W = size.W, H = size.H, E = T * n;
    const char* hq = "accurate_rnd+full_chroma_int+full_chroma_inp";

    std::string g = fmt::format("[0:v]scale={}:{}:flags=lanczos+{}:out_color_matrix=bt601:out_range=tv,setsar=1", T, H, hq);
    if (opts.FPS > 0) g += ",fps=" + fmtFPS(opts.FPS);
    g += "[s0]";

    // Repeat the tile by doubling: after k steps [sk] holds 2^k tiles.
    std::string label = "s0";
    // Example: n=5 runs three steps with copies 1, 2 and 4, leaving [s3] with 8 tiles; the crop
    // below keeps what is needed.
    for (int copies = 1, d = 1; copies < n; copies *= 2, ++d) {
        std::string next = fmt::format("s{}", d);
        g += fmt::format(";[{0}]split[a{1}][b{1}];[a{1}][b{1}]hstack=inputs=2[{2}]", label, d, next);
        label = next;
    }

    // wrap keeps exactly Tiles tiles and stretches them to W when the widths differ.
    if (opts.Fit == "wrap") {
        g += fmt::format(";[{}]crop={}:{}:0:0", label, E, H);
        if (W != E) g += fmt::format(",scale={}:{}:flags=lanczos+{}", W, H, hq);
    } else if (opts.Fit == "cut") {
        // cut keeps W pixels from the left; PlanLayout's rounded-up count guarantees the strip
        // covers W.
        g += fmt::format(";[{}]crop={}:{}:0:0", label, W, H);
    } else if (l.Offset < 0) {
        // A single tile wider than the output: its middle is kept. W=1000 and t=1400 give offset
        // -200, a crop 200 in from the left.
        g += fmt::format(";[{}]crop={}:{}:{}:0", label, W, H, -l.Offset);
    } else {
        g += fmt::format(";[{}]crop={}:{}:0:0", label, E, H);
        // center pads the background colour around n whole tiles, Offset on the left and the rest
        // on the right.
        if (E < W) g += fmt::format(",pad={}:{}:{}:0:color=0x{}", W, H, l.Offset, bgHex(opts.Background));
    }
    g += "[pre]";
    return g;
}

}  // namespace sw
