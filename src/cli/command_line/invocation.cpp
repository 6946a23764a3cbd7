/*
 * Sorts the program's arguments into global options, a command group and the remaining words, and
 * prints errors and JSON results. split_invocation walks the arguments once, looks up words that
 * start with "--" in a fixed table and hands a match to apply_global, which writes it into the
 * options. Flags the table does not know stay among the words, in their order, for the command to
 * interpret.
 */
#include "cli/command_line/invocation.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/text/split.hpp"

namespace zarn::cli {
namespace {

// The value a global flag takes, from "--flag=value" or the following word.
struct GlobalFlag {
    std::string_view name;
    bool takes_value;
};

constexpr GlobalFlag k_global_flags[] = {
    {"config-file", true}, {"format", true},   {"additional-urls", true},
    {"log-level", true},   {"log-file", true}, {"no-color", false},
    {"log", false},        {"json", false},
};

// Matches the whole name, without its dashes; a prefix such as "form" finds nothing. The pointer
// refers to the static table, so it stays valid.
const GlobalFlag* find_global(std::string_view name) {
    for (const GlobalFlag& flag : k_global_flags) {
        if (flag.name == name) {
            return &flag;
        }
    }
    return nullptr;
}

Result<OutputFormat> parse_format(std::string_view text) {
    if (text == "text") {
        return OutputFormat::text;
    }
    if (text == "json") {
        return OutputFormat::json;
    }
    if (text == "jsonmini") {
        return OutputFormat::json_compact;
    }
    return fail("invalid output format: {}", text);
}

Result<void> apply_global(GlobalOptions& options, std::string_view name, const std::string& value) {
    if (name == "config-file") {
        options.config_file = value;
    } else if (name == "format") {
        options.format = ZARN_TRY(parse_format(value));
    } else if (name == "additional-urls") {
        // Repeated flags append, and empty items are dropped: "a,,b" adds "a" and "b". For the
        // format, by contrast, the last flag wins.
        for (const std::string_view url : text::split_all(value, ',')) {
            if (!url.empty()) {
                options.additional_urls.emplace_back(url);
            }
        }
    } else if (name == "json") {
        // Shorthand for "--format json".
        options.format = OutputFormat::json;
    } else if (name == "no-color") {
        options.no_color = true;
    }
    return {};
}

}  // namespace

Result<Invocation> split_invocation(std::span<const std::string> arguments) {
    Invocation invocation;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            // The "--" itself is kept with what follows, so the command can still see where its
            // flags end.
            invocation.words.insert(invocation.words.end(),
                                    arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
            break;
        }
        if (!word.starts_with("--")) {
            // A single-dash word never becomes the group: "-v compile x" gives the group "compile"
            // and the words "-v" and "x".
            if (invocation.group.empty() && !word.starts_with("-")) {
                invocation.group = word;
            } else {
                invocation.words.push_back(word);
            }
            continue;
        }
        const std::string_view body = std::string_view(word).substr(2);
        const std::size_t equals = body.find('=');
        // Without "=", `equals` is npos and the substr takes the whole body; "format=json" is
        // looked up as "format".
        const GlobalFlag* flag = find_global(body.substr(0, equals));
        if (flag == nullptr) {
            invocation.words.push_back(word);
            continue;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = std::string(body.substr(equals + 1));
        } else if (flag->takes_value) {
            if (i + 1 == arguments.size()) {
                return fail("flag needs an argument: --{}", flag->name);
            }
            // Advancing `i` consumes the value, so the loop does not also take it for a group or
            // word.
            value = arguments[++i];
        }
        ZARN_TRY(apply_global(invocation.globals, flag->name, value));
    }
    return invocation;
}

int report_error(const Error& error) {
    fmt::print(stderr, "Error: {}\n", error.message);
    return 1;
}

void print_json(const json::Value& document, OutputFormat format) {
    // Formats other than json_compact, text included, get the pretty layout.
    const json::Layout layout =
        format == OutputFormat::json_compact ? json::Layout::compact : json::Layout::pretty;
    fmt::print("{}\n", json::write(document, layout));
}

}  // namespace zarn::cli
