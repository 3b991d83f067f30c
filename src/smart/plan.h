#pragma once
// Smart extend: finding the artwork's repeat period and a column plan that
// fills an output width exactly.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "media/probe.h"
#include "tiling/options.h"

namespace sw {

struct SmartPlan {
    int SrcW = 0;           // source width after scaling to H
    int H = 0;              // output height
    int OutW = 0;           // output width
    int Period = 0;         // repeat period at height H
    int Copies = 0;         // repeats added (negative: taken out)
    int Residual = 0;       // OutW minus the column count after whole repeats
    bool Resampled = false; // the list was resampled to OutW
    bool Gradient = false;  // the background is a smooth gradient
    std::vector<std::int32_t> m0, m1;  // source columns of each output column
    std::vector<float> fr;             // weight of m1
    std::vector<float> gm, dg;         // OutW x 3: background profile and gradient correction
    std::vector<float> gsum, denW, denB;

    std::string Describe() const;
};
using SmartPlanPtr = std::shared_ptr<const SmartPlan>;

// Analyses the source scaled to `out.H` and plans it for `out.W`.
Result<SmartPlanPtr> PlanSmart(const std::string& ffmpeg, const VideoInfo& src, Size out);

// The planning itself, on packed RGB frames of srcW x h already in memory.
Result<SmartPlanPtr> planFromFrames(const std::vector<std::vector<std::uint8_t>>& frames, int srcW, int h, int outW);

// Mean of each channel over columns x - radius ... x + radius, edges clamped.
std::vector<float> smoothProfile(const std::vector<float>& profile, int width, int radius);
// Widens (r > 0) or narrows (r < 0) the gap runs of a column list by |r|.
std::vector<std::int32_t> spreadGaps(const std::vector<std::int32_t>& list, const std::vector<bool>& gap, int r);

}  // namespace sw
