/*
 * Implements the activity log and the helpers that feed it or format its text. ActivityLog keeps
 * numbered lines under its own mutex: add appends lines and trims the list to kKeep, and since
 * hands back a window by number, which diagLog turns into the /api/log reply. LineLogger cuts a
 * child's output into log lines, with followInto pumping a file descriptor into it on a thread.
 * cmdLine and humanSize shape text for log lines.
 */
#include "shell/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/files.h"
#include "core/text.h"

namespace sw {

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Json toJson(const LogLine& l) {
    Json j = Json::object();
    j["n"] = l.N;
    j["t"] = l.T;
    j["k"] = l.Kind;
    j["s"] = l.Text;
    return j;
}

// Example: "a\r\nb\n" loses its final line feed and gives "a" and "b" as lines seq_+1 and seq_+2.
// Old lines are dropped only after every piece is in, so a long text can push out lines logged
// just before it.
void ActivityLog::add(std::string_view kind, std::string_view text) {
    std::lock_guard lock(mu_);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines_.push_back(LogLine{++seq_, nowMillis(), std::string(kind), std::string(piece)});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (lines_.size() > kKeep) lines_.pop_front();
}

std::vector<LogLine> ActivityLog::since(std::int64_t since, std::int64_t* last) const {
    std::lock_guard lock(mu_);
    if (last) *last = seq_;
    // Lines are numbered without gaps, so the first one wanted is found by index.
    size_t first = 0;
    if (!lines_.empty()) {
        std::int64_t oldest = lines_.front().N;
        if (since >= oldest) first = size_t(std::min<std::int64_t>(since - oldest + 1, std::int64_t(lines_.size())));
    }
    size_t count = lines_.size() - first;
    // From a longer run only the newest kReplyMax lines are kept, so a reader far behind skips the
    // middle lines.
    if (count > kReplyMax) first += count - kReplyMax;
    return std::vector<LogLine>(lines_.begin() + std::ptrdiff_t(first), lines_.end());
}

std::int64_t ActivityLog::last() const {
    std::lock_guard lock(mu_);
    return seq_;
}

ActivityLog& activityLog() {
    static ActivityLog log;
    return log;
}

void logf(std::string_view kind, std::string_view text) { activityLog().add(kind, text); }

Json diagLog(std::string_view body, const ActivityLog& log) {
    double since = 0;
    if (auto j = parseJson(body)) readDouble(*j, "since", since);
    std::int64_t last = 0;
    auto lines = log.since(since > 0 ? std::int64_t(since) : std::int64_t(since), &last);
    Json reply = Json::object();
    reply["last"] = last;
    // No lines replies with null rather than an empty array.
    if (lines.empty()) {
        reply["lines"] = nullptr;
    } else {
        Json arr = Json::array();
        for (auto& l : lines) arr.push_back(toJson(l));
        reply["lines"] = std::move(arr);
    }
    return reply;
}

// pending_ holds whatever follows the last line end until a later chunk completes it. A "\r\n"
// pair ends a line at the \r and then an empty one at the \n, which the blank check drops.
void LineLogger::write(std::string_view chunk) {
    tail_.append(chunk);
    if (tail_.size() > LimitedBuf::kLimit) tail_.erase(0, tail_.size() - LimitedBuf::kLimit);
    pending_.append(chunk);
    size_t start = 0;
    while (true) {
        size_t end = pending_.find_first_of("\r\n", start);
        if (end == std::string::npos) break;
        std::string_view line = trimSpace(std::string_view(pending_).substr(start, end - start));
        if (!line.empty()) log_.add(kind_, line);
        start = end + 1;
    }
    pending_.erase(0, start);
}

std::thread followInto(int fd, LineLogger& sink) {
    // The thread holds sink by reference, so the LineLogger must outlive it. The thread stops at
    // end of stream or on a read error other than an interrupted call.
    return std::thread([fd, &sink] {
        char buf[8192];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sink.write(std::string_view(buf, size_t(n)));
        }
    });
}

void LimitedBuf::write(std::string_view chunk) {
    buf_.append(chunk);
    if (buf_.size() > kLimit) buf_.erase(0, buf_.size() - kLimit);
}

namespace {
// Trailing separators are dropped first, so "a/b/" gives "b"; a lone "/" is kept as it is.
std::string lastElement(std::string_view p) {
    // Both separators count, so paths from either system show as names.
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
    auto cut = p.find_last_of("/\\");
    if (cut != std::string_view::npos && p.size() > 1) p = p.substr(cut + 1);
    return std::string(p);
}
}  // namespace

std::string cmdLine(std::string_view program, const std::vector<std::string>& args) {
    std::string out = baseName(program);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // Filter arguments are cut at 400 bytes with the full length noted, so a 1000-byte -vf
        // value shows its first 400 bytes and "… (1000 characters)".
        if (i > 0 && (args[i - 1] == "-filter_complex" || args[i - 1] == "-vf") && a.size() > 400)
            a = a.substr(0, 400) + fmt::format("… ({} characters)", args[i].size());
        // A word with a separator, no '=' and more than 3 bytes is taken as a path and cut to its
        // last element; words with '=', such as filter options, keep their slashes.
        if (a.find_first_of("/\\") != std::string::npos && a.find('=') == std::string::npos && a.size() > 3)
            a = lastElement(a);
        if (a.find_first_of(" ;[]'\"") != std::string::npos) a = "\"" + a + "\"";
        out += ' ';
        out += a;
    }
    return out;
}

std::string humanSize(const std::string& path) {
    auto size = fileSize(path);
    if (!size) return "?";
    double n = double(*size);
    // Binary units: 1610612736 bytes give "1.50 GB". Anything under 1048576 bytes is shown in KB,
    // so 500 bytes show as "0 KB".
    if (*size >= 1073741824LL) return fmt::format("{:.2f} GB", n / 1073741824.0);
    if (*size >= 1048576LL) return fmt::format("{:.1f} MB", n / 1048576.0);
    return fmt::format("{:.0f} KB", n / 1024.0);
}

}  // namespace sw
