/*
 * Keeps the user's screen list in screens.json in the configuration folder and answers the two
 * screen routes. getScreens reads the file under screensMu and falls back to the defaults when it
 * cannot be read. saveScreens checks a request body and rewrites the whole file under the same
 * mutex. Both go through screensFile, so a configuration folder that cannot be found makes the
 * read give nothing and the save fail.
 */
#include "screens/saved.h"

#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "shell/startup.h"

namespace sw {

// A function-local static, so the mutex is built on first use whatever order the globals are built
// in.
std::mutex& screensMu() {
    static std::mutex mu;
    return mu;
}

Result<std::string> screensFile() {
    auto dir = configDir();
    if (!dir) return dir;
    return joinPath(*dir, "screens.json");
}

namespace {

// The venue list received from the service, when one is cached. None is
// until venue lists arrive.
std::optional<std::vector<Screen>> cachedVenues() { return std::nullopt; }

std::vector<Screen> listFrom(const Json& arr) {
    std::vector<Screen> out;
    for (const auto& item : arr) out.push_back(screenFromJson(item));
    return out;
}

}  // namespace

// ok turns true only once the file has parsed as an object holding a "screens" array; every
// earlier return leaves it false with an empty list.
std::vector<Screen> readSavedScreens(bool& ok) {
    ok = false;
    auto path = screensFile();
    if (!path) return {};
    auto text = readFile(*path);
    if (!text) return {};
    auto j = parseJson(*text);
    if (!j || !j->is_object()) return {};
    const Json* list = findKey(*j, "screens");
    if (!list || list->is_null() || !list->is_array()) return {};
    ok = true;
    return listFrom(*list);
}

Status writeSavedScreens(const std::vector<Screen>& list) {
    auto path = screensFile();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // On a first save the folder may not exist yet; a folder that already exists is not an error
    // here.
    std::filesystem::create_directories(dirName(*path), ec);
    if (ec) return failf("can't create {}: {}", dirName(*path), toLower(ec.message()));
    Json doc = Json::object();
    doc["screens"] = screensToJson(list);
    // Written whole under a temporary name, then renamed over the file.
    return writeFileAtomic(*path, dumpJson(doc, 2), 0644, *path + ".tmp");
}

// The file is read under the lock, but the defaults are built after it is released. A file that
// reads as an empty list still counts as saved, so the reply then has saved true and an empty
// screens list rather than the defaults.
Json getScreens() {
    bool saved = false;
    std::vector<Screen> list;
    {
        std::lock_guard lock(screensMu());
        list = readSavedScreens(saved);
    }
    Json defaults;
    if (auto venues = cachedVenues()) defaults = screensToJson(*venues);
    else defaults = screensToJson(presets());
    Json reply = Json::object();
    reply["screens"] = saved ? screensToJson(list) : defaults;
    reply["defaults"] = defaults;
    reply["saved"] = saved;
    return reply;
}

Result<Json> saveScreens(std::string_view body) {
    auto j = parseJson(body);
    if (!j) return std::unexpected(j.error());
    if (!j->is_object()) return fail("the screen list should be a JSON object with a \"screens\" list");
    std::vector<Screen> list;
    // A missing or null "screens" key saves an empty list, which later reads back as saved; only a
    // value of another kind is refused.
    if (const Json* arr = findKey(*j, "screens"); arr && !arr->is_null()) {
        if (!arr->is_array()) return fail("the screen list should be a JSON object with a \"screens\" list");
        list = listFrom(*arr);
    }
    {
        std::lock_guard lock(screensMu());
        if (auto w = writeSavedScreens(list); !w) return std::unexpected(w.error());
    }
    Json ok = Json::object();
    ok["ok"] = true;
    return ok;
}

}  // namespace sw
