#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zarn {

// A failure as a value. `message` is the system's exact text for it: callers compare and show it
// as it stands, so it is never reworded on the way up.
struct Error {
    Error() = default;
    Error(std::string message_text, std::vector<std::string> cause_texts = {})
        : message(std::move(message_text)), causes(std::move(cause_texts)) {}

    std::string message;
    // What led to it, nearest first ("Cannot read /x", then the OS error); callers decide how to show them.
    std::vector<std::string> causes;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the unexpected value of any `Result`.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// A failure whose cause is an earlier error.
inline std::unexpected<Error> fail_with_cause(std::string message, Error cause) {
    Error error{std::move(message), {std::move(cause.message)}};
    error.causes.insert(error.causes.end(), std::make_move_iterator(cause.causes.begin()),
                        std::make_move_iterator(cause.causes.end()));
    return std::unexpected(std::move(error));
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
