/*
 * Builds, prints and parses JSON values, and reads typed fields by key. Keys are matched exactly
 * first, then ignoring ASCII case. The read helpers return false and leave out unchanged when the
 * key is missing or has the wrong type.
 */
#include "core/json.h"

#include <cmath>

#include <fmt/format.h>

namespace sw {

Json jnum(double v) {
    // Whole finite values are stored as integers, so 3.0 dumps as "3". The 9.2e18 bound keeps the
    // cast within the range of long long.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) return Json(static_cast<long long>(v));
    return Json(v);
}

std::string dumpJson(const Json& j, int indent) {
    // replace swaps invalid UTF-8 for a replacement character instead of throwing.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // An error position at or past the end means the input was cut short.
        if (e.byte >= text.size()) return fail("unexpected end of JSON input");
        return failf("invalid JSON at character {}", e.byte);
    } catch (const std::exception&) {
        return fail("invalid JSON");
    }
}

namespace {
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

const Json* findKey(const Json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(std::string(key));
    if (it != j.end()) return &*it;
    // Falls back to a linear scan when there is no exact match, returning the first
    // case-insensitive match in iteration order.
    for (auto i = j.begin(); i != j.end(); ++i)
        if (equalFold(i.key(), key)) return &i.value();
    return nullptr;
}

bool readString(const Json& j, std::string_view key, std::string& out) {
    const Json* v = findKey(j, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool readBool(const Json& j, std::string_view key, bool& out) {
    const Json* v = findKey(j, key);
    if (!v || !v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}

bool readDouble(const Json& j, std::string_view key, double& out) {
    const Json* v = findKey(j, key);
    if (!v || !v->is_number()) return false;
    out = v->get<double>();
    return true;
}

bool readInt(const Json& j, std::string_view key, long long& out) {
    const Json* v = findKey(j, key);
    if (!v || !v->is_number()) return false;
    // A float is accepted only if it is whole and finite. For example, 3.0 gives 3, while 3.5
    // returns false.
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d != std::trunc(d) || !std::isfinite(d)) return false;
        out = static_cast<long long>(d);
    } else {
        out = v->get<long long>();
    }
    return true;
}

}  // namespace sw
