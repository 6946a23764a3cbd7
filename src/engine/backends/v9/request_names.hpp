#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fqbn/board_target.hpp"

// The names of a V9 session (shared by runs of the same board, toolchain and project) and of one
// request, and the sketch form both the host and the engine hash.
namespace zarn::engine::backends::v9 {

struct V9SessionInputs {
    std::string toolchain_root;  // as the toolchain root record holds it
    std::string toolchain_key;
    fqbn::BoardTarget board;
    std::optional<std::string> scope_text;
    std::optional<std::string> project_key;
    bool has_project_files = false;
};

std::string v9_session_key(const V9SessionInputs& inputs);

// A new name for every run: the process, the moment and the source.
std::string v9_request_id(std::uint64_t process_id, std::uint64_t unix_nanoseconds,
                          std::string_view source_sha256);

// The source without leading byte-order marks and with every CR LF as LF.
std::string normalized_v9_source(std::string_view source);

}  // namespace zarn::engine::backends::v9
