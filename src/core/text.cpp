/*
 * Text and number formatting shared across the program. Numbers are turned into their shortest
 * round-trip decimal digits and a decimal point position; plainNumber and goFloat lay those digits
 * out without or with an exponent. goQuote validates UTF-8 itself, copying printable characters
 * unchanged and escaping the rest. Durations are split into hours, minutes and seconds with
 * trimmed fractions. The parsers accept a leading '+' and require the whole text to be consumed.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/error.h"

namespace sw {

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    // Lower-cases only an ASCII first letter, so "No such file or directory" reads well after a
    // colon in a longer message.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
    return s;
}

// Zero also takes "s": "0 files".
std::string plural(long long n) { return n == 1 ? "" : "s"; }

std::string capitalise(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

double roundHalfAway(double v) { return std::round(v); }

long long roundToInt(double v) { return static_cast<long long>(std::round(v)); }

double roundTo(double v, int decimals) {
    // Example: roundTo(1.25, 1) scales to 12.5, rounds it to 13 and divides by 10 to give 1.3.
    double p = std::pow(10.0, decimals);
    return std::round(v * p) / p;
}

namespace {
// Shortest round-trip digits and decimal exponent of |v|: v = 0.d1d2... x 10^point.
void shortestDigits(double v, std::string& digits, int& point) {
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back to the same
    // double: 29.97 becomes "2.997e+01".
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);  // d.ddde[+-]xx
    auto e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    int exp = std::stoi(std::string(sci.substr(e + 1)));
    digits.clear();
    for (char c : mant)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The mantissa has one digit before its point, hence +1: "2.997e+01" gives digits "2997" and
    // point 2.
    point = exp + 1;
}
}  // namespace

std::string plainNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (v == 0) return "0";
    std::string digits;
    int point;
    shortestDigits(v, digits, point);
    std::string out = v < 0 ? "-" : "";
    int n = int(digits.size());
    // Three layouts: 0.0001 ("1", point -3) becomes "0." + "000" + "1"; 25 ("25", point 2) fills
    // no zeros; 100 ("1", point 3) appends "00"; 29.97 splits into "29" and "97".
    if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(size_t(point - n), '0');
    } else {
        out += digits.substr(0, size_t(point));
        out += '.';
        out += digits.substr(size_t(point));
    }
    return out;
}

std::string goFloat(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Negative zero keeps its sign here, unlike plainNumber, which gives "0" for both zeros.
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    std::string digits;
    int point;
    shortestDigits(v, digits, point);
    int exp = point - 1;
    // Exponent form below 1e-4 or from 1e6 up: 1e6 gives "1e+06", 0.00001 gives "1e-05", 123456
    // (exponent 5) stays plain.
    if (exp < -4 || exp >= 6) {
        std::string out = v < 0 ? "-" : "";
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
        return out;
    }
    return plainNumber(v);
}

std::string goQuote(std::string_view s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
                    else out += char(c);
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; invalid bytes are written as \x escapes.
        int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Needed because the c >= 0xE0 test above also matches 0xF5-0xFF and would give them 3.
        if (c >= 0xF5) len = 0;
        bool ok = len > 0 && i + size_t(len) <= s.size();
        char32_t cp = 0;
        if (ok) {
            cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < len; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
                if ((cc & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Rejects overlong 3-byte forms, 4-byte values outside U+10000-U+10FFFF and UTF-16
            // surrogates.
            if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
        }
        // Only the bad byte is escaped and the scan moves on by one, so each following stray
        // continuation byte also comes out as its own \x escape.
        if (!ok) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        bool printable = !(cp >= 0x80 && cp < 0xA0) && cp != 0xAD && cp != 0x2028 && cp != 0x2029 &&
                         cp != 0xFEFF && !(cp >= 0x200B && cp <= 0x200F);
        if (printable) out.append(s.substr(i, size_t(len)));
        else if (cp < 0x10000) out += fmt::format("\\u{:04x}", uint32_t(cp));
        else out += fmt::format("\\U{:08x}", uint32_t(cp));
        i += size_t(len);
    }
    out += '"';
    return out;
}

std::string goList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        // Items are neither quoted nor escaped; an empty list gives "[]".
        if (i) out += ' ';
        out += items[i];
    }
    out += ']';
    return out;
}

std::string durationText(std::int64_t ns) {
    // Follows the usual h/m/s form: the largest units first, seconds with
    // as many decimals as needed, and ms/µs/ns below one second.
    if (ns == 0) return "0s";
    bool neg = ns < 0;
    // Negating INT64_MIN directly would overflow; -(ns + 1) fits, and the +1 is added in unsigned
    // arithmetic.
    std::uint64_t u = neg ? std::uint64_t(-(ns + 1)) + 1 : std::uint64_t(ns);
    std::string out;
    auto frac = [](std::uint64_t v, int prec) {
        // v has `prec` decimal places; drop trailing zeros.
        std::string digits = fmt::format("{:0{}d}", v, prec);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        return digits.empty() ? std::string() : "." + digits;
    };
    if (u < 1000000000ULL) {
        if (u < 1000ULL) out = fmt::format("{}ns", u);
        else if (u < 1000000ULL) out = fmt::format("{}{}µs", u / 1000, frac(u % 1000, 3));
        else out = fmt::format("{}{}ms", u / 1000000, frac(u % 1000000, 6));
    } else {
        std::uint64_t secs = u / 1000000000ULL, rest = u % 1000000000ULL;
        // Example: 64.2 s is 64 s with a 200000000 ns rest, giving "4.2s", then one minute is
        // prefixed: "1m4.2s". For 3720 s, "0s" gets "2m" and then "1h": "1h2m0s".
        std::string s = fmt::format("{}{}s", secs % 60, frac(rest, 9));
        std::uint64_t mins = secs / 60;
        if (mins > 0) {
            s = fmt::format("{}m", mins % 60) + s;
            std::uint64_t hours = mins / 60;
            if (hours > 0) s = fmt::format("{}h", hours) + s;
        }
        out = s;
    }
    return neg ? "-" + out : out;
}

std::string durationTextSeconds(double seconds) {
    // Rounded to the nearest nanosecond.
    return durationText(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::string_view trimSpace(std::string_view s) {
    // ASCII whitespace only; other bytes, including UTF-8 spaces, are kept.
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// substr clamps its length, so a shorter s compares unequal instead of throwing.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool hasSuffix(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A trailing newline gives a final empty element ("a\n" gives "a" and ""), and empty input gives
// one empty line; "\r" is kept.
std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    // A lone "/" (also what "//" trims to) is returned as "/", since the size > 1 test skips
    // cutting it to empty.
    if (slash != std::string_view::npos && path.size() > 1) path = path.substr(slash + 1);
    return std::string(path);
}

bool parseDouble(std::string_view s, double& out) {
    if (s.empty()) return false;
    std::string_view t = s;
    // from_chars rejects a leading '+', so one is removed here; a second '+' or nothing after it
    // is refused.
    if (t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return false;
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    out = v;
    return true;
}

bool parseInt(std::string_view s, long long& out) {
    if (s.empty()) return false;
    std::string_view t = s;
    // Out-of-range values or trailing text make from_chars fail or stop early, and the result is
    // false with out unchanged.
    if (t.front() == '+') t.remove_prefix(1);
    long long v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    out = v;
    return true;
}

}  // namespace sw
