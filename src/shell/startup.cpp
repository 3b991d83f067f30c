/*
 * Settles start-up paths: the executable's path, resolved once and cached; the configuration
 * folder, including a move from the older folder name; and the ffmpeg executables. bundledFFmpeg
 * copies the bundle's ffmpeg into the configuration folder under a name that carries its
 * architecture and byte size. It writes the copy to a .tmp file and renames it, so a partial copy
 * is never picked up. findFFmpeg falls back to PATH, then applies environment overrides. A banner
 * line and time-stamped standard-error logging finish the set.
 */
#include "shell/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "build_info.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/platform.h"

namespace sw {

namespace fs = std::filesystem;

Result<std::string> exePath() {
    static std::once_flag once;
    // Starts as a failure; call_once replaces it exactly once, and concurrent callers wait for
    // that.
    static Result<std::string> result = fail("cannot find executable path");
    std::call_once(once, [] { result = platform::executablePath(); });
    return result;
}

Result<std::string> configDir() {
    auto base = platform::userConfigDir();
    if (!base) return base;
    return joinPath(*base, build::appName);
}

void migrateConfig() {
    auto base = platform::userConfigDir();
    if (!base) return;
    std::string oldDir = joinPath(*base, "Bandsmith"), newDir = joinPath(*base, build::appName);
    struct stat st{};
    // lstat counts a symbolic link as existing; nothing moves unless the new folder is absent and
    // the old one is present.
    if (::lstat(newDir.c_str(), &st) == 0) return;
    if (::lstat(oldDir.c_str(), &st) != 0) return;
    ::rename(oldDir.c_str(), newDir.c_str());
}

namespace {

// Copies src to dst whole; false on any failure.
bool copyInto(const std::string& src, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Mode 0755 keeps the copy executable; O_TRUNC clears a stale .tmp.
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // A read of zero bytes is end of file and ends the copy successfully.
        if (n <= 0) break;
        if (!writeFull(out, buf, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Errors reported at close count as failure too.
    if (::close(out) != 0) ok = false;
    return ok;
}

}  // namespace

Result<std::string> bundledFFmpeg() {
    auto exe = exePath();
    if (!exe) return exe;
    std::string arch = platform::archName();
    std::string inBundle = joinPath(joinPath(joinPath(dirName(*exe), ".."), "Resources"), "ffmpeg-" + arch);
    auto size = fileSize(inBundle);
    if (!size) return fail("bundled ffmpeg not found");

    auto dir = configDir();
    if (!dir) return inBundle;
    // For example, "ffmpeg-x86_64-80000000" is reused while the bundle is still 80000000 bytes; a
    // bundle of another size gets a fresh copy.
    std::string cached = joinPath(*dir, fmt::format("ffmpeg-{}-{}", arch, *size));
    if (auto have = fileSize(cached); have && *have == *size) return cached;

    std::error_code ec;
    fs::create_directories(*dir, ec);
    // Any failure to cache falls back to running from the bundle; only an unreadable bundle is an
    // error.
    if (ec) return inBundle;
    if (int probe = ::open(inBundle.c_str(), O_RDONLY | O_CLOEXEC); probe < 0)
        return failf("open {}: {}", inBundle, errnoText(errno));
    else
        ::close(probe);
    std::string tmp = cached + ".tmp";
    if (!copyInto(inBundle, tmp)) return inBundle;
    if (::rename(tmp.c_str(), cached.c_str()) != 0) return inBundle;
    return cached;
}

Result<FFmpegPaths> findFFmpeg() {
    FFmpegPaths p;
    auto bundled = bundledFFmpeg();
    if (bundled) {
        p.ffmpeg = *bundled;
    } else {
        p.ffmpeg = lookPath("ffmpeg");
        if (p.ffmpeg.empty()) return failf("ffmpeg not found: {}", bundled.error().msg);
    }
    // STRIPKIT_FFMPEG wins even when a bundled or PATH ffmpeg was found, and the HAP executable
    // defaults to the final ffmpeg.
    if (const char* o = std::getenv("STRIPKIT_FFMPEG"); o && *o) p.ffmpeg = o;
    const char* hap = std::getenv("STRIPKIT_FFMPEG_HAP");
    p.hap = hap && *hap ? std::string(hap) : p.ffmpeg;
    return p;
}

std::string bannerLine() {
    return fmt::format("{} {} on {}/{} · {}", build::appName, build::appVersion, platform::osName(),
                       platform::archName(), build::copyright);
}

void stderrLog(std::string_view text) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::string line = fmt::format("{} {}\n", stamp, text);
    // Each line goes out in one fwrite, so lines from different threads do not mix within a line.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace sw
