#pragma once
// The activity log: a bounded, numbered list of lines in memory telling
// everything the program does for the user. The page reads it through
// "/api/log"; nothing is written to a file or the terminal.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"

namespace sw {

struct LogLine {
    std::int64_t N = 0;  // "n": 1 for the first line ever logged, no gaps
    std::int64_t T = 0;  // "t": milliseconds since 1970
    std::string Kind;    // "k": info, step, ok, warn, err, cmd, ff
    std::string Text;    // "s"
};
Json toJson(const LogLine& l);

class ActivityLog {
public:
    static constexpr size_t kKeep = 3000;      // lines held
    static constexpr size_t kReplyMax = 1000;  // lines per reply

    // Adds the text, split at line feeds (trailing ones dropped; an empty
    // text gives one empty line), each piece without trailing carriage returns.
    void add(std::string_view kind, std::string_view text);
    // Lines numbered above `since`, oldest first, at most the newest 1000,
    // and the number of the newest line ever added.
    std::vector<LogLine> since(std::int64_t since, std::int64_t* last = nullptr) const;
    std::int64_t last() const;

private:
    mutable std::mutex mu_;
    std::deque<LogLine> lines_;
    std::int64_t seq_ = 0;
};

// The process's one log.
ActivityLog& activityLog();

// Logs a text as it stands (a per-cent sign or brace in it is not read).
void logf(std::string_view kind, std::string_view text);
// Logs the format filled with the arguments ({fmt} syntax).
template <class A0, class... A>
void logf(std::string_view kind, fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
    logf(kind, std::string_view(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...)));
}

// The reply of "/api/log" for a request body {"since": n}. Never fails:
// a missing or unreadable body counts as since 0.
Json diagLog(std::string_view body, const ActivityLog& log = activityLog());

// A writer that logs each complete line (carriage returns and line feeds
// both end a line; blank lines are skipped) and keeps the last 4096 bytes.
class LineLogger {
public:
    explicit LineLogger(std::string kind, ActivityLog& log = activityLog()) : kind_(std::move(kind)), log_(log) {}
    void write(std::string_view chunk);
    std::string String() const { return tail_; }

private:
    std::string kind_;
    ActivityLog& log_;
    std::string tail_;
    std::string pending_;
};

// Copies a child's output stream into a line logger on a thread of its own;
// the thread ends with the stream.
std::thread followInto(int fd, LineLogger& sink);

// A writer that keeps only the last 4096 bytes written to it.
class LimitedBuf {
public:
    static constexpr size_t kLimit = 4096;
    void write(std::string_view chunk);
    std::string String() const { return buf_; }

private:
    std::string buf_;
};

// A command line as shown in "cmd" lines: the program's file name, long
// filter texts cut, file paths shortened to names, odd words quoted.
std::string cmdLine(std::string_view program, const std::vector<std::string>& args);

// A file's size for messages: "1.50 GB", "5.0 MB", "12 KB", "?" when unreadable.
std::string humanSize(const std::string& path);

std::int64_t nowMillis();

}  // namespace sw
