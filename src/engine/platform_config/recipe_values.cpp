#include "engine/platform_config/recipe_values.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/text/split.hpp"

namespace zarn::engine::platform_config {

namespace {

// Fences a value's name in recipe text: control characters never occur in platform files.
constexpr char k_marker_fence = '\037';

struct MarkerAt {
    std::size_t open;
    std::size_t end;
    const RecipeValue* value;
};

// The next marker of `values` in `text` from `position` on.
std::optional<MarkerAt> next_marker(std::string_view text, std::size_t position, const RecipeValues& values) {
    for (std::size_t open = text.find(k_marker_fence, position); open != std::string_view::npos;
         open = text.find(k_marker_fence, open + 1)) {
        const std::size_t close = text.find(k_marker_fence, open + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        if (const auto value = values.find(text.substr(open + 1, close - open - 1)); value != values.end()) {
            return MarkerAt{open, close + 1, &value->second};
        }
    }
    return std::nullopt;
}

// What `word` gives from `position` on after `done`: a list repeats the rest of the word once per item,
// so each item stays one argument.
void substitute(std::string_view word, std::size_t position, std::string done, const RecipeValues& values,
                std::vector<std::string>& words) {
    for (auto marker = next_marker(word, position, values); marker;
         marker = next_marker(word, position, values)) {
        done.append(word.substr(position, marker->open - position));
        position = marker->end;
        if (const auto* items = std::get_if<std::vector<std::string>>(marker->value)) {
            for (const std::string& item : *items) {
                substitute(word, position, done + item, values, words);
            }
            return;
        }
        done.append(std::get<std::string>(*marker->value));
    }
    done.append(word.substr(position));
    words.push_back(std::move(done));
}

}  // namespace

std::string value_marker(std::string_view name) {
    return fmt::format("{0}{1}{0}", k_marker_fence, name);
}

std::string mark_placeholders(std::string text, const RecipeValues& values) {
    for (const auto& [name, value] : values) {
        text = text::replace_all(std::move(text), "{" + name + "}", value_marker(name));
    }
    return text;
}

std::string replace_markers(std::string_view text, const RecipeValues& values) {
    std::string result;
    std::size_t position = 0;
    for (auto marker = next_marker(text, position, values); marker;
         marker = next_marker(text, position, values)) {
        result.append(text.substr(position, marker->open - position));
        position = marker->end;
        if (const auto* items = std::get_if<std::vector<std::string>>(marker->value)) {
            for (std::size_t item = 0; item < items->size(); ++item) {
                result.append(item == 0 ? "" : " ").append((*items)[item]);
            }
        } else {
            result.append(std::get<std::string>(*marker->value));
        }
    }
    result.append(text.substr(position));
    return result;
}

void append_value_words(std::string_view word, const RecipeValues& values, std::vector<std::string>& words) {
    substitute(word, 0, {}, values, words);
}

}  // namespace zarn::engine::platform_config
