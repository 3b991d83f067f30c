/*
 * Makes the "stripped" version of a wide ribbon. The ribbon is cut into 1920-pixel columns,
 * stacked top to bottom on a black 1920x1080 canvas, and encoded as H.264 with the ribbon's audio
 * copied. stripFits decides whether the rows fit in 1080 lines and stripNote describes the
 * outcome. makeStripped runs ffmpeg over an already encoded ribbon file.
 */
#include "tiling/stripped.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "tiling/encode.h"
#include "tiling/ltc.h"

namespace sw {

// The row count is width/1920 rounded up: 3840 gives 2, and 3841 gives 3.
int stripRows(int width) { return (width + 1919) / 1920; }

// Example: 5760x360 needs 3 rows × 360 = 1080 and fits; 5760x362 does not.
bool stripFits(Size size) { return stripRows(size.W) * size.H <= 1080; }

std::string strippedName(const std::string& h264, const std::string& hap, std::string_view format) {
    std::string base;
    if (!h264.empty()) base = withoutExt(h264);
    else base = hasSuffix(hap, "_HAP.mov") ? hap.substr(0, hap.size() - 8) : hap;
    return base + "_STRIPPED_1920x1080" + (format == "mov" || format == "hap" ? ".mov" : ".mp4");
}

std::string stripNote(Size size) {
    int r = stripRows(size.W);
    if (!stripFits(size))
        return fmt::format("No 1920 × 1080 stripped version: it needs {} rows of {} px, more than 1080", r, size.H);
    return fmt::format("Also saved as 1920 × 1080 stripped: {} row{} of 1920 px from the top left", r, plural(r));
}

std::string strippedGraph(Size size, double fps) {
    int r = stripRows(size.W);
    // The black canvas runs at the output rate, and the ribbon is split once per row.
    std::string g = fmt::format("color=c=black:s={}x{}:r={}[b0];[0:v]setsar=1,split={}", 1920, 1080, fmtFPS(fps), r);
    for (int i = 0; i < r; ++i) g += fmt::format("[s{}]", i);
    std::string canvas = "b0";
    for (int i = 0; i < r; ++i) {
        // The last column may be narrower: W=5000 gives 1920, 1920 and 1160.
        int w = std::min(1920, size.W - 1920 * i);
        g += fmt::format(";[s{0}]crop={1}:{2}:{3}:0[c{0}]", i, w, size.H, 1920 * i);
        // Row i goes at x=0, y=i×H. shortest=1 ends the overlay with the ribbon, not with the
        // endless colour source.
        g += fmt::format(";[{}][c{}]overlay=x=0:y={}:shortest=1[b{}]", canvas, i, size.H * i, i + 1);
        canvas = fmt::format("b{}", i + 1);
    }
    g += fmt::format(";[{}]format=yuv420p[v]", canvas);
    return g;
}

std::vector<std::string> strippedArgs(const std::string& ribbon, Size size, const Options& opts, double fps,
                                      const std::string& out) {
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats",
                                  "-i", ribbon, "-filter_complex", strippedGraph(size, fps),
                                  "-map", "[v]", "-map", "0:a?", "-c:a", "copy"};
    auto v = videoCodecArgs(fps, opts);
    a.insert(a.end(), v.begin(), v.end());
    if (opts.TC) {
        if (std::string tc = tmcdTimecode(opts.TCStart, fps); !tc.empty()) a.insert(a.end(), {"-timecode", tc});
    }
    // -r fixes the output rate, which is also the canvas rate.
    a.insert(a.end(), {"-r", fmtFPS(fps), "-movflags", "+faststart"});
    if (hasExtFold(out, ".mp4")) a.insert(a.end(), {"-brand", "mp42"});
    a.push_back(out);
    return a;
}

Status makeStripped(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, Size size,
                    const std::string& ribbon, const Options& opts, const std::string& out, const Progress& progress) {
    const double fps = outFPS(opts, src);
    // Progress is measured against the output duration, and a failure from ffmpeg is returned
    // unchanged.
    if (auto r = runFFmpeg(ctx, ffmpeg, strippedArgs(ribbon, size, opts, fps, out), progress, OutDuration(opts, src));
        !r)
        return r;
    if (progress) progress(1);
    return {};
}

}  // namespace sw
