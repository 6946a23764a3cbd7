/*
 * Sorts command-line words into flags and positionals according to a table of flag specs. One pass
 * from left to right handles each word, taking the following word along when a flag needs it as
 * its value, and the first error ends the parse. Values are stored under the flag's long name, so
 * the short and long forms share one entry.
 */
#include "cli/command_line/arguments.hpp"

#include <algorithm>

namespace zarn::cli {
namespace {

const FlagSpec* find_long(std::span<const FlagSpec> flags, std::string_view name) {
    const auto found = std::ranges::find(flags, name, &FlagSpec::name);
    return found == flags.end() ? nullptr : &*found;
}

const FlagSpec* find_short(std::span<const FlagSpec> flags, char letter) {
    const auto found = std::ranges::find(flags, letter, &FlagSpec::short_name);
    return found == flags.end() ? nullptr : &*found;
}

bool takes_next_word(const FlagSpec& flag) {
    return flag.kind == FlagKind::value || flag.kind == FlagKind::repeated_value;
}

}  // namespace

// True also for a flag given without a value, since its entry then exists with an empty list.
bool ParsedArguments::has(std::string_view flag) const {
    return m_values.contains(flag);
}

std::optional<std::string> ParsedArguments::value(std::string_view flag) const {
    const auto found = m_values.find(flag);
    if (found == m_values.end() || found->second.empty()) {
        return std::nullopt;
    }
    // When a flag is given more than once, the last one wins.
    return found->second.back();
}

std::vector<std::string> ParsedArguments::values(std::string_view flag) const {
    const auto found = m_values.find(flag);
    return found == m_values.end() ? std::vector<std::string>{} : found->second;
}

void ParsedArguments::add(std::string_view flag, std::optional<std::string> value) {
    // The lookup creates the entry even when there is no value to append; that is how a bare
    // switch is recorded.
    auto& list = m_values[std::string(flag)];
    if (value) {
        list.push_back(std::move(*value));
    }
}

Result<ParsedArguments> parse_arguments(std::span<const std::string> words, std::span<const FlagSpec> flags) {
    ParsedArguments parsed;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // The "--" itself is dropped, and everything after it is positional, whatever it looks
        // like.
        if (word == "--") {
            parsed.positionals.insert(parsed.positionals.end(),
                                      words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        // An empty word and a lone "-" are positionals too.
        if (word.size() < 2 || word[0] != '-') {
            parsed.positionals.push_back(word);
            continue;
        }
        if (word.starts_with("--")) {
            const std::string_view body = std::string_view(word).substr(2);
            const std::size_t equals = body.find('=');
            // Without "=" the position is npos, and the substring is then the whole body.
            const std::string_view name = body.substr(0, equals);
            const FlagSpec* flag = find_long(flags, name);
            if (flag == nullptr) {
                return fail("unknown flag: --{}", name);
            }
            if (equals != std::string_view::npos) {
                // A switch accepts only "true" or "false" after "="; "true" is recorded like the
                // bare switch, while "false" adds nothing.
                if (flag->kind == FlagKind::switch_flag) {
                    const std::string_view text = body.substr(equals + 1);
                    if (text != "true" && text != "false") {
                        return fail("invalid argument \"{}\" for \"--{}\" flag", text, name);
                    }
                    if (text == "true") {
                        parsed.add(name, std::nullopt);
                    }
                    continue;
                }
                // "--fqbn=" stores an empty string, which is a value and differs from a flag given
                // without one.
                parsed.add(name, std::string(body.substr(equals + 1)));
            } else if (takes_next_word(*flag)) {
                if (i + 1 == words.size()) {
                    return fail("flag needs an argument: --{}", name);
                }
                // The next word is taken as it stands, even if it begins with "-". Advancing the
                // index keeps it from being parsed again.
                parsed.add(name, words[++i]);
            } else {
                parsed.add(name, std::nullopt);
            }
            continue;
        }
        const FlagSpec* flag = find_short(flags, word[1]);
        if (flag == nullptr) {
            return fail("unknown shorthand flag: '{}' in {}", word[1], word);
        }
        if (!takes_next_word(*flag)) {
            // Switches cannot be bundled: "-vb" fails and names "b".
            if (word.size() > 2) {
                return fail("unknown shorthand flag: '{}' in {}", word[2], word);
            }
            parsed.add(flag->name, std::nullopt);
        } else if (word.size() > 2) {
            // Both "-bx" and "-b=x" give "x"; the "=" is skipped only directly after the letter.
            parsed.add(flag->name, word.substr(word[2] == '=' ? 3 : 2));
        } else if (i + 1 == words.size()) {
            return fail("flag needs an argument: '{}' in -{}", word[1], word[1]);
        } else {
            parsed.add(flag->name, words[++i]);
        }
    }
    return parsed;
}

}  // namespace zarn::cli
