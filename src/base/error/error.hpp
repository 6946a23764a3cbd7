#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zarn {

// A failure as a value. `message` is the system's exact text for it: callers compare and show it
// as it stands, so it is never reworded on the way up.
struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the unexpected value of any `Result`.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error{fmt::format(format, std::forward<Args>(args)...)});
}

}  // namespace zarn

// Evaluates a `Result` expression; on failure returns its error from the enclosing function,
// otherwise yields the value: `auto text = ZARN_TRY(read_text(path));`.
#define ZARN_TRY(expression)                                             \
    __extension__({                                                      \
        auto&& zarn_try_result_ = (expression);                          \
        if (!zarn_try_result_) {                                         \
            return std::unexpected(std::move(zarn_try_result_).error()); \
        }                                                                \
        std::move(zarn_try_result_).value();                             \
    })
