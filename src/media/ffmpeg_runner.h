#pragma once
// The one way long ffmpeg runs are made: live progress from its
// "-progress pipe:1" stream, its messages in the activity log, and a kill
// when the work is cancelled.
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace sw {

using Progress = std::function<void(double)>;

// Runs ffmpeg with exactly these arguments (callers include
// "-progress pipe:1 -nostats"). `expected` is the output length in seconds
// used to turn output time into a fraction; 0 reports no progress.
Status runFFmpeg(Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                 const Progress& progress, double expected);

// Logs ffmpeg's version line, or a warning when it cannot be run.
void ffmpegVersion(const std::string& ffmpeg);

}  // namespace sw
