#pragma once

#include <expected>
#include <string>

namespace zarn::engine::build_services {

// The marker every error caused by a build cancellation starts with.
inline constexpr std::string_view BUILD_CANCELED_MARKER = "ZARN_BUILD_CANCELED";

// Kinds of process-run failures that callers tell apart: a cancellation is `interrupted`, an output
// overflow `invalid_data`, a pipe still held open after a cancellation `timed_out`.
enum class ProcessErrorKind { interrupted, broken_pipe, invalid_data, timed_out, not_found, other };

struct ProcessError {
    ProcessErrorKind kind;
    std::string message;

    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

template <class T>
using ProcessResult = std::expected<T, ProcessError>;

}  // namespace zarn::engine::build_services
