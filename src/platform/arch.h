#pragma once
// Processor name of the build, shared by both platform implementations.
namespace sw::platform::detail {
#if defined(__x86_64__)
inline constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
inline constexpr const char* kArch = "arm64";
#elif defined(__i386__)
inline constexpr const char* kArch = "386";
#else
inline constexpr const char* kArch = "unknown";
#endif
}
