/*
 * Interprets compile database rows and compiler recipes: it splits command text into arguments,
 * finds a row's source and object, and recognises the sketch's generated unit. Both text splitters
 * share one quote-aware scanner and differ in how they treat define values and unclosed quotes.
 * Path comparisons go through the lenient canonical form, so one file spelled in two ways still
 * matches. The dependency probe builds on all of this, turning a row into a command that lists
 * included headers once an argument is shown to name the row's source.
 */
#include "engine/build_services/compile_rows.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

// The order decides nested quotes: white space goes first, then double quotes, then single ones.
// So "'y.o'" loses both pairs, while '"y.o"' loses the single quotes and keeps the double ones.
std::string_view strip_quotes(std::string_view text) {
    return text::trim_byte(text::trim_byte(text::trim_white_space(text), '"'), '\'');
}

// Empty pieces are skipped, so "/b//x" gives "b" and "x". The pieces are views into the given
// text, which must outlive them.
std::vector<std::string_view> slash_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t end = text.find('/');
        if (end != 0) {
            pieces.push_back(text.substr(0, end));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return pieces;
}

// The atomic counter gives each call its own number within the process, even from several threads.
std::uint64_t next_probe_number() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

enum class DefineQuotes { kept, dropped };

struct QuotedWords {
    std::vector<std::string> tokens;
    bool unterminated = false;
};

// Splits at unquoted white space; single and double quotes group and are dropped, except that with
// `kept` a quote opened inside a "-Dname=" token stays with both its characters. No escapes.
QuotedWords split_quoted_words(std::string_view text, DefineQuotes define_quotes) {
    QuotedWords words;
    std::string token;
    char quote = 0;
    bool keep_quote = false;
    for (std::size_t position = 0; position < text.size();) {
        // Stepping by whole characters lets multi-byte white space such as U+2003 separate words;
        // bytes that do not decode are copied into the token unchanged.
        const text::Utf8Step step = text::decode_utf8(text, position);
        const std::string_view character = text.substr(position, step.length);
        position += step.length;
        if (quote != 0) {
            // While a quote is open, just the same character closes it; the other kind and white
            // space are plain text.
            if (character.size() == 1 && character[0] == quote) {
                if (keep_quote) {
                    token += quote;
                }
                quote = 0;
            } else {
                token += character;
            }
        } else if (character == "\"" || character == "'") {
            quote = character[0];
            // Decided when the quote opens, from the token so far: in -DX='y' the token is already
            // "-DX=", so the quotes stay, but in -D"NAME=1" it is "-D", so they go and -DNAME=1
            // results.
            keep_quote = define_quotes == DefineQuotes::kept && token.starts_with("-D") &&
                         token.find('=') != std::string::npos;
            if (keep_quote) {
                token += quote;
            }
        } else if (step.valid && text::is_unicode_white_space(step.code_point)) {
            // Runs of white space add no empty tokens, and neither does a bare pair of quotes.
            if (!token.empty()) {
                words.tokens.push_back(std::move(token));
                token.clear();
            }
        } else {
            token += character;
        }
    }
    // The end of the text closes the last token even inside an open quote; the flag below tells
    // the caller.
    if (!token.empty()) {
        words.tokens.push_back(std::move(token));
    }
    words.unterminated = quote != 0;
    return words;
}

// One pair of equal outer quotes at a time, then \" as a plain quote.
std::string unwrap_split_token(std::string token) {
    // The size check leaves a lone quote character alone, which would otherwise count as its own
    // partner. A token of '' becomes an empty string and remains in the list.
    while (token.size() > 1 && (token.front() == '"' || token.front() == '\'') &&
           token.back() == token.front()) {
        token = token.substr(1, token.size() - 2);
    }
    return text::replace_all(std::move(token), "\\\"", "\"");
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
    // An unclosed quote is not reported here, unlike in the recipe tokenizer.
    QuotedWords words = split_quoted_words(text, DefineQuotes::dropped);
    for (std::string& each : words.tokens) {
        each = unwrap_split_token(std::move(each));
    }
    return std::move(words.tokens);
}

std::vector<std::string> ccdb_entry_arguments(const CompileCommandEntry& entry) {
    if (!entry.arguments.empty()) {
        return entry.arguments;
    }
    if (!text::trim_white_space(entry.command).empty()) {
        return split_command_line(entry.command);
    }
    return {};
}

std::optional<fs::path> find_output_argument(const std::vector<std::string>& arguments,
                                             std::string_view directory) {
    const auto option = std::ranges::find(arguments, "-o");
    // Just the first "-o" is looked at: if it is the last argument there is no output. A joined
    // "-ox.o" is not recognised.
    if (option == arguments.end() || option + 1 == arguments.end()) {
        return std::nullopt;
    }
    const std::string_view value = strip_quotes(*(option + 1));
    if (value.empty()) {
        return std::nullopt;
    }
    const fs::path path{std::string(value)};
    if (path.is_absolute() || text::trim_white_space(directory).empty()) {
        return path;
    }
    return fs::path(directory) / path;
}

std::optional<fs::path> ccdb_entry_output_path(const CompileCommandEntry& entry) {
    return find_output_argument(ccdb_entry_arguments(entry), entry.directory);
}

fs::path resolve_entry_path(const CompileCommandEntry& entry) {
    const fs::path file(std::string(strip_quotes(entry.file)));
    if (file.is_absolute() || text::trim_white_space(entry.directory).empty()) {
        return file;
    }
    return fs::path(entry.directory) / file;
}

bool is_sketch_unit_entry(const CompileCommandEntry& entry) {
    // Lower case and forward slashes let rows with Windows paths or capitals match the same folder
    // names.
    const std::string file =
        text::to_ascii_lowercase(path_text::to_forward_slash_path(std::string_view(entry.file)));
    if (file.empty() || !file.ends_with(".ino.cpp")) {
        return false;
    }
    const std::string joined =
        text::to_ascii_lowercase(path_text::to_forward_slash_path(std::string_view(entry.directory))) + "/" +
        file;
    const std::vector<std::string_view> pieces = slash_pieces(joined);
    if (pieces.size() < 2) {
        return false;
    }
    // The last piece is the file, so the one before it is its folder. At index 0 nothing precedes
    // it that could be "build".
    const std::size_t sketch = pieces.size() - 2;
    if (pieces[sketch] != "sketch" || sketch == 0) {
        return false;
    }
    // The nearest "build" going backwards decides. In b/build/x/sketch/a.ino.cpp, sketch is 3 and
    // build is 1, and 1 + 2 >= 3 holds; with one more folder sketch is 4 and the test fails.
    for (std::size_t index = sketch; index-- > 0;) {
        if (pieces[index] == "build") {
            return index + 2 >= sketch;
        }
    }
    return false;
}

bool is_build_sketch_unit_entry(const CompileCommandEntry& entry, const fs::path& build_folder) {
    const fs::path source = resolve_entry_path(entry);
    const std::string name = source.filename().string();
    if (!text::is_valid_utf8(name) || !text::to_ascii_lowercase(name).ends_with(".ino.cpp")) {
        return false;
    }
    // Both folders are brought to canonical form first, so links or ".." in either spelling do not
    // spoil the comparison.
    return canonicalize_lenient(source.parent_path()) == canonicalize_lenient(build_folder / "sketch");
}

Result<std::vector<std::string>> tokenize_compiler_recipe(std::string_view text) {
    // The length is given because the literal begins with a zero byte and would otherwise be taken
    // as empty.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("compiler recipe contains a control/newline character");
    }
    QuotedWords words = split_quoted_words(text, DefineQuotes::kept);
    if (words.unterminated) {
        return fail("compiler recipe contains an unterminated quote");
    }
    // Reached by blank text and also by text holding just empty quotes, such as '' "".
    if (words.tokens.empty()) {
        return fail("compiler recipe expands to no tokens");
    }
    return std::move(words.tokens);
}

// Quoting is not considered, so an operator inside quotes counts as well.
bool command_needs_shell(std::string_view line) {
    return line.find("&&") != std::string_view::npos || line.find("||") != std::string_view::npos ||
           line.find_first_of("|><") != std::string_view::npos;
}

std::string canonicalize_lenient(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (!error) {
        return path_text::to_forward_slash_path(canonical);
    }
    // With no parent or no last component there is nothing to resolve separately, so a missing
    // "x.o" comes back as it is.
    if (!path.has_parent_path() || !path.has_filename()) {
        return path_text::to_forward_slash_path(path);
    }
    // Covers a file not yet written: if /b links to /data, a missing /b/new.o becomes /data/new.o.
    // The call resets the error, so the next line sees the parent's result alone.
    const fs::path parent = fs::canonical(path.parent_path(), error);
    return path_text::to_forward_slash_path(error ? path : parent / path.filename());
}

std::optional<std::string> resolve_ccdb_path_token(std::string_view token, std::string_view directory) {
    const std::string_view stripped = strip_quotes(token);
    if (stripped.empty() || stripped.starts_with('@') || stripped.starts_with('-')) {
        return std::nullopt;
    }
    fs::path path{std::string(stripped)};
    // Joined before resolving, since a relative path would otherwise be looked up from this
    // process's own working directory.
    if (path.is_relative() && !text::trim_white_space(directory).empty()) {
        path = fs::path(directory) / path;
    }
    return canonicalize_lenient(path);
}

Result<std::vector<std::string>> check_dependency_probe_command(const CompileCommandEntry& entry,
                                                                const fs::path& depfile,
                                                                const fs::path& target) {
    std::vector<std::string> arguments = entry.arguments;
    if (arguments.empty()) {
        // This applies to the text form alone; an argument vector is already split and has no
        // shell syntax to interpret.
        if (text::trim_white_space(entry.command).empty() || command_needs_shell(entry.command)) {
            return fail("dependency probe requires a directly executable compiler command: {}", entry.file);
        }
        arguments = ZARN_TRY(tokenize_compiler_recipe(entry.command));
    }
    if (arguments.size() <= 1) {
        return fail("dependency probe compiler command is incomplete: {}", entry.file);
    }
    const std::string source = canonicalize_lenient(resolve_entry_path(entry));
    std::vector<std::string> kept{arguments.front()};
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-c" || argument == "-E" || argument == "-M" || argument == "-MM" ||
            argument == "-MD" || argument == "-MP" || argument == "-MMD") {
            continue;
        }
        // These take their value from the next argument, so both are skipped. Without a value the
        // row is refused, as it is malformed.
        if (argument == "-o" || argument == "-MF" || argument == "-MT" || argument == "-MQ" ||
            argument == "-MJ") {
            if (index + 1 == arguments.size()) {
                return fail("dependency probe found an incomplete {} option in {}", argument, entry.file);
            }
            ++index;
            continue;
        }
        // The joined form, such as -MFold.d, is a single argument, so nothing after it is skipped.
        if (argument.size() > 3 && (argument.starts_with("-MF") || argument.starts_with("-MT") ||
                                    argument.starts_with("-MQ") || argument.starts_with("-MJ"))) {
            continue;
        }
        kept.push_back(argument);
    }
    // Starts after the compiler itself. Options and response files resolve to no path and so
    // cannot equal the source.
    for (std::size_t index = 1; index < kept.size(); ++index) {
        if (resolve_ccdb_path_token(kept[index], entry.directory) == source) {
            // "-M" makes the compiler stop after preprocessing and print a make rule; "-MF" names
            // the file for it and "-MT" the rule's target.
            kept.insert(kept.end(), {"-M", "-MF", path_text::path_to_text(depfile), "-MT",
                                     path_text::path_to_text(target)});
            return kept;
        }
    }
    return fail("dependency probe could not prove the compiler source argument: {}", source);
}

Result<fs::path> dependency_probe_temp_path(const fs::path& target) {
    if (!target.has_parent_path()) {
        return fail("dependency probe target has no parent directory");
    }
    const std::string name = target.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        return fail("dependency probe target has an invalid file name");
    }
    // The process id separates processes and the counter separates calls within one. The name is
    // only composed; no file is created.
    return target.parent_path() /
           fmt::format(".{}.zarn-dependency-probe-{}-{}.tmp", name, ::getpid(), next_probe_number());
}

std::vector<std::size_t> output_option_positions(const std::vector<std::string>& arguments) {
    std::vector<std::size_t> positions;
    // Adding to the index, not subtracting from the size, keeps an empty list from wrapping
    // around.
    for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == "-o") {
            positions.push_back(index);
        }
    }
    return positions;
}

bool keep_c_compatible_flag(std::string_view flag) {
    // The standard options match by prefix to cover each language version; the flags below match
    // exactly, so "-fno-rtti-data" is kept.
    if ((flag.size() >= 8 && flag.starts_with("-std=c++")) ||
        (flag.size() >= 10 && flag.starts_with("-std=gnu++"))) {
        return false;
    }
    return flag != "-fno-rtti" && flag != "-fpermissive" && flag != "-fno-exceptions" &&
           flag != "-felide-constructors";
}

}  // namespace zarn::engine::build_services
