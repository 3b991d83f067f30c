#pragma once
// Files built into the executable.
#include <cstddef>
#include <string_view>

namespace sw::embedded {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;

inline std::string_view indexPage() { return {reinterpret_cast<const char*>(index_html), index_html_size}; }
}  // namespace sw::embedded
