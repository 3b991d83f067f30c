#pragma once
// Where self-update and the service's feed join the start-up. Each does
// nothing until those parts are built.
#include <string>

namespace sw {

// Installs a downloaded update and starts it; true when this process
// should end because the new version now runs.
bool installPendingUpdate();
// Records that this start follows an update from the given version.
void noteUpdatedFrom(const std::string& previous);
// Offers an update that was downloaded earlier, when it is newer.
void notePendingUpdate();
// Starts asking the service for venue lists and updates.
void startFeedLoop();

}  // namespace sw
