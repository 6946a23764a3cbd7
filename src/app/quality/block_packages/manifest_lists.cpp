#include "app/quality/block_packages/manifest_lists.hpp"

#include <algorithm>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

void push_unique(std::vector<std::string>& items, std::string_view piece) {
    const std::string_view trimmed = text::trim_white_space(piece);
    if (!trimmed.empty() && std::find(items.begin(), items.end(), trimmed) == items.end()) {
        items.emplace_back(trimmed);
    }
}

}  // namespace

std::optional<std::vector<std::string>> collect_json_list_field(
    const json::Object& object, std::string_view first, std::initializer_list<std::string_view> further) {
    std::vector<std::string> items;
    std::vector<std::string_view> names{first};
    names.insert(names.end(), further.begin(), further.end());
    for (const std::string_view name : names) {
        const json::Value* value = object.find(name);
        if (value == nullptr) {
            continue;
        }
        if (value->kind() == json::Kind::string) {
            for (const std::string_view part : text::split_all(value->as_string(), ',')) {
                for (const std::string_view piece : text::split_all(part, ';')) {
                    push_unique(items, piece);
                }
            }
        } else if (value->kind() == json::Kind::array) {
            for (const json::Value& item : value->as_array()) {
                if (item.kind() == json::Kind::string) {
                    push_unique(items, item.as_string());
                }
            }
        }
    }
    return items.empty() ? std::nullopt : std::optional(std::move(items));
}

void push_unique_csv_items(std::vector<std::string>& items, std::string_view text) {
    for (const std::string_view piece : text::split_all(text, ',')) {
        push_unique(items, text::to_ascii_lowercase(piece));
    }
}

bool is_architecture_listed(const records::BlockPackageCompatibility& compatibility,
                            const std::optional<std::string_view>& board_base,
                            const std::optional<std::string_view>& architecture) {
    const auto& architectures = compatibility.architectures;
    if (!architectures.empty() && architecture &&
        std::none_of(architectures.begin(), architectures.end(), [&](const std::string& entry) {
            const std::string_view trimmed = text::trim_white_space(entry);
            return trimmed == "*" ||
                   text::to_ascii_lowercase(trimmed) == text::to_ascii_lowercase(*architecture);
        })) {
        return false;
    }
    if (compatibility.boards.empty() || !board_base) {
        return true;
    }
    const std::string board = text::to_ascii_lowercase(*board_base);
    return std::any_of(
        compatibility.boards.begin(), compatibility.boards.end(), [&](const std::string& entry) {
            const std::string pattern = text::to_ascii_lowercase(text::trim_white_space(entry));
            return pattern == "*" || pattern == board ||
                   (!pattern.empty() && pattern.back() == '*' &&
                    board.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1)));
        });
}

}  // namespace zarn::app::quality
