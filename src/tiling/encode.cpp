/*
 * Names output files and assembles the ffmpeg arguments of one tiled encode. The filter_complex is
 * FilterGraph's chain ending at [pre], then a tail that turns it into [v] (yuv420p for H.264)
 * and/or [h] (RGBA for HAP), then the audio graph. One output block per file follows. Encode
 * prepares the audio first, because EncodeArgs needs its inputs and maps, then runs ffmpeg and
 * reports completion.
 */
#include "tiling/encode.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "tiling/filter_graph.h"
#include "tiling/ltc.h"

namespace sw {

// H.264 comes before HAP, the same order in which EncodeArgs takes audio maps.
std::vector<std::string> Outputs::List() const {
    std::vector<std::string> l;
    if (!H264.empty()) l.push_back(H264);
    if (!HAP.empty()) l.push_back(HAP);
    return l;
}

// A dot counts only after the last slash. "dir.v1/clip" stays whole, "a/clip.mov" gives "a/clip",
// and "a/.hidden" gives "a/".
std::string withoutExt(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// The extension, dot included, is compared without case, so "X.MOV" matches ".mov".
bool hasExtFold(const std::string& path, std::string_view ext) {
    std::string stem = withoutExt(path);
    return toLower(path.substr(stem.size())) == toLower(ext);
}

Outputs outputsFor(const std::string& base, std::string_view format) {
    Outputs o;
    // "mov" gives a .mov file and "hap" gives no H.264 file. "mp4", "both" and any other value
    // give .mp4.
    if (format == "mov") o.H264 = base + ".mov";
    else if (format != "hap") o.H264 = base + ".mp4";
    if (format == "hap" || format == "both") o.HAP = base + "_HAP.mov";
    return o;
}

Outputs OutputFiles(const std::string& srcPath, Size size, const Options& opts) {
    std::string stem = withoutExt(baseName(srcPath));
    // Example: "/v/art.mov" at 3840x540 with suffix "_TC" gives the base "/v/art_3840x540_TC".
    std::string name = fmt::format("{}_{}x{}", stem, size.W, size.H) + opts.Suffix;
    std::string dir = dirName(srcPath);
    // A "." directory is not joined in, so the name carries no "./" prefix.
    return outputsFor(dir == "." ? name : joinPath(dir, name), opts.Format);
}

std::vector<std::string> videoCodecArgs(double fps, const Options& opts) {
    // Example: 10 Mb/s gives -b:v and -maxrate of 10000k and -bufsize 20000k. The GOP is the
    // rounded rate, about one second of frames (29.97 gives 30), or 50 when the rate is not
    // positive.
    double b = opts.BitrateMbps > 0 ? opts.BitrateMbps : 10;
    long long g = fps > 0 ? roundToInt(fps) : 50;
    return {"-c:v", "libx264", "-profile:v", "main", "-preset", "slow",
            "-b:v", fmt::format("{}k", (long long)(1000 * b)), "-maxrate", fmt::format("{}k", (long long)(1000 * b)),
            "-bufsize", fmt::format("{}k", (long long)(2000 * b)), "-g", std::to_string(g), "-bf", "2",
            "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m",
            "-color_range", "tv"};
}

std::vector<std::string> audioCodecArgs(bool tc, const std::string& path) {
    // Timecode in a .mov gets 24-bit PCM, so the LTC waveform is not lossily coded. Every other
    // case gets 320k AAC.
    if (tc && hasExtFold(path, ".mov")) return {"-c:a", "pcm_s24le", "-ar", "48000", "-ac", "2"};
    return {"-c:a", "aac", "-b:a", "320k", "-ar", "48000", "-ac", "2"};
}

std::vector<std::string> outputArgs(std::string_view kind, const std::string& path, const std::string& video,
                                    const std::string& audio, const VideoInfo&, double fps, const std::string& vf,
                                    const Options& opts) {
    // video is a graph label such as "[v]" or "[h]"; audio is one entry of AudioSetup.maps.
    std::vector<std::string> a = {"-map", video, "-map", audio};
    if (!vf.empty()) a.insert(a.end(), {"-vf", vf});
    if (kind == "hap") {
        a.insert(a.end(), {"-c:v", "hap", "-format", "hap", "-chunks", "4", "-compressor", "snappy"});
    } else {
        auto v = videoCodecArgs(fps, opts);
        a.insert(a.end(), v.begin(), v.end());
    }
    auto ac = audioCodecArgs(opts.TC, path);
    a.insert(a.end(), ac.begin(), ac.end());
    if (opts.TC) {
        // tmcdTimecode returns empty for an unparsable TCStart, and then no container timecode is
        // written.
        if (std::string tc = tmcdTimecode(opts.TCStart, fps); !tc.empty()) a.insert(a.end(), {"-timecode", tc});
    }
    // With a duration, -t cuts each output to the millisecond. Otherwise -shortest stops at the
    // first stream to end, so endless silence or the longer LTC track cannot extend the file.
    if (opts.Duration > 0) a.insert(a.end(), {"-t", fmt::format("{:.3f}", opts.Duration)});
    else a.push_back("-shortest");
    a.insert(a.end(), {"-movflags", "+faststart"});
    if (hasExtFold(path, ".mp4")) a.insert(a.end(), {"-brand", "mp42"});
    a.push_back(path);
    return a;
}

std::vector<std::string> EncodeArgs(const VideoInfo& src, Size size, const std::string& h264, const std::string& hap,
                                    const AudioSetup& audio, const Options& opts) {
    const double fps = outFPS(opts, src);
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats"};
    // The video loops endlessly when a duration is set; the output's -t decides the length.
    if (opts.Duration > 0) a.insert(a.end(), {"-stream_loop", "-1"});
    a.insert(a.end(), {"-i", src.Path});
    a.insert(a.end(), audio.inputs.begin(), audio.inputs.end());

    const std::string toRGBA =
        "scale=in_color_matrix=bt601:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp,"
        "format=rgba";
    std::string graph = FilterGraph(src, size, opts);
    // For both formats [pre] is split. One branch becomes yuv420p for H.264; the other is read as
    // BT.601 limited range, as FilterGraph wrote it, and converted to RGBA for HAP.
    if (!h264.empty() && !hap.empty()) graph += ";[pre]split=2[pm][ph];[pm]format=yuv420p[v];[ph]" + toRGBA + "[h]";
    else if (!h264.empty()) graph += ";[pre]format=yuv420p[v]";
    else graph += ";[pre]" + toRGBA + "[h]";
    // The audio graph shares the same filter_complex, joined with ";".
    if (!audio.graph.empty()) graph += ";" + audio.graph;
    a.insert(a.end(), {"-filter_complex", graph});

    size_t nextMap = 0;
    // Each call takes the next map. Past the end the last one is reused, so one map shared by two
    // files gives maps[0] twice.
    auto mapFor = [&] { return audio.maps.at(std::min(nextMap++, audio.maps.size() - 1)); };
    if (!h264.empty()) {
        auto o = outputArgs("h264", h264, "[v]", mapFor(), src, fps, "", opts);
        a.insert(a.end(), o.begin(), o.end());
    }
    if (!hap.empty()) {
        auto o = outputArgs("hap", hap, "[h]", mapFor(), src, fps, "", opts);
        a.insert(a.end(), o.begin(), o.end());
    }
    return a;
}

Status Encode(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, Size size, const Options& opts,
              const Outputs& out, const Progress& progress) {
    const double fps = outFPS(opts, src);
    // The number of files decides whether prepareAudio splits the audio.
    const int files = int(out.List().size());
    auto audio = prepareAudio(src, files, fps, opts);
    if (!audio) return std::unexpected(audio.error());
    // The setup owns the LTC file: it is removed however this returns.
    auto args = EncodeArgs(src, size, out.H264, out.HAP, *audio, opts);
    // Progress is measured against the output duration, and a failure from ffmpeg is returned
    // unchanged.
    if (auto r = runFFmpeg(ctx, ffmpeg, args, progress, OutDuration(opts, src)); !r) return r;
    if (progress) progress(1);
    return {};
}

}  // namespace sw
