#pragma once
// The command-line render mode: "--render [options] inputs...".
#include <cstdio>
#include <string>
#include <vector>

#include "shell/startup.h"

namespace sw {

// Exit status: 0 when everything was made, 1 when an input or output
// failed, 2 for a bad size.
int runCLI(const FFmpegPaths& ff, const std::vector<std::string>& words, std::FILE* out = stdout,
           std::FILE* err = stderr);

}  // namespace sw
