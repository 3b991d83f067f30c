#pragma once
// Output names, the encoder's argument lists and the tiled encode.
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "media/ffmpeg_runner.h"
#include "media/probe.h"
#include "tiling/audio.h"
#include "tiling/options.h"

namespace sw {

struct Outputs {
    std::string H264;  // .mp4 or .mov; empty when the format makes none
    std::string HAP;   // _HAP.mov; empty when the format makes none
    std::vector<std::string> List() const;
};

// Files named from the source's stem and the size, next to the source.
Outputs OutputFiles(const std::string& srcPath, Size size, const Options& opts);
// The extension rule for a base path (suffix included).
Outputs outputsFor(const std::string& base, std::string_view format);

// The 24 H.264 arguments.
std::vector<std::string> videoCodecArgs(double fps, const Options& opts);
std::vector<std::string> audioCodecArgs(bool tc, const std::string& path);
// The arguments of one output file, ending with its path. `kind` is
// "h264" or "hap"; `vf` an optional "-vf" text.
std::vector<std::string> outputArgs(std::string_view kind, const std::string& path, const std::string& video,
                                    const std::string& audio, const VideoInfo& src, double fps,
                                    const std::string& vf, const Options& opts);
std::vector<std::string> EncodeArgs(const VideoInfo& src, Size size, const std::string& h264, const std::string& hap,
                                    const AudioSetup& audio, const Options& opts);

// Runs one tiled encode (opts.Fit holds the resolved mode).
Status Encode(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, Size size, const Options& opts,
              const Outputs& out, const Progress& progress);

// The path without its extension (the text from the last "." of the last
// element) and the file name stem.
std::string withoutExt(const std::string& path);
bool hasExtFold(const std::string& path, std::string_view ext);

}  // namespace sw
