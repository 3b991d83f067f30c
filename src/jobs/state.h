#pragma once
// The state of the current (or last) conversion job, as the page polls it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "tiling/layout.h"
#include "tiling/options.h"

namespace sw {

struct OutputState {
    Size size;                         // "size"
    std::vector<std::string> Screens;  // "screens", left out when empty
    std::string Spec;                  // "spec", left out when empty
    std::string Path;                  // "path": the file the page reveals
    std::vector<std::string> Files;    // "files"
    Layout layout;                     // "layout"
    double Progress = 0;               // "progress": 0 to 1
    std::string Status;                // "status": waiting, analysing, running, done, error
    std::string Mode;                  // "mode"
    std::string Note;                  // "note", left out when empty
    std::string Error;                 // "error", left out when empty
    std::string Stage;                 // "stage", left out when empty
    double Weight = 0;                 // "weight", left out when 0
};
Json toJson(const OutputState& o);

struct JobState {
    bool Running = false;              // "running"
    std::vector<OutputState> Outputs;  // "outputs"
    std::string Error;                 // "error", left out when empty
    std::int64_t Started = 0;          // "started", left out when 0
    std::int64_t Finished = 0;         // "finished", left out when 0
    std::int64_t Now = 0;              // "now", left out when 0
};
Json toJson(const JobState& j);

}  // namespace sw
