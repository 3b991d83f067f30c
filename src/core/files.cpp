/*
 * Provides path helpers, whole-file reads and writes, stat queries, and temporary files and
 * folders. Writes go to a temporary name and are fsynced and renamed into place. Temporary names
 * come from mkstemps/mkdtemp under TMPDIR or /tmp. Each handle owns its path, and a move clears
 * the source, so only the last owner removes it.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/process.h"
#include "core/text.h"

namespace sw {

namespace fs = std::filesystem;

// Trailing slashes of a and leading slashes of b are dropped, but a root "/" is kept. For example,
// ("/a/", "/b") gives "/a/b" and ("/", "x") gives "/x".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    if (out != "/") out += '/';
    out += b;
    return out;
}

// For example, "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string dirName(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode, const std::string& tmpPath) {
    std::string tmpl = tmpPath.empty() ? path + ".tmp-XXXXXX" : tmpPath;
    // mkstemp fills in XXXXXX and creates a unique file. A given tmpPath is truncated instead, and
    // rename only replaces atomically when it is on the same filesystem as path.
    int fd = tmpPath.empty() ? ::mkstemp(tmpl.data())
                             : ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return failf("can't write {}: {}", baseName(path), errnoText(errno));
    bool ok = writeFull(fd, data.data(), data.size());
    // errno is saved right after the write, before later calls can change it.
    int err = errno;
    if (ok && ::fchmod(fd, mode) != 0) ok = false;
    // fsync runs before the rename, so the new name never points at data that is not yet on disk.
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false, err = errno;
    // On any failure the temporary file is unlinked, and path keeps its old contents.
    if (!ok) {
        ::unlink(tmpl.c_str());
        return failf("can't write {}: {}", baseName(path), errnoText(err));
    }
    return {};
}

Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errnoText(errno));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int e = errno;
            ::close(fd);
            return fail(errnoText(e));
        }
        if (r == 0) break;
        out.append(buf, size_t(r));
    }
    ::close(fd);
    return out;
}

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st{};
    // Any stat failure, including a missing file, gives nullopt.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::int64_t(st.st_size);
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string tempDirectory() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (t && *t) return t;
    return "/tmp";
}

Result<TempFile> TempFile::create(std::string_view pattern) {
    // The pattern is split at its last '*'. For "stripkit-ltc-*.pcm" the prefix is "stripkit-ltc-"
    // and the suffix is ".pcm", and mkstemps is told to keep 4 trailing characters. With no '*',
    // the random part goes at the end.
    auto star = pattern.rfind('*');
    std::string prefix(pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
    std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
    std::string tmpl = joinPath(tempDirectory(), prefix + "XXXXXX" + suffix);
    int fd = ::mkstemps(tmpl.data(), int(suffix.size()));
    if (fd < 0) return failf("can't make a temporary file: {}", errnoText(errno));
    ::close(fd);
    TempFile f;
    f.path_ = tmpl;
    return f;
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        // The file this handle already owns is removed before taking over the other's path.
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

void TempFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Result<TempDir> TempDir::create(std::string_view prefix) {
    std::string tmpl = joinPath(tempDirectory(), std::string(prefix) + "XXXXXX");
    if (!::mkdtemp(tmpl.data())) return failf("can't make a temporary folder: {}", errnoText(errno));
    TempDir d;
    d.path_ = tmpl;
    return d;
}

TempDir& TempDir::operator=(TempDir&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

void TempDir::remove() {
    if (!path_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing, which matters since the
        // destructor calls this.
        fs::remove_all(path_, ec);
    }
    path_.clear();
}

}  // namespace sw
