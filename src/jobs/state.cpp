/*
 * Builds the JSON objects the page polls from the job and output state, inserting keys in a fixed
 * order and leaving out optional fields that are empty or zero.
 */
#include "jobs/state.h"

namespace sw {

Json toJson(const OutputState& o) {
    Json j = Json::object();
    j["size"] = toJson(o.size);
    if (!o.Screens.empty()) j["screens"] = o.Screens;
    if (!o.Spec.empty()) j["spec"] = o.Spec;
    j["path"] = o.Path;
    j["files"] = o.Files;
    j["layout"] = toJson(o.layout);
    // jnum makes a finished output's 1 print as "1", not "1.0".
    j["progress"] = jnum(o.Progress);
    // Status and mode are always written, even when empty.
    j["status"] = o.Status;
    j["mode"] = o.Mode;
    if (!o.Note.empty()) j["note"] = o.Note;
    if (!o.Error.empty()) j["error"] = o.Error;
    if (!o.Stage.empty()) j["stage"] = o.Stage;
    if (o.Weight != 0) j["weight"] = jnum(o.Weight);
    return j;
}

Json toJson(const JobState& s) {
    Json j = Json::object();
    j["running"] = s.Running;
    Json outs = Json::array();
    for (auto& o : s.Outputs) outs.push_back(toJson(o));
    j["outputs"] = std::move(outs);
    if (!s.Error.empty()) j["error"] = s.Error;
    if (s.Started != 0) j["started"] = s.Started;
    if (s.Finished != 0) j["finished"] = s.Finished;
    if (s.Now != 0) j["now"] = s.Now;
    return j;
}

}  // namespace sw
