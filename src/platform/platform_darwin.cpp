// macOS: Application Support under the home folder, the executable's path
// from the loader.
#include <limits.h>
#include <mach-o/dyld.h>

#include <cstdlib>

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
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return fail("cannot find executable path");
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    char real[PATH_MAX];
    if (::realpath(buf.c_str(), real)) return std::string(real);
    return buf;
}

}  // namespace sw::platform
