#pragma once
// Small text and number helpers shared by every subsystem.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

// "s" for any count but 1.
std::string plural(long long n);
// First byte in upper case, for an error or summary shown on its own.
std::string capitalise(std::string_view s);

// Nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3).
double roundHalfAway(double v);
long long roundToInt(double v);
// Rounds to the given number of decimals, halves away from zero.
double roundTo(double v, int decimals);

// Shortest plain decimal text that reads back as the same number:
// no exponent, no trailing zeros (25, 29.97, 12.5, 0.0001).
std::string plainNumber(double v);
// A float as a "%v" verb writes it: shortest digits, exponent form for
// very small or large values (1e+06, 29.97, 123456).
std::string goFloat(double v);
// A text as "%q" writes it: double quotes, with quotes, backslashes and
// control characters escaped.
std::string goQuote(std::string_view s);
// A list of texts as "%v" writes it: [a b c].
std::string goList(const std::vector<std::string>& items);

// Durations in hours-minutes-seconds form with unit letters:
// 800ms, 12.3s, 1m4.2s, 1h2m0s.
std::string durationText(std::int64_t nanoseconds);
std::string durationTextSeconds(double seconds);

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool hasPrefix(std::string_view s, std::string_view p);
bool hasSuffix(std::string_view s, std::string_view p);
std::vector<std::string> splitLines(std::string_view s);
// Last element of a slash-separated path ("clip.mov" of "/a/clip.mov";
// trailing slashes ignored; "." for an empty path).
std::string baseName(std::string_view path);
// Reads a decimal floating-point number; the whole text must be the number.
bool parseDouble(std::string_view s, double& out);
bool parseInt(std::string_view s, long long& out);

}  // namespace sw
