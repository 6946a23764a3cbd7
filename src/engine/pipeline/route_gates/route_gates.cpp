#include "engine/pipeline/route_gates/route_gates.hpp"

#include <algorithm>
#include <array>

#include "base/hash/sha256.hpp"

namespace zarn::engine::pipeline {

namespace {

using build_services::CompileProfileKind;

constexpr std::array<std::string_view, 8> k_esp32_targets = {
    "esp32:esp32:esp32",   "esp32:esp32:esp32c3", "esp32:esp32:esp32c5", "esp32:esp32:esp32c6",
    "esp32:esp32:esp32h2", "esp32:esp32:esp32p4", "esp32:esp32:esp32s2", "esp32:esp32:esp32s3"};

constexpr std::size_t k_library_limit = 8;
constexpr std::size_t k_header_limit = 9;

bool release_compile_only(const RouteGateInput& input) {
    return input.profile == CompileProfileKind::release && !input.locked_build &&
           input.intent == CompileIntent::compile_only;
}

bool first_unforced_attempt(const RouteGateInput& input) {
    return input.attempt == 0 && !input.force_rebuild_pending;
}

bool includes_complete(const RouteGateInput& input) {
    return input.includes != nullptr && input.includes->synthesis_safe;
}

bool at_most_nine_headers(const RouteGateInput& input) {
    return input.includes != nullptr && input.includes->headers.size() <= k_header_limit;
}

// A sketch whose include scan is not complete qualifies only with the one header the scan's known
// false alarm comes from.
bool avr_includes(const RouteGateInput& input) {
    if (!at_most_nine_headers(input)) {
        return false;
    }
    const auto& headers = input.includes->headers;
    return input.includes->synthesis_safe || (headers.size() == 1 && *headers.begin() == "mstimer2.h");
}

bool only_arduino_header(const RouteGateInput& input) {
    return std::ranges::all_of(input.includes->headers,
                               [](const std::string& header) { return header == "arduino.h"; });
}

bool core_only_includes(const RouteGateInput& input) {
    return includes_complete(input) && only_arduino_header(input);
}

bool avr_target(const RouteGateInput& input) {
    return release_compile_only(input) && input.board.is_avr() && input.library_count <= k_library_limit &&
           avr_includes(input);
}

bool samd_target(const RouteGateInput& input) {
    return release_compile_only(input) && input.board.is_samd() && input.library_count == 0 &&
           core_only_includes(input);
}

bool esp32_target(const RouteGateInput& input) {
    return release_compile_only(input) && is_esp32_native_target(input.board) && input.library_count == 0 &&
           core_only_includes(input);
}

}  // namespace

bool is_avr_native_relink_candidate(const RouteGateInput& input) {
    return avr_target(input) && first_unforced_attempt(input);
}

bool is_avr_native_relink_target(const RouteGateInput& input) {
    return avr_target(input);
}

bool is_samd_native_relink_candidate(const RouteGateInput& input) {
    return samd_target(input) && first_unforced_attempt(input);
}

bool is_samd_native_relink_target(const RouteGateInput& input) {
    return samd_target(input);
}

bool is_esp32_native_relink_candidate(const RouteGateInput& input) {
    return esp32_target(input) && first_unforced_attempt(input);
}

bool is_esp32_native_relink_target(const RouteGateInput& input) {
    return esp32_target(input);
}

bool is_esp32_library_relink_candidate(NativeRelinkAccessMode mode, const RouteGateInput& input) {
    if (mode == NativeRelinkAccessMode::disabled) {
        return false;
    }
    const std::size_t library_limit =
        mode == NativeRelinkAccessMode::qualification_probe ? k_library_limit : 0;
    if (!release_compile_only(input) || !is_esp32_native_target(input.board) ||
        input.library_count > library_limit || !first_unforced_attempt(input) ||
        !at_most_nine_headers(input) || !includes_complete(input)) {
        return false;
    }
    const bool beyond_core = !only_arduino_header(input);
    if (mode == NativeRelinkAccessMode::qualification_probe) {
        return input.library_count > 0 || beyond_core;
    }
    return beyond_core;
}

bool is_esp32_native_target(const fqbn::BoardTarget& board) {
    return std::ranges::find(k_esp32_targets, board.base()) != k_esp32_targets.end();
}

bool native_relink_route_takes_lease(bool access_matched, CompileProfileKind profile, bool locked_build,
                                     const fqbn::BoardTarget& board) {
    return access_matched && profile == CompileProfileKind::release && !locked_build &&
           (board.is_avr() || board.is_samd() || is_esp32_native_target(board));
}

bool evidence_hash_ready(bool first, bool veto, bool second, const std::optional<std::string>& hash) {
    return first && second && !veto && hash && hash::is_sha256_hex(*hash);
}

std::optional<Error> uncleared_dirty_build_error(std::string_view route, bool dirty, bool cleared,
                                                 const std::filesystem::path& marker) {
    if (!dirty || cleared) {
        return std::nullopt;
    }
    return Error{std::string(route) + " retained an uncleared dirty build; marker=" + marker.string() +
                 ". Automatic Arduino CLI fallback is blocked. Use the explicit cache-reset action for this "
                 "exact build."};
}

}  // namespace zarn::engine::pipeline
