#pragma once
// The process-wide cache of smart plans, keyed by the source file (path,
// modification time, size) and the output size. Failures are kept too.
#include <string>

#include "smart/plan.h"

namespace sw {

// Plans through the cache, writing the analysis lines to the activity log.
Result<SmartPlanPtr> smartPlan(const std::string& ffmpeg, const VideoInfo& src, Size out);

// Entries held now (for tests and diagnostics).
size_t smartCacheSize();

}  // namespace sw
