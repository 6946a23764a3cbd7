/*
 * Derives the names and the source form that tie a run to its session and request; each function
 * depends on its arguments alone, so equal inputs give equal results.
 */
#include "engine/backends/v9/request_names.hpp"

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"

namespace zarn::engine::backends::v9 {

std::string v9_session_key(const V9SessionInputs& inputs) {
    // The scope text wins over the project key, and "default" stands in when both are absent. An
    // empty but present text still wins.
    const std::string scope = inputs.scope_text.value_or(inputs.project_key.value_or("default"));
    // The order and types of these members are part of the key: changing either gives every
    // project a new session.
    const json::Array identity = {"zarn-build-engine-v9-protocol-1",
                                  inputs.toolchain_root,
                                  inputs.toolchain_key,
                                  inputs.board.text(),
                                  scope,
                                  inputs.has_project_files};
    return hash::sha256_hex(json::write(json::Value(identity)));
}

std::string v9_request_id(std::uint64_t process_id, std::uint64_t unix_nanoseconds,
                          std::string_view source_sha256) {
    return hash::sha256_hex(fmt::format("{}:{}:{}", process_id, unix_nanoseconds, source_sha256));
}

std::string normalized_v9_source(std::string_view source) {
    constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
    // Loops because a source may begin with several marks; one further inside the text stays.
    while (source.starts_with(k_byte_order_mark)) {
        source.remove_prefix(k_byte_order_mark.size());
    }
    return pipeline::normalize_line_endings(source);
}

}  // namespace zarn::engine::backends::v9
