#pragma once
// Errors are values: one short lower-case sentence meant for the user.
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace sw {

struct Error {
    std::string msg;
    const std::string& text() const { return msg; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error{std::move(msg)}); }

template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... a) {
    return std::unexpected(Error{fmt::format(f, std::forward<A>(a)...)});
}

// Sentence for a failed system call, in the same words as the rest of the
// program's errors ("no such file or directory").
std::string errnoText(int err);

}  // namespace sw
