#pragma once
// What every mode but "--venues-json" settles at start: the executable's
// own path, the configuration folder and the ffmpeg executables.
#include <string>

#include "core/error.h"

namespace sw {

// The running executable's path, resolved once; every caller gets the same
// result.
Result<std::string> exePath();
// The user's configuration directory joined with "Stripwright".
Result<std::string> configDir();
// Moves the folder of the product's earlier name to the current one, when
// only the old one exists. Failures are ignored.
void migrateConfig();
// The ffmpeg shipped next to the executable ("../Resources/ffmpeg-<arch>"),
// copied once into the configuration folder, or why there is none.
Result<std::string> bundledFFmpeg();

struct FFmpegPaths {
    std::string ffmpeg;  // probing, analysis and H.264 encodes
    std::string hap;     // encodes that write a HAP file
};
// The bundle's ffmpeg, else the one on PATH, then the environment overrides.
// Fails with "ffmpeg not found: %v" carrying the bundle's reason.
Result<FFmpegPaths> findFFmpeg();

// "Stripwright 1.5.0 on linux/amd64 · © 2026 Morlo"
std::string bannerLine();

// Writes a process-level message to standard error with the date and time
// in front.
void stderrLog(std::string_view text);

}  // namespace sw
