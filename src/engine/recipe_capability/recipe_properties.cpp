/*
 * Answers questions about the recipe command lines in a property map: which kind a key is, whether
 * its value uses only permitted placeholders, and whether it names or writes a given path. The
 * functions keep no state and do not change the map, and a missing recipe counts as a plain no.
 * Paths are compared without regard to case or slash direction. The artifact claim prefers
 * explicit output options and falls back on the plain path search, while the consumer list
 * combines the kind, placeholder and path tests.
 */
#include "engine/recipe_capability/recipe_properties.hpp"

#include <algorithm>
#include <set>

#include "engine/recipe_capability/recipe_text.hpp"

namespace zarn::engine::recipe_capability {
namespace {

// Returns a pointer into the map, valid only while that entry stays in place; null tells a missing
// key from one with a blank value.
const std::string* value_of(const PlatformPropertyMap& properties, std::string_view key) {
    const auto found = properties.find(std::string(key));
    return found == properties.end() ? nullptr : &found->second;
}

bool is_prebuild_hook_key(std::string_view key) {
    return key.starts_with("recipe.hooks.prebuild.") && key.ends_with(".pattern");
}

// The byte before `at` or at `at`, as a delimiter test: the value's edges, whitespace or "',;<=>.
bool is_path_delimiter(std::string_view value, std::size_t at, bool before) {
    // The edges must be settled first, since taking the front or back of an empty view is
    // undefined.
    if (before ? at == 0 : at >= value.size()) {
        return true;
    }
    const std::string_view side = before ? value.substr(0, at) : value.substr(at);
    const char c = before ? side.back() : side.front();
    if (std::string_view("\"',;<=>").find(c) != std::string_view::npos) {
        return true;
    }
    return before ? ends_with_white_space(side) : starts_with_white_space(side);
}

// Accepts the option with its value apart or joined: the tokens -o, a.bin, -ob.bin and
// --output=c.bin give a.bin, b.bin and c.bin. Blank values are dropped.
std::vector<std::string> output_tokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "-o" || token == "--output") {
            if (i + 1 < tokens.size() && !is_blank(tokens[i + 1]))
                outputs.push_back(tokens[i + 1]);
            // Steps over the operand even when it was blank, so it is not read as an option in its
            // own right.
            ++i;
        } else if (token.starts_with("--output=")) {
            // 9 is the length of "--output=".
            if (!is_blank(token.substr(9)))
                outputs.push_back(token.substr(9));
        } else if (token.size() > 2 && token.starts_with("-o") && !is_blank(token.substr(2))) {
            outputs.push_back(token.substr(2));
        }
    }
    return outputs;
}

}  // namespace

// The dot after the name lets recipe.ar.pattern.windows match while recipe.ar.patterns does not.
bool is_archive_recipe_key(std::string_view key) {
    return key == "recipe.ar.pattern" || key.starts_with("recipe.ar.pattern.");
}

bool is_combine_recipe_key(std::string_view key) {
    return key == "recipe.c.combine.pattern" || key.starts_with("recipe.c.combine.pattern.");
}

// An objcopy recipe qualifies by its prefix alone, but a hook must also name a stage after
// linking: recipe.hooks.postbuild.1.pattern matches and recipe.hooks.prebuild.1.pattern does not.
bool is_post_link_recipe_key(std::string_view key) {
    if (!key.ends_with(".pattern")) {
        return false;
    }
    return key.starts_with("recipe.objcopy.") ||
           (key.starts_with("recipe.hooks.") && (key.find("objcopy") != std::string_view::npos ||
                                                 key.find("postbuild") != std::string_view::npos ||
                                                 key.find("postlink") != std::string_view::npos));
}

// The word "upload" matches in any case, while ".pattern" must be lower case but may stand
// anywhere, so tools.x.upload.pattern_args matches too.
bool is_upload_recipe_key(std::string_view key) {
    return ascii_lower(key).find("upload") != std::string::npos &&
           key.find(".pattern") != std::string_view::npos;
}

// A value without placeholders passes, but a missing or blank one does not. Unbalanced braces fail
// as well, so true means that every placeholder was read and found in `allowed`.
bool recipe_uses_only_placeholders(const PlatformPropertyMap& properties, std::string_view key,
                                   const Names& allowed) {
    const std::string* value = value_of(properties, key);
    if (value == nullptr || is_blank(*value)) {
        return false;
    }
    const std::string_view text = trim_white_space(*value);
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The closing brace of a well-formed placeholder is skipped by the jump at the end of the
        // loop, so one met here has no opening partner.
        if (text[at] == '}') {
            return false;
        }
        if (text[at] != '{') {
            continue;
        }
        const std::size_t close = text.find('}', at + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view name = trim_white_space(text.substr(at + 1, close - at - 1));
        // In "{a{b}" the first closing brace gives the name "a{b"; the inner brace marks it as
        // malformed.
        if (name.empty() || name.find('{') != std::string_view::npos ||
            std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            return false;
        }
        at = close;
    }
    return true;
}

// The path must stand by itself between delimiters: core/core.a is found in "core\core.a" with its
// quotes, but not within out/core/core.a, where a slash precedes it.
bool recipe_names_path(const PlatformPropertyMap& properties, std::string_view key, std::string_view path) {
    const std::string* value = value_of(properties, key);
    const auto normalized = normalize_recipe_path("", path);
    if (value == nullptr || !normalized) {
        return false;
    }
    std::string haystack = *value;
    std::replace(haystack.begin(), haystack.end(), '\\', '/');
    haystack = ascii_lower(haystack);
    const std::string needle = ascii_lower(*normalized);
    // Resumes one byte after a rejected hit, so an early partial match does not hide a later one.
    // Looking for a.bin in "xa.bin a.bin", the hit at 1 fails and the one at 7 succeeds.
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        if (is_path_delimiter(haystack, at, true) && is_path_delimiter(haystack, at + needle.size(), false)) {
            return true;
        }
    }
    return false;
}

bool recipe_claims_artifact(const PlatformPropertyMap& properties, std::string_view key,
                            const std::optional<std::string>& artifact, bool has_producer) {
    const std::string* value = value_of(properties, key);
    if (has_producer || !artifact || value == nullptr) {
        return false;
    }
    const auto target = normalize_recipe_path("", *artifact);
    if (!target) {
        return false;
    }
    // A command that cannot be split is treated like one without output options, and both fall
    // back on the path search.
    const auto tokens = tokenize_command_line(*value, false);
    const std::vector<std::string> outputs = tokens ? output_tokens(*tokens) : std::vector<std::string>{};
    // Once an output option exists, only its values count: with "in.elf -o out.bin" the recipe
    // claims out.bin and not in.elf.
    if (outputs.empty()) {
        return recipe_names_path(properties, key, *artifact);
    }
    const std::string wanted = ascii_lower(*target);
    return std::any_of(outputs.begin(), outputs.end(), [&](const std::string& output) {
        const auto normalized = normalize_recipe_path("", output);
        return normalized && ascii_lower(*normalized) == wanted;
    });
}

std::vector<std::string> collect_recipe_consumers(const PlatformPropertyMap& properties,
                                                  const std::function<bool(std::string_view)>& is_kind,
                                                  const Names& allowed, std::string_view path) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties) {
        if (is_kind(key) && recipe_uses_only_placeholders(properties, key, allowed) &&
            recipe_names_path(properties, key, path)) {
            keys.push_back(key);
        }
    }
    // Makes the result independent of the order in which the map is iterated.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> list_prebuild_hook_recipes(const PlatformPropertyMap& properties) {
    // Holds plain key names only, so a hook and its .windows variant become one entry, and a hook
    // that exists only as a variant is still found.
    std::set<std::string> hooks;
    for (const auto& [key, value] : properties) {
        if (is_prebuild_hook_key(key)) {
            hooks.insert(key);
        }
        constexpr std::string_view windows = ".windows";
        if (std::string_view(key).ends_with(windows)) {
            const std::string plain = key.substr(0, key.size() - windows.size());
            if (is_prebuild_hook_key(plain))
                hooks.insert(plain);
        }
    }
    std::vector<std::string> listed;
    for (const std::string& hook : hooks) {
        const std::string windows = hook + ".windows";
        const std::string* variant = value_of(properties, windows);
        const std::string* plain = value_of(properties, hook);
        // A non-blank .windows variant replaces the plain hook, and a blank one falls back on it.
        // If both are blank or missing, the hook is not listed.
        if (variant != nullptr && !is_blank(*variant)) {
            listed.push_back(windows);
        } else if (plain != nullptr && !is_blank(*plain)) {
            listed.push_back(hook);
        }
    }
    return listed;
}

}  // namespace zarn::engine::recipe_capability
