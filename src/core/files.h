#pragma once
// Files: whole-file writes through a temporary name and a rename, temporary
// files that remove themselves, and small queries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sw {

// Writes data to path whole: first to a temporary file in the same folder,
// then renamed over path, so readers see the old or the new file, never a part.
// The temporary file gets a unique name unless `tmpPath` names it.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                       const std::string& tmpPath = {});

Result<std::string> readFile(const std::string& path);
std::optional<std::int64_t> fileSize(const std::string& path);
bool fileExists(const std::string& path);
bool isDir(const std::string& path);
// Joins path elements with "/" and cleans doubled separators.
std::string joinPath(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);

// A temporary file in the system's temporary folder named from a pattern
// whose "*" is replaced by random characters ("stripkit-ltc-*.pcm").
// The file is removed when the handle goes away.
class TempFile {
public:
    static Result<TempFile> create(std::string_view pattern);
    TempFile() = default;
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }
    const std::string& path() const { return path_; }
    void remove();

private:
    std::string path_;
};

// A temporary folder removed with everything in it when the handle goes away.
class TempDir {
public:
    static Result<TempDir> create(std::string_view prefix);
    TempDir() = default;
    TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempDir& operator=(TempDir&& o) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { remove(); }
    const std::string& path() const { return path_; }
    void remove();

private:
    std::string path_;
};

std::string tempDirectory();

}  // namespace sw
