/*
 * Runs ffmpeg under a context with standard output and standard error piped. Standard output is
 * split into key=value lines; the time keys become a fraction of the expected duration passed to
 * the progress callback, and "progress" lines produce a throttled log entry. A separate thread
 * copies standard error into a line logger, and on failure the last six of those lines form the
 * error text. ffmpegVersion logs the first line of "-version" output.
 */
#include "media/ffmpeg_runner.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "core/process.h"
#include "core/text.h"
#include "shell/log.h"

namespace sw {

namespace {

constexpr size_t kMaxLine = 64 * 1024;

// Splits a byte stream into lines; false from the handler or a line
// longer than kMaxLine ends the reading.
template <class F>
void readLines(int fd, F&& onLine) {
    // Holds the unfinished tail of the stream between reads.
    std::string pending;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t start = 0;
        while (true) {
            size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            std::string_view line(pending.data() + start, nl - start);
            // A trailing "\r" is dropped, so CRLF input gives the same lines.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            onLine(line);
            start = nl + 1;
        }
        pending.erase(0, start);
        // An unterminated line over 64 KiB stops reading without being delivered; the caller
        // drains what remains.
        if (pending.size() > kMaxLine) return;
    }
    // A last line without a newline is still handed over at end of stream.
    if (!pending.empty()) onLine(std::string_view(pending));
}

}  // namespace

Status runFFmpeg(Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                 const Progress& progress, double expected) {
    logf("cmd", cmdLine(ffmpeg, args));
    auto started = Process::start({ffmpeg, args, Stdio::Null, Stdio::Pipe, Stdio::Pipe}, &ctx);
    if (!started) return std::unexpected(started.error());
    Process& child = *started;

    LineLogger errLog("ff");
    // Standard error is read on its own thread so it cannot fill and stall ffmpeg while standard
    // output is read here.
    std::thread errReader = followInto(child.errFd(), errLog);

    using Clock = std::chrono::steady_clock;
    auto lastReport = Clock::now();
    // Keeps the newest value per key; std::less<> allows lookup by string_view without a copy.
    std::map<std::string, std::string, std::less<>> latest;
    auto value = [&](std::string_view key) {
        auto it = latest.find(key);
        return it == latest.end() ? std::string() : it->second;
    };
    readLines(child.outFd(), [&](std::string_view line) {
        auto eq = line.find('=');
        std::string key(eq == std::string_view::npos ? line : line.substr(0, eq));
        std::string val(eq == std::string_view::npos ? std::string_view() : trimSpace(line.substr(eq + 1)));
        latest[key] = val;
        if (key == "out_time_us" || key == "out_time_ms") {
            double us = 0;
            if (parseDouble(val, us) && expected > 0) {
                // Either key's value is divided as microseconds: with expected 60 s, 30000000
                // gives 0.5; values above 1 are reported as 1 and negatives are dropped.
                double f = us / 1e6 / expected;
                if (f >= 0 && progress) progress(f > 1 ? 1 : f);
            }
        } else if (key == "progress") {
            auto now = Clock::now();
            // A log entry at most once every 2 seconds, plus always at "end".
            if (now - lastReport > std::chrono::seconds(2) || val == "end") {
                double us = 0;
                if (!parseDouble(value("out_time_us"), us) || us < 0) us = 0;
                logf("ff", "frame={} fps={} speed={} time={:.1f}s of {:.1f}s", value("frame"), value("fps"),
                     value("speed"), us / 1e6, expected);
                lastReport = now;
            }
        }
    });
    // If readLines stopped early on an overlong line, draining keeps ffmpeg from blocking on a
    // full pipe until it exits.
    drainFd(child.outFd());
    child.wait();
    errReader.join();

    if (child.ok()) return {};
    // Tested after ok(), so a run that succeeded is not reported as cancelled.
    if (ctx.cancelled()) return fail("cancelled");
    auto lines = splitLines(trimSpace(errLog.String()));
    // Keeps only the last six lines of standard error.
    if (lines.size() > 6) lines.erase(lines.begin(), lines.end() - 6);
    std::string tail;
    for (size_t i = 0; i < lines.size(); ++i) tail += (i ? "\n" : "") + lines[i];
    return failf("ffmpeg failed: {}", tail);
}

void ffmpegVersion(const std::string& ffmpeg) {
    auto r = runCapture({ffmpeg, {"-hide_banner", "-version"}, Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!r) {
        logf("warn", "Couldn't run ffmpeg at {}: {}", ffmpeg, r.error().msg);
        return;
    }
    if (!r->ok) {
        logf("warn", "Couldn't run ffmpeg at {}: {}", ffmpeg, fmt::format("exit status {}", r->code));
        return;
    }
    auto nl = r->out.find('\n');
    // With no newline, npos takes the whole output as the first line.
    logf("info", trimSpace(std::string_view(r->out).substr(0, nl)));
}

}  // namespace sw
