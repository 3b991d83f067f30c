#pragma once
// Loading a source for the page: probe, background and scroll detection.
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace sw {

// Trims white space and surrounding quotes, checks the file is there,
// probes and analyses it and logs what it found. The reply is
// {"info", "background", "scroll"}.
Result<Json> probePath(const std::string& ffmpeg, const std::string& path);

}  // namespace sw
