#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::forge {

// Read limits of the qualification store.
inline constexpr std::size_t k_certificate_read_limit = 16 * 1024;
inline constexpr std::size_t k_document_read_limit = 4 * 1024 * 1024;
inline constexpr std::size_t k_executable_read_limit = 128 * 1024 * 1024;

// The whole content of an ordinary file (not a link) of at most `limit` bytes; nothing otherwise.
// Evidence that cannot be read is simply not used, so no reason is kept.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

// The same for `relative` below the open folder `folder`.
std::optional<std::string> read_file_bounded_at(const platform::fs::Fd& folder,
                                                const std::filesystem::path& relative, std::size_t limit);

// The JSON document in a file read as `read_file_bounded` reads it; nothing for anything else.
std::optional<json::Value> read_json_file_bounded(const std::filesystem::path& path, std::size_t limit);

// The canonical text of a JSON value: no white space, object members in byte order of their names.
std::string render_json_value_text(const json::Value& value);

// The member `name` of an object; null for a missing member or a value that is not an object.
const json::Value* json_member(const json::Value& object, std::string_view name);

// The member `name` of an object when it is a string that is not blank; trimmed of white space.
std::optional<std::string> json_trimmed_text(const json::Value& object, std::string_view name);
// The same as a view into the object, for comparisons that need no copy.
std::optional<std::string_view> json_trimmed_view(const json::Value& object, std::string_view name);

// The member `name` of an object when it is a string the Forge board reader reads.
std::optional<engine::fqbn::ForgeBoardText> json_forge_board(const json::Value& object,
                                                             std::string_view name);

// The member `name` of an object when it is a string, as stored.
std::optional<std::string> json_text(const json::Value& object, std::string_view name);

// "lanes"/`lane`/"trials" of a candidate document when it is an array.
const json::Array* lane_trials(const json::Value& candidate, std::string_view lane);

// "lanes"/`lane`/"identity" of a candidate document.
const json::Value* lane_identity(const json::Value& candidate, std::string_view lane);

// True when the canonical `path` lies below the canonical `root`, compared by components.
bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// 1 to 128 bytes: an ASCII letter or digit, then ASCII letters, digits, "+", "-", "." or "_".
bool is_package_token(std::string_view text);

}  // namespace zarn::app::forge
