#pragma once
// Test media made with ffmpeg's lavfi sources, cached by name and arguments
// in the build tree so each one is made once.
#include <string>
#include <vector>

namespace swtest {

// The ffmpeg on PATH (the tests run the real executable).
std::string ffmpeg();
// The built stripwright executable.
std::string stripwrightBin();
// Path of a fixture made by running ffmpeg with "-y -hide_banner -v error",
// the given arguments and an output file "<name>" in the cache folder.
// Aborts the test binary with a message if ffmpeg fails.
std::string fixture(const std::string& name, const std::vector<std::string>& args);
// A fresh empty folder for one test, removed at exit of the process.
std::string scratchDir();

// ffprobe's view of a file (-show_streams -show_format) as JSON text parsed
// by the caller; empty on failure.
std::string ffprobeJson(const std::string& path);
// One decoded frame as packed RGB (width x height x 3 bytes), taken at
// `seconds`; empty on failure.
std::vector<unsigned char> grabRGB(const std::string& path, int width, int height, double seconds = 0);
// Pixel helper for grabbed frames.
struct Pixel {
    int r, g, b;
};
Pixel pixelAt(const std::vector<unsigned char>& rgb, int width, int x, int y);
// Whether any process is a child of this one (so nothing was left running).
bool hasChildren();

struct RunResult {
    int code = -1;
    std::string out, err;
};
// Runs a program with arguments and optional extra environment ("K=V").
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

}  // namespace swtest
