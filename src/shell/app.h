#pragma once
// The application record shared by every request handler.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "jobs/state.h"

namespace sw {

struct App {
    std::string ffmpeg;     // probing, analysis and H.264 encodes
    std::string ffmpegHap;  // encodes that write a HAP file
    std::string token;      // the access token every API call carries
    std::string url;        // the page's address, token included

    std::mutex mu;  // guards job, cancel and lastSeen
    JobState job;
    std::function<void()> cancel;
    std::chrono::steady_clock::time_point lastSeen = std::chrono::steady_clock::now();
};

}  // namespace sw
