#pragma once
// The user's screen library, kept whole in one file in the configuration
// folder and read afresh on every request.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "screens/screen.h"

namespace sw {

// Serialises every read and write of the saved-screens file (and, later,
// a venue-list merge that rewrites it).
std::mutex& screensMu();

Result<std::string> screensFile();
// Never fails: anything wrong reads as nothing saved (ok false).
std::vector<Screen> readSavedScreens(bool& ok);
Status writeSavedScreens(const std::vector<Screen>& list);

// "/api/screens": {"screens", "defaults", "saved"}.
Json getScreens();
// "/api/screens/save": a body {"screens": [...]} replaces the file.
Result<Json> saveScreens(std::string_view body);

}  // namespace sw
