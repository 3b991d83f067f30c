// Linux: XDG configuration directory, /proc for the executable's path,
// xdg-open for the browser and folders, the desktop's file-manager service
// for revealing, zenity or kdialog for the file dialog.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/arch.h"
#include "platform/platform.h"

namespace sw::platform {

const char* osName() { return "linux"; }
const char* archName() { return detail::kArch; }

Result<std::string> userConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        // A relative $XDG_CONFIG_HOME is an error rather than a reason to fall back to $HOME.
        if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return std::string(home) + "/.config";
}

Result<std::string> executablePath() {
    char buf[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the NUL written below.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fail("cannot find executable path");
    buf[n] = 0;
    char real[PATH_MAX];
    // When realpath fails, the unresolved link target is returned.
    if (::realpath(buf, real)) return std::string(real);
    return std::string(buf);
}

void openBrowser(const std::string& url) {
    std::string opener = lookPath("xdg-open");
    // Without xdg-open nothing happens and no error is reported.
    if (!opener.empty()) (void)startDetached({opener, {url}, Stdio::Null, Stdio::Null, Stdio::Null});
}

namespace {

// A file:// URI with everything but unreserved characters and "/" escaped.
std::string fileUri(const std::string& path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        out += plain ? std::string(1, char(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

std::string absolute(const std::string& path) {
    // A relative path is joined to the current directory, so both the service and the folder
    // fallback get a full path; if the directory cannot be read, the path is returned as given.
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return joinPath(cwd, path);
}

}  // namespace

Status reveal(const std::string& path) {
    // The file manager's own service selects the file in its folder; the file
    // itself is never opened (opening could run it).
    std::string full = absolute(path);
    if (std::string dbus = lookPath("dbus-send"); !dbus.empty()) {
        // ShowItems takes an array of URIs and an empty startup id. If the call fails or gets no
        // answer within 3 seconds, the code falls through to opening the folder.
        auto r = runCapture({dbus,
                             {"--session", "--print-reply", "--reply-timeout=3000",
                              "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileUri(full), "string:"},
                             Stdio::Null, Stdio::Null, Stdio::Null});
        if (r && r->ok) return {};
    }
    // The fallback opens the folder itself, or the path itself when it is a directory, with
    // nothing selected.
    std::string folder = isDir(full) ? full : dirName(full);
    std::string opener = lookPath("xdg-open");
    if (opener.empty()) return fail("can't show the file: xdg-open isn't installed");
    return startDetached({opener, {folder}, Stdio::Null, Stdio::Null, Stdio::Null});
}

Result<std::string> pickFile() {
    const char* prompt = "Choose a video to tile";
    const char* patterns = "*.mp4 *.mov *.m4v *.mkv *.avi *.webm *.mxf *.mpg *.mpeg *.wmv *.flv *.ts *.mts *.m2ts";
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With neither an X11 nor a Wayland display set, no dialog could appear, so the function fails
    // before looking for a dialog program.
    if (!(x11 && *x11) && !(wayland && *wayland))
        return fail("file dialog failed: there is no desktop display to show it on, so paste the video's path instead");
    ProcessSpec spec;
    // zenity is tried first and kdialog second; both write the chosen path to standard output.
    if (std::string zenity = lookPath("zenity"); !zenity.empty()) {
        spec = {zenity,
                {"--file-selection", "--title", prompt, "--file-filter", std::string("Videos | ") + patterns},
                Stdio::Null, Stdio::Pipe, Stdio::Pipe};
    } else if (std::string kdialog = lookPath("kdialog"); !kdialog.empty()) {
        const char* home = std::getenv("HOME");
        spec = {kdialog,
                {"--title", prompt, "--getopenfilename", home ? home : "/", std::string("Videos (") + patterns + ")"},
                Stdio::Null, Stdio::Pipe, Stdio::Pipe};
    } else {
        return fail(
            "file dialog failed: no file dialog is available (install zenity or kdialog), so paste the video's path "
            "instead");
    }
    auto r = runCapture(spec);
    if (!r) return failf("file dialog failed: {}", r.error().msg);
    // Both programs end with status 1 when the dialog is closed without a choice.
    if (r->code == 1 && trimSpace(r->out).empty()) return std::string();
    // The error text prefers standard error and falls back to standard output when standard error
    // is empty.
    if (!r->ok) return failf("file dialog failed: {}", trimSpace(r->err.empty() ? r->out : r->err));
    return std::string(trimSpace(r->out));
}

std::string fileManagerName() {
    const char* env = std::getenv("XDG_CURRENT_DESKTOP");
    // The checks are substring matches on the lower-cased variable, which can list several
    // desktops; the first test that matches wins, in the order written.
    std::string desktop = toLower(env ? env : "");
    if (desktop.find("kde") != std::string::npos) return "Dolphin";
    if (desktop.find("xfce") != std::string::npos) return "Thunar";
    if (desktop.find("cinnamon") != std::string::npos) return "Nemo";
    if (desktop.find("mate") != std::string::npos) return "Caja";
    if (desktop.find("gnome") != std::string::npos || desktop.find("unity") != std::string::npos) return "Files";
    // An unset or unrecognised desktop gets a generic phrase that still reads well in a button
    // label.
    return "the file manager";
}

}  // namespace sw::platform
