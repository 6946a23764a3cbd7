#include "app/forge/qualification_store/store_files.hpp"

#include <algorithm>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::forge {
namespace {

bool is_package_token_tail(char c) {
    return text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

}  // namespace

const json::Value* json_member(const json::Value& object, std::string_view name) {
    return object.kind() == json::Kind::object ? object.as_object().find(name) : nullptr;
}

std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = platform::fs::read_regular_file_bounded(path, limit);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::optional<std::string> read_file_bounded_at(const platform::fs::Fd& folder,
                                                const std::filesystem::path& relative, std::size_t limit) {
    auto bytes = platform::fs::read_regular_file_bounded_at(folder, relative, limit);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::optional<json::Value> read_json_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    const auto bytes = read_file_bounded(path, limit);
    if (!bytes) {
        return std::nullopt;
    }
    auto value = json::parse(*bytes);
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

std::string render_json_value_text(const json::Value& value) {
    return json::write(value, json::Layout::compact_sorted);
}

std::optional<std::string_view> json_trimmed_view(const json::Value& object, std::string_view name) {
    const json::Value* member = json_member(object, name);
    if (member == nullptr || member->kind() != json::Kind::string) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(member->as_string());
    return trimmed.empty() ? std::nullopt : std::optional(trimmed);
}

std::optional<std::string> json_trimmed_text(const json::Value& object, std::string_view name) {
    const auto trimmed = json_trimmed_view(object, name);
    return trimmed ? std::optional<std::string>(*trimmed) : std::nullopt;
}

std::optional<engine::fqbn::ForgeBoardText> json_forge_board(const json::Value& object,
                                                             std::string_view name) {
    const json::Value* member = json_member(object, name);
    if (member == nullptr || member->kind() != json::Kind::string) {
        return std::nullopt;
    }
    return engine::fqbn::read_forge_board_text(member->as_string());
}

std::optional<std::string> json_text(const json::Value& object, std::string_view name) {
    const json::Value* member = json_member(object, name);
    if (member == nullptr || member->kind() != json::Kind::string) {
        return std::nullopt;
    }
    return member->as_string();
}

const json::Array* lane_trials(const json::Value& candidate, std::string_view lane) {
    const json::Value* lanes = json_member(candidate, "lanes");
    const json::Value* named = lanes == nullptr ? nullptr : json_member(*lanes, lane);
    const json::Value* trials = named == nullptr ? nullptr : json_member(*named, "trials");
    return trials != nullptr && trials->kind() == json::Kind::array ? &trials->as_array() : nullptr;
}

const json::Value* lane_identity(const json::Value& candidate, std::string_view lane) {
    const json::Value* lanes = json_member(candidate, "lanes");
    const json::Value* named = lanes == nullptr ? nullptr : json_member(*lanes, lane);
    return named == nullptr ? nullptr : json_member(*named, "identity");
}

bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto [root_end, path_at] = std::ranges::mismatch(root, path);
    return root_end == root.end() && path_at != path.end();
}

bool is_package_token(std::string_view text) {
    if (text.empty() || text.size() > 128 || !text::is_ascii_alphanumeric(text.front())) {
        return false;
    }
    for (const char c : text.substr(1)) {
        if (!is_package_token_tail(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::app::forge
