// macOS: Application Support under the home folder, the executable's path
// from the loader.
#include <limits.h>
#include <mach-o/dyld.h>

#include <cstdlib>

#include "core/process.h"
#include "core/text.h"
#include "platform/arch.h"
#include "platform/platform.h"

namespace sw::platform {

const char* osName() { return "darwin"; }
const char* archName() { return detail::kArch; }

Result<std::string> userConfigDir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("$HOME is not defined");
    return std::string(home) + "/Library/Application Support";
}

Result<std::string> executablePath() {
    uint32_t size = 0;
    // The first call, with no buffer, only reports the size needed; the second call fills a buffer
    // of exactly that size.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return fail("cannot find executable path");
    // The string is cut at the first NUL, so the terminator written by the loader does not remain
    // part of the path.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    char real[PATH_MAX];
    // When realpath fails, the unresolved loader path is returned instead of an error.
    if (::realpath(buf.c_str(), real)) return std::string(real);
    return buf;
}

}  // namespace sw::platform

namespace sw::platform {

void openBrowser(const std::string& url) { (void)startDetached({"/usr/bin/open", {url}}); }

// With -R, open selects the file in Finder rather than opening it.
Status reveal(const std::string& path) { return startDetached({"/usr/bin/open", {"-R", path}}); }

Result<std::string> pickFile() {
    auto r = runCapture({"/usr/bin/osascript",
                         {"-e",
                          "activate\n"
                          "set f to choose file with prompt \"Choose a video to tile\" of type {\"public.movie\"}\n"
                          "return POSIX path of f"},
                         Stdio::Null, Stdio::Pipe, Stdio::Stdout});
    if (!r) return failf("file dialog failed: {}", r.error().msg);
    std::string out(trimSpace(r->out));
    if (r->ok) return out;
    // A failed run whose output contains -128 is treated as a dialog closed without a choice and
    // gives an empty path; any other failure reports its output.
    if (out.find("-128") != std::string::npos) return std::string();
    return failf("file dialog failed: {}", out);
}

std::string fileManagerName() { return "Finder"; }

}  // namespace sw::platform
