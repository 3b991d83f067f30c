#pragma once
// The 1920 x 1080 "stripped" version: the ribbon cut into 1920-pixel rows
// stacked from the top left of a black HD frame.
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "media/ffmpeg_runner.h"
#include "media/probe.h"
#include "tiling/options.h"

namespace sw {

int stripRows(int width);
bool stripFits(Size size);
std::string strippedName(const std::string& h264, const std::string& hap, std::string_view format);
std::string stripNote(Size size);
std::string strippedGraph(Size size, double fps);
std::vector<std::string> strippedArgs(const std::string& ribbon, Size size, const Options& opts, double fps,
                                      const std::string& out);
Status makeStripped(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, Size size,
                    const std::string& ribbon, const Options& opts, const std::string& out, const Progress& progress);

}  // namespace sw
