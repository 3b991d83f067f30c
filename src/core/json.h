#pragma once
// JSON in one place: ordered keys, whole numbers without ".0", fields left
// out when empty, keys matched without regard to case when decoding.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace sw {

using Json = nlohmann::ordered_json;

// A number for JSON: whole values become integers so they print without ".0".
Json jnum(double v);

// Writes JSON text; invalid UTF-8 in strings is replaced, never thrown on.
// indent < 0 gives the compact form.
std::string dumpJson(const Json& j, int indent = -1);

// Parses text; an error carries a short sentence.
Result<Json> parseJson(std::string_view text);

// The value of a key in an object, matched without regard to case
// (an exact match wins); nullptr when absent or when j is no object.
const Json* findKey(const Json& j, std::string_view key);

// Typed reads that leave `out` alone when the key is missing or of
// another kind. Numbers are accepted for doubles and integers alike.
bool readString(const Json& j, std::string_view key, std::string& out);
bool readBool(const Json& j, std::string_view key, bool& out);
bool readDouble(const Json& j, std::string_view key, double& out);
bool readInt(const Json& j, std::string_view key, long long& out);

}  // namespace sw
