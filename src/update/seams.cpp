/*
 * Start-up hooks that report nothing to install and otherwise do nothing.
 */
#include "update/seams.h"

namespace sw {

bool installPendingUpdate() { return false; }
void noteUpdatedFrom(const std::string&) {}
void notePendingUpdate() {}
void startFeedLoop() {}

}  // namespace sw
