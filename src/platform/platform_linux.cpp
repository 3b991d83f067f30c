// Linux: XDG configuration directory, /proc for the executable's path.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/arch.h"
#include "platform/platform.h"

namespace sw::platform {

const char* osName() { return "linux"; }
const char* archName() { return detail::kArch; }

Result<std::string> userConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return std::string(home) + "/.config";
}

Result<std::string> executablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fail("cannot find executable path");
    buf[n] = 0;
    char real[PATH_MAX];
    if (::realpath(buf, real)) return std::string(real);
    return std::string(buf);
}

}  // namespace sw::platform
