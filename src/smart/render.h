#pragma once
// Composing smart-extended frames and encoding them through two ffmpeg
// processes joined by this program.
#include <cstdint>

#include "core/context.h"
#include "core/error.h"
#include "media/ffmpeg_runner.h"
#include "media/probe.h"
#include "smart/plan.h"
#include "tiling/encode.h"
#include "tiling/options.h"

namespace sw {

// Fills out (OutW x H x 3) from src (SrcW x H x 3), both packed RGB.
void renderSmartFrame(const SmartPlan& plan, const std::uint8_t* src, std::uint8_t* out);

std::vector<std::string> smartDecoderArgs(const VideoInfo& src, const SmartPlan& plan, const Options& opts);
std::vector<std::string> smartEncoderArgs(const VideoInfo& src, const SmartPlan& plan, const Options& opts,
                                          const Outputs& out, const AudioSetup& audio);

Status EncodeSmart(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, const SmartPlan& plan,
                   const Options& opts, const Outputs& out, const Progress& progress);

}  // namespace sw
