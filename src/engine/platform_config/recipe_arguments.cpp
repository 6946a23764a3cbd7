/*
 * Turns a recipe pattern into an argument vector. Expansion replaces placeholders in passes, but a
 * name from the run's values becomes only a marker. The text is then split into words, and the
 * values take the place of their markers last. That order keeps blanks, quotes or braces inside a
 * value from making new words or being expanded. Further helpers list recipe keys, build include
 * flags and print a command.
 */
#include "engine/platform_config/recipe_arguments.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zarn::engine::platform_config {

namespace {

// Nothing here detects cycles: a property such as a="x{a}" gains an "x" on each pass until this
// limit ends it.
constexpr int k_max_expansion_passes = 10;
constexpr std::string_view k_quote_chars = "\"'";

// `quoted` tells a deliberate "" argument, which is kept, from a word that is empty only because
// its value was.
struct SplitWord {
    std::string text;
    bool quoted = false;
};

// A quote counts only as the first character of a word, so -I"inner" keeps its quotes. Likewise a
// quoted word closes only where a blank or the end follows the quote: "a"b c" gives a"b c.
Result<std::vector<SplitWord>> split_words(std::string_view command) {
    const std::size_t first = command.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::vector<SplitWord>{};
    }
    // Tabs and line breaks are cut only at the two ends; further in, a blank alone separates
    // words.
    command = command.substr(first, command.find_last_not_of(" \t\r\n") - first + 1);
    std::vector<SplitWord> words;
    char quote = '\0';
    std::string quoted;
    std::size_t position = 0;
    while (position <= command.size()) {
        std::size_t end = command.find(' ', position);
        if (end == std::string_view::npos) {
            end = command.size();
        }
        std::string_view word = command.substr(position, end - position);
        position = end + 1;
        if (quote == '\0') {
            // Outside quotes a run of blanks gives empty pieces to skip. Inside quotes they fall
            // through, so each blank is put back.
            if (word.empty()) {
                continue;
            }
            if (k_quote_chars.find(word.front()) == std::string_view::npos) {
                words.push_back({std::string(word), false});
                continue;
            }
            quote = word.front();
            word.remove_prefix(1);
            quoted.clear();
        }
        // This also sees the piece that opened the quote, so "x.cpp" closes at once and "" gives
        // an empty quoted word. A lone opening quote leaves nothing here and adds a leading blank.
        if (!word.empty() && word.back() == quote) {
            quoted.append(word.substr(0, word.size() - 1));
            words.push_back({std::move(quoted), true});
            quoted.clear();
            quote = '\0';
        } else {
            quoted.append(word);
            quoted.push_back(' ');
        }
    }
    if (quote != '\0') {
        return fail(fmt::format("invalid quoting, no closing `{}` char found", quote));
    }
    return words;
}

std::string expand_once(std::string_view text, const PlatformPropertyMap& properties,
                        const RecipeValues& values) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('{', position);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // An inner brace means the outer one opens no name. Copying it and stepping inside lets
        // "{{b}}" still expand b.
        if (name.find('{') != std::string_view::npos) {
            result.append(text.substr(position, open + 1 - position));
            position = open + 1;
            continue;
        }
        result.append(text.substr(position, open - position));
        // The run's values are asked first, so they win over a board property of the same name.
        if (values.contains(name)) {
            result.append(value_marker(name));
        } else if (const auto property = properties.find(std::string(name)); property != properties.end()) {
            result.append(property->second);
        } else {
            result.append(text.substr(open, close + 1 - open));
        }
        position = close + 1;
    }
    result.append(text.substr(std::min(position, text.size())));
    return result;
}

// Orders "recipe.hooks.prebuild.2.pattern" before "...10.pattern": digit runs compare by value.
bool natural_less(std::string_view a, std::string_view b) {
    // Walks both texts side by side, taking a whole digit run at once where both have one.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digit_a = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digit_b = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digit_a && digit_b) {
            std::size_t end_a = i;
            std::size_t end_b = j;
            while (end_a < a.size() && std::isdigit(static_cast<unsigned char>(a[end_a])) != 0) {
                ++end_a;
            }
            while (end_b < b.size() && std::isdigit(static_cast<unsigned char>(b[end_b])) != 0) {
                ++end_b;
            }
            std::string_view run_a = a.substr(i, end_a - i);
            std::string_view run_b = b.substr(j, end_b - j);
            // A run of zeros only gives npos, which the minimum turns into the full length, so "0"
            // and "00" both become empty and equal.
            run_a.remove_prefix(std::min(run_a.find_first_not_of('0'), run_a.size()));
            run_b.remove_prefix(std::min(run_b.find_first_not_of('0'), run_b.size()));
            // Without leading zeros the shorter run is the smaller number, so 2 comes before 10.
            // No conversion takes place, so long runs cannot overflow.
            if (run_a.size() != run_b.size()) {
                return run_a.size() < run_b.size();
            }
            if (run_a != run_b) {
                return run_a < run_b;
            }
            i = end_a;
            j = end_b;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::string expand_recipe_text(std::string_view text, const PlatformPropertyMap& properties,
                               const RecipeValues& values) {
    // With f="{g} -c" and g="-O2", "{f}" becomes "{g} -c", then "-O2 -c"; the third pass changes
    // nothing and ends the loop.
    std::string current(text);
    for (int pass = 0; pass < k_max_expansion_passes; ++pass) {
        std::string next = expand_once(current, properties, values);
        if (next == current) {
            break;
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace

Result<std::vector<std::string>> recipe_words(std::string_view text, const RecipeValues& values) {
    std::vector<std::string> words;
    for (const SplitWord& word : ZARN_TRY(split_words(text))) {
        const std::size_t before = words.size();
        append_value_words(word.text, values, words);
        // A word may add none, one or several entries. Only a single empty one from an unquoted
        // word is taken back, so {empty} vanishes while "{empty}" stays as an empty argument.
        if (!word.quoted && words.size() == before + 1 && words.back().empty()) {
            words.pop_back();
        }
    }
    return words;
}

Result<std::vector<std::string>> recipe_arguments(const PlatformPropertyMap& properties, std::string_view key,
                                                  const RecipeValues& values) {
    return expanded_recipe_arguments(key, ZARN_TRY(expanded_recipe(properties, key, values)), values);
}

Result<std::string> expanded_recipe(const PlatformPropertyMap& properties, std::string_view key,
                                    const RecipeValues& values) {
    const auto pattern = properties.find(std::string(key));
    if (pattern == properties.end() || pattern->second.empty()) {
        return fail(fmt::format("{} pattern is missing", key));
    }
    return expand_recipe_text(pattern->second, properties, values);
}

Result<std::vector<std::string>> expanded_recipe_arguments(std::string_view key, std::string_view expanded,
                                                           const RecipeValues& values) {
    auto words = recipe_words(expanded, values);
    if (!words) {
        return fail_with_cause(fmt::format("invalid recipe '{}'", key), std::move(words.error()));
    }
    // Text that yields no words fails like a missing pattern, so a successful result holds at
    // least one word.
    if (words->empty()) {
        return fail(fmt::format("{} pattern is missing", key));
    }
    return words;
}

// Meant for display: quotes inside an argument are not escaped, so the line need not split back
// into the same words.
std::string printable_command(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        if (argument.find(' ') != std::string::npos) {
            text.append("\"").append(argument).append("\"");
        } else {
            text.append(argument);
        }
    }
    return text;
}

std::vector<std::string> core_include_folders(const PlatformPropertyMap& properties) {
    const auto value = [&properties](const std::string& key) {
        const auto entry = properties.find(key);
        return entry == properties.end() ? std::string() : entry->second;
    };
    std::vector<std::string> folders{value("build.core.path")};
    // A variant path alone is not enough; build.variant must be non-empty too.
    if (std::string variant = value("build.variant.path"); !variant.empty() && !value("build.variant").empty()) {
        folders.push_back(std::move(variant));
    }
    return folders;
}

std::vector<std::string> include_flags(const std::vector<std::string>& folders) {
    std::vector<std::string> flags;
    for (const std::string& folder : folders) {
        flags.push_back("-I" + folder);
    }
    return flags;
}

std::vector<std::string> recipe_keys(const PlatformPropertyMap& properties, std::string_view prefix,
                                     std::string_view suffix) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties) {
        // The length must exceed both parts together, so they cannot overlap:
        // "recipe.hooks.prebuild.pattern" has 29 characters, fewer than the 22 + 8 of its prefix
        // and suffix, and is left out.
        if (key.size() > prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix) &&
            !value.empty()) {
            keys.push_back(key);
        }
    }
    // The map has no order of its own, so the run order comes from this sort alone.
    std::sort(keys.begin(), keys.end(), natural_less);
    return keys;
}

}  // namespace zarn::engine::platform_config
