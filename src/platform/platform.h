#pragma once
// Everything tied to one operating system lives behind this interface.
#include <string>

#include "core/error.h"

namespace sw::platform {

// Names of the build's system and processor, as shown in banners
// ("linux"/"darwin", "amd64"/"arm64").
const char* osName();
const char* archName();

// The user's configuration directory (the folder that holds every
// program's settings), or an error when the system cannot name it.
Result<std::string> userConfigDir();

// The running executable's path with symbolic links resolved.
Result<std::string> executablePath();

// Opens a URL in the user's browser without waiting; failures are ignored.
void openBrowser(const std::string& url);
// Shows a file in the system's file manager (its folder, the file selected)
// without opening the file itself; gives only the error of starting it.
Status reveal(const std::string& path);
// The system's dialog for choosing a video file. A chosen file gives its
// path; a dialog closed without a choice gives an empty path.
Result<std::string> pickFile();
// The file manager's name for button labels ("Finder", "Files", ...).
std::string fileManagerName();

}  // namespace sw::platform
