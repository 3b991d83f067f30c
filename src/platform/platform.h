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

}  // namespace sw::platform
