/*
 * Decides whether a sketch's text can be compiled directly as C++ with no generated prototypes,
 * and builds the unit to compile when it can. The mode selection first settles how the Arduino
 * header gets in, then passes the matching text to the analysis. The analysis lexes it into tokens
 * and runs a chain of checks over them, stopping at the first refusal. Nothing here parses C++ in
 * full: a form the checks can't classify is refused rather than guessed at. The sketch itself is
 * never rewritten, since altered copies serve only the analysis and the unit holds the original
 * text behind a short prefix.
 */
#include "engine/native_relink/avr/sketch_translation.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/source_markers.hpp"

namespace zarn::engine::native_relink::avr {

using Code = NativeRelinkGateCode;
using documents::NativeRelinkIncludeManifest;

namespace {

// select_core_only_mode spells out this same text as a mode name, so a change here does not reach
// it there.
constexpr std::string_view k_analyzer_id = "direct-cpp-no-auto-prototypes-v1";
// The trailing newline matters: whatever follows must start on its own line, or a directive there
// would not be recognised as one.
constexpr std::string_view k_arduino_include = "#include <Arduino.h>\n";

enum class TokenKind { identifier, number, punctuation };

// The text is a view into the lexed source, so tokens must not outlive it. The offset is a byte
// position in that source; it appears in messages and also decides whether a call comes before a
// definition.
struct Token {
    std::string_view text;
    std::size_t offset = 0;
    TokenKind kind = TokenKind::punctuation;
};

// Literals, comments and directives leave no token, so later checks see their neighbours as
// adjacent: `extern "C" {` arrives as `extern` and `{`.
struct Lexed {
    std::vector<Token> tokens;
    int arduino_includes = 0;
};

// Vertical tab is not in the set, so outside literals and comments it is refused as an unsupported
// byte.
bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The dollar sign counts as a letter because GCC accepts it in identifiers.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether only white space precedes `position` on its line.
bool at_line_start(std::string_view text, std::size_t position) {
    // The newline test must come before the white space test, since a newline is white space too
    // and would otherwise be stepped over into the previous line.
    for (std::size_t i = position; i > 0; --i) {
        if (text[i - 1] == '\n') {
            return true;
        }
        if (!is_space(text[i - 1])) {
            return false;
        }
    }
    return true;
}

// Expects `start` on the opening quote and returns the offset just past the closing one. For
// `"a\"b"` at byte 0, the backslash at 2 makes the loop skip the quote at 3, the quote at 5
// closes, and the result is 6.
GateResult<std::size_t> skip_literal(std::string_view text, std::size_t start) {
    const char quote = text[start];
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped byte whatever it is, so an escaped newline continues the
            // literal instead of ending in the refusal below.
            ++i;
        } else if (text[i] == quote) {
            return i + 1;
        } else if (text[i] == '\n') {
            return refuse(Code::TranslationMalformed, fmt::format("newline in literal at byte {}", start));
        }
    }
    return refuse(Code::TranslationMalformed, fmt::format("unterminated literal at byte {}", start));
}

// The caller has already seen the two opening bytes, so reading `start + 1` stays in range.
GateResult<std::size_t> skip_comment(std::string_view text, std::size_t start) {
    if (text[start + 1] == '*') {
        const std::size_t end = text.find("*/", start + 2);
        if (end == std::string_view::npos) {
            return refuse(Code::TranslationMalformed,
                          fmt::format("unterminated block comment at byte {}", start));
        }
        return end + 2;
    }
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    // A backslash right before the newline would make the next line part of the comment, and the
    // lexer would then read commented text as code.
    if (end > start && text[end - 1] == '\\' && feed != std::string_view::npos) {
        return refuse(Code::TranslationUnsupported, "continued line comments are not supported");
    }
    // Stops on the newline, not after it, and leaves it to the lexer as white space.
    return end;
}

// Tried before the single bytes. The later checks rely on this: `==` must not look like an
// assignment `=`, and `::` must arrive as one token to be found.
constexpr std::array<std::string_view, 20> k_two_byte = {
    "::", "->", "++", "--", "==", "!=", "<=", ">=", "&&", "||",
    "+=", "-=", "*=", "/=", "%=", "<<", ">>", "&=", "|=", "^="};
constexpr std::string_view k_one_byte = "{}()[];,:.?~!+-*/%&|^=<>";

// The order of the branches matters, as several could match the same byte. Bytes that no branch
// takes are refused, so non-ASCII text passes only inside literals and comments: a leading UTF-8
// byte order mark fails as 0xef at 0.
GateResult<Lexed> lex(std::string_view text) {
    Lexed lexed;
    // Set by literals as well as tokens, but not by comments, so a comment may stand above the
    // Arduino.h include while any code may not.
    bool seen_tokens = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_space(c)) {
            ++i;
        } else if (c == '"' || c == '\'') {
            i = ZARN_TRY(skip_literal(text, i));
            seen_tokens = true;
        } else if (c == '#' && at_line_start(text, i)) {
            const std::size_t feed = text.find('\n', i);
            const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
            // The directive is compared as a whole line, so even a trailing comment after the
            // include makes it unsupported.
            const std::string_view directive = text::trim_white_space(text.substr(i, end - i));
            if (directive == "#include <Arduino.h>" || directive == "#include \"Arduino.h\"") {
                if (seen_tokens) {
                    return refuse(Code::TranslationUnsupported, "Arduino.h include appears after C++ tokens");
                }
                ++lexed.arduino_includes;
            } else {
                return refuse(Code::TranslationUnsupported,
                              fmt::format("unsupported preprocessing directive: {}", directive));
            }
            i = end;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
            // Must come before the punctuation branches, which would otherwise take the slash as
            // division.
            i = ZARN_TRY(skip_comment(text, i));
        } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"') {
            // Must come before the identifier branch, which would take the R as a name and leave
            // the rest to skip_literal, whose rules for quotes and backslashes do not hold in a
            // raw string.
            return refuse(Code::TranslationUnsupported,
                          "raw string literals are not supported by the Phase 1 lexer");
        } else if (is_letter(c)) {
            std::size_t end = i + 1;
            while (end < text.size() && (is_letter(text[end]) || is_digit(text[end]))) {
                ++end;
            }
            lexed.tokens.push_back({text.substr(i, end - i), i, TokenKind::identifier});
            i = end;
            seen_tokens = true;
        } else if (is_digit(c)) {
            // Taking the apostrophe in keeps a digit separator, as in `1'000`, from opening a
            // character literal. An exponent sign splits the number, so `1e-3` gives three tokens,
            // which is harmless because no check reads a number's value.
            std::size_t end = i + 1;
            while (end < text.size() &&
                   (is_letter(text[end]) || is_digit(text[end]) || text[end] == '\'' || text[end] == '.')) {
                ++end;
            }
            lexed.tokens.push_back({text.substr(i, end - i), i, TokenKind::number});
            i = end;
            seen_tokens = true;
        } else if (i + 1 < text.size() &&
                   std::ranges::find(k_two_byte, text.substr(i, 2)) != k_two_byte.end()) {
            lexed.tokens.push_back({text.substr(i, 2), i, TokenKind::punctuation});
            i += 2;
            seen_tokens = true;
        } else if (k_one_byte.find(c) != std::string_view::npos) {
            lexed.tokens.push_back({text.substr(i, 1), i, TokenKind::punctuation});
            ++i;
            seen_tokens = true;
        } else {
            return refuse(Code::TranslationUnsupported, fmt::format("unsupported source byte 0x{:02x} at {}",
                                                                    static_cast<unsigned char>(c), i));
        }
    }
    return lexed;
}

// Compares whole identifiers, so `classroom` passes while `enum class` does not. `struct` is
// absent from the list because top_level_functions admits its data-only form.
GateResult<void> reject_forbidden_words(const std::vector<Token>& tokens) {
    static constexpr std::array<std::string_view, 10> k_forbidden = {
        "class",    "union",    "concept",  "template",  "operator",
        "requires", "co_await", "co_yield", "namespace", "co_return"};
    for (const Token& token : tokens) {
        if (token.kind == TokenKind::identifier &&
            std::ranges::find(k_forbidden, token.text) != k_forbidden.end()) {
            return refuse(Code::TranslationUnsupported,
                          fmt::format("unsupported C++ construct '{}' at byte {}", token.text, token.offset));
        }
    }
    return {};
}

// Recognises a lambda by shape: a matched bracket pair, an optional parenthesised list, then an
// opening brace. `[&](int x) {` is refused, while `int a[] = {1}` passes because `=` follows the
// bracket.
GateResult<void> reject_lambdas(const std::vector<Token>& tokens) {
    for (std::size_t open = 0; open < tokens.size(); ++open) {
        if (tokens[open].text != "[") {
            continue;
        }
        std::size_t close = open + 1;
        // An empty pair needs no search. Otherwise the depth starts at 1 for the bracket already
        // open, so in `a[b[0]]` the outer one is matched with the last `]`.
        if (close < tokens.size() && tokens[close].text != "]") {
            int depth = 1;
            for (; close < tokens.size(); ++close) {
                depth += tokens[close].text == "[" ? 1 : tokens[close].text == "]" ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
        }
        if (close >= tokens.size()) {
            return refuse(Code::TranslationMalformed,
                          fmt::format("unmatched '[' at byte {}", tokens[open].offset));
        }
        std::size_t next = close + 1;
        if (next < tokens.size() && tokens[next].text == "(") {
            int depth = 0;
            for (; next < tokens.size(); ++next) {
                depth += tokens[next].text == "(" ? 1 : tokens[next].text == ")" ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            // Moves past the closing parenthesis. If none was found, this goes beyond the end,
            // which is why the next test checks the range first.
            ++next;
        }
        if (next < tokens.size() && tokens[next].text == "{") {
            return refuse(Code::TranslationUnsupported,
                          fmt::format("lambda expression rejected at byte {}", tokens[open].offset));
        }
    }
    return {};
}

// What an open brace means. The first three describe a brace at file level; `nested` is any brace
// opened inside another, including a struct local to a function.
enum class Brace { function_body, data_struct, initializer, nested };

// The range is half open: the token at `to` is not looked at.
bool any_token_between(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                       std::initializer_list<std::string_view> words) {
    for (std::size_t i = from; i < to; ++i) {
        if (std::ranges::find(words, tokens[i].text) != words.end()) {
            return true;
        }
    }
    return false;
}

// The name and offset of the function whose body opens at `brace`, after the ")" before it.
GateResult<const Token*> function_name(const std::vector<Token>& tokens, std::size_t brace) {
    // Walks backwards from the ")" just before the brace, which brings the depth to 1 at once. For
    // `void setup ( ) {` the brace is token 4, the walk stops at token 2, and the name is token 1.
    int depth = 0;
    std::size_t open = brace - 1;
    for (;; --open) {
        depth += tokens[open].text == ")" ? 1 : tokens[open].text == "(" ? -1 : 0;
        if (depth == 0) {
            break;
        }
        // The index is unsigned, so zero has to be caught before the loop decrements it.
        if (open == 0) {
            return refuse(Code::TranslationMalformed,
                          fmt::format("cannot match function '(' before byte {}", tokens[brace].offset));
        }
    }
    if (open == 0) {
        return refuse(Code::TranslationUnsupported, "function definition has no name token");
    }
    // A keyword such as `if` also stands before a parenthesis, and without the list a stray
    // top-level block would be recorded as a function of that name.
    const Token& name = tokens[open - 1];
    static constexpr std::array<std::string_view, 5> k_statements = {"if", "for", "while", "catch", "switch"};
    if (name.kind != TokenKind::identifier ||
        std::ranges::find(k_statements, name.text) != k_statements.end()) {
        return refuse(Code::TranslationUnsupported,
                      fmt::format("unsupported top-level block at byte {}", tokens[brace].offset));
    }
    return &name;
}

// Top-level function definitions by name, with the offset of each name token.
GateResult<std::map<std::string, std::size_t>> top_level_functions(const std::vector<Token>& tokens) {
    std::map<std::string, std::size_t> functions;
    std::vector<Brace> stack;
    int depth = 0;
    std::size_t statement = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view text = tokens[i].text;
        if (text == "(") {
            // The outermost brace decides. Refusing parentheses here keeps member functions out of
            // structs, where their bodies would escape the function map.
            if (!stack.empty() && stack.front() == Brace::data_struct) {
                return refuse(Code::TranslationUnsupported,
                              "methods/function pointers inside structs are not supported");
            }
            ++depth;
        } else if (text == ")") {
            if (depth == 0) {
                return refuse(Code::TranslationMalformed,
                              fmt::format("unmatched ')' at byte {}", tokens[i].offset));
            }
            --depth;
        } else if (text == ";") {
            // Semicolons inside bodies or parentheses do not end a top-level declaration.
            if (depth == 0 && stack.empty()) {
                statement = i + 1;
            }
        } else if (text == "{" && !stack.empty()) {
            if (stack.back() == Brace::data_struct) {
                return refuse(Code::TranslationUnsupported,
                              "nested brace inside a data-only struct is not supported");
            }
            stack.push_back(Brace::nested);
        } else if (text == "{" && i > 0 && tokens[i - 1].text == ")") {
            const Token* name = ZARN_TRY(function_name(tokens, i));
            // Refuses qualified names and arrays in the declarator, and default arguments too:
            // `void f(int a = 1) {` contains `=`.
            if (any_token_between(tokens, statement, i, {"::", "=", "[", "]"})) {
                return refuse(Code::TranslationUnsupported,
                              fmt::format("complex function declarator rejected for {}", name->text));
            }
            // The map holds one offset per name, so a second definition, even a valid overload,
            // would leave the call order check without a clear position to compare with.
            if (!functions.emplace(std::string(name->text), name->offset).second) {
                return refuse(Code::AutomaticPrototypeRequired,
                              fmt::format("overloaded/duplicate function '{}' rejected", name->text));
            }
            stack.push_back(Brace::function_body);
        } else if (text == "{") {
            // The struct test goes first, so `struct P p = {1, 2}` is a data struct and may hold
            // no inner brace, while `int t[2][2] = {{1, 2}, {3, 4}}` is an initializer and may.
            // `enum Mode { A, B }` matches neither and is refused.
            if (any_token_between(tokens, statement, i, {"struct"})) {
                stack.push_back(Brace::data_struct);
            } else if (any_token_between(tokens, statement, i, {"="})) {
                stack.push_back(Brace::initializer);
            } else {
                return refuse(Code::TranslationUnsupported,
                              fmt::format("unclassified top-level brace at byte {}", tokens[i].offset));
            }
        } else if (text == "}") {
            if (stack.empty()) {
                return refuse(Code::TranslationMalformed,
                              fmt::format("unmatched '}}' at byte {}", tokens[i].offset));
            }
            stack.pop_back();
            if (stack.empty()) {
                statement = i + 1;
            }
        }
    }
    if (depth != 0 || !stack.empty()) {
        return refuse(Code::TranslationMalformed, "source has unbalanced braces or parentheses");
    }
    return functions;
}

// Without generated prototypes, a function must be defined before its first use. Any name followed
// by "(" counts as a use, so a handwritten prototype ahead of its definition is refused too.
GateResult<void> reject_calls_before_definitions(const std::vector<Token>& tokens,
                                                 const std::map<std::string, std::size_t>& functions) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.kind != TokenKind::identifier || tokens[i + 1].text != "(") {
            continue;
        }
        const auto defined = functions.find(std::string(token.text));
        // Skips names the sketch does not define, such as `digitalWrite`, and the definition's own
        // name token. `setup` and `loop` are exempt because Arduino.h declares them.
        if (defined == functions.end() || defined->second == token.offset || token.text == "setup" ||
            token.text == "loop") {
            continue;
        }
        if (token.offset < defined->second) {
            return refuse(Code::AutomaticPrototypeRequired,
                          fmt::format("call to '{}' at byte {} precedes its definition at byte {}",
                                      token.text, token.offset, defined->second));
        }
    }
    return {};
}

// The vector comparison demands exactly one entry, in lower case.
bool is_core_only_manifest(const NativeRelinkIncludeManifest& includes) {
    return includes.headers == std::vector<std::string>{"arduino.h"} && includes.synthesis_safe;
}

// Gives manifest names the form that parse_literal_include_line returns: `Wire\Wire.h` becomes
// `wire/wire.h`.
std::string header_key(std::string_view header) {
    return text::to_ascii_lowercase(text::replace_all(std::string(header), "\\", "/"));
}

// A sketch with its own Arduino.h include is analysed unchanged and gets no header. One with no
// directive gets the header prepended, provided the manifest lists only that header.
GateResult<SketchTranslationMode> select_core_only_mode(std::string_view sketch,
                                                        const NativeRelinkIncludeManifest& includes) {
    std::vector<std::string_view> directives;
    for (std::string_view line : text::split_all(sketch, '\n')) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Works by line, not by token, so a line starting with `#` inside a block comment counts
        // as a directive as well.
        if (text::trim_white_space(line).starts_with('#')) {
            directives.push_back(line);
        }
    }
    if (!directives.empty()) {
        if (directives.size() != 1 || parse_literal_include_line(directives.front()) != "arduino.h") {
            return refuse(Code::TranslationUnsupported,
                          "core-only source preprocessing is not the exact Arduino.h literal include");
        }
        ZARN_TRY(analyze_sketch_translation(sketch));
        return SketchTranslationMode{"direct-cpp-no-auto-prototypes-v1", false};
    }
    if (!is_core_only_manifest(includes)) {
        return refuse(Code::TranslationUnsupported,
                      "implicit Arduino header requires the exact synthesis-safe core include manifest");
    }
    // Analyses the text with the header in front, because the analysis demands exactly one
    // Arduino.h include. Byte offsets in a refusal therefore include the 21 bytes of that line.
    ZARN_TRY(analyze_sketch_translation(std::string(k_arduino_include) + std::string(sketch)));
    return SketchTranslationMode{"direct-cpp-implicit-arduino-header-v1", true};
}

GateResult<SketchTranslationMode> select_library_mode(std::string_view sketch,
                                                      const NativeRelinkIncludeManifest& includes) {
    // Has to precede the `synthesis_safe` test: check_mstimer2_scaffold accepts this scaffold only
    // with that flag unset, so testing the flag first could refuse it.
    if (const std::optional<std::string> surrogate = ZARN_TRY(extract_mstimer2_scaffold(sketch))) {
        if (includes.headers != std::vector<std::string>{"mstimer2.h"}) {
            return refuse(Code::TranslationUnsupported,
                          "Zarn MsTimer2 scaffold requires the exact MsTimer2.h include manifest");
        }
        ZARN_TRY(analyze_sketch_translation(*surrogate));
        return SketchTranslationMode{"direct-cpp-zarn-mstimer2-avr-scaffold-v1", true};
    }
    if (!includes.synthesis_safe) {
        return refuse(
            Code::TranslationUnsupported,
            "library source contains conditional or non-literal preprocessing outside the audited Zarn "
            "scaffold");
    }
    std::set<std::string> admitted;
    for (const std::string& header : includes.headers) {
        admitted.insert(header_key(header));
    }
    std::set<std::string> seen;
    // The analysed copy starts with the one include the lexer accepts. Each admitted include,
    // Arduino.h among them, becomes an empty line below, so the count stays at one. Other
    // directives are copied and refused by the lexer.
    std::string analyzed(k_arduino_include);
    for (std::size_t start = 0; start < sketch.size();) {
        const std::size_t feed = sketch.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? sketch.size() : feed + 1;
        const std::string_view piece = sketch.substr(start, end - start);
        // Advances before the `continue` below, without which the loop would never leave a line
        // that is not an include.
        start = end;
        const std::optional<std::string> key = parse_literal_include_line(piece);
        if (!key) {
            analyzed += piece;
            continue;
        }
        if (!admitted.contains(*key)) {
            return refuse(Code::TranslationUnsupported,
                          fmt::format("literal include is outside the admitted library graph: {}", *key));
        }
        seen.insert(*key);
        analyzed += "\n";
    }
    // Names outside the manifest were refused above, so a difference here means the manifest lists
    // a header the sketch does not include. Repeated includes are harmless, since both sides are
    // sets.
    if (seen != admitted) {
        return refuse(Code::TranslationUnsupported,
                      "source literal includes differ from the admitted include manifest");
    }
    ZARN_TRY(analyze_sketch_translation(analyzed));
    return SketchTranslationMode{"direct-cpp-explicit-library-includes-v1", true};
}

// Makes a path fit for the quoted name in a `#line` directive: `C:\a` becomes `C:\\a`. Expects
// valid UTF-8, because the second byte of a C1 control is tested only against its upper bound.
std::string escape_line_path(std::string_view path) {
    std::string escaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        // U+0080-U+009F are the two bytes C2 80 to C2 9F.
        const bool c1_control =
            byte == 0xc2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9f;
        if (path[i] == '"' || path[i] == '\\') {
            escaped += '\\';
            escaped += path[i];
        } else if (byte < 0x20 || byte == 0x7f) {
            // Always three octal digits, the most such an escape can take, so a digit that follows
            // in the path is not drawn into it: byte 1 and then `7` gives `\0017`.
            escaped += fmt::format("\\{:03o}", byte);
        } else if (c1_control) {
            // Writes both bytes and advances past the second, so U+0085 becomes `\302\205` and its
            // tail is not handled again.
            escaped += fmt::format("\\{:03o}\\{:03o}", byte, static_cast<unsigned char>(path[++i]));
        } else {
            escaped += path[i];
        }
    }
    return escaped;
}

}  // namespace

// The checks on words and lambdas run before the function scan, which classifies braces only by
// the few shapes it knows. Offsets in refusals refer to `text` as passed, including any header put
// in front.
GateResult<SketchTranslationAnalysis> analyze_sketch_translation(std::string_view text) {
    const Lexed lexed = ZARN_TRY(lex(text));
    if (lexed.arduino_includes != 1) {
        return refuse(Code::TranslationUnsupported, "Phase 1 requires exactly one literal Arduino.h include");
    }
    if (lexed.tokens.empty()) {
        return refuse(Code::TranslationMalformed, "source has no C++ tokens");
    }
    ZARN_TRY(reject_forbidden_words(lexed.tokens));
    ZARN_TRY(reject_lambdas(lexed.tokens));
    const std::map<std::string, std::size_t> functions = ZARN_TRY(top_level_functions(lexed.tokens));
    for (std::string_view required : {"setup", "loop"}) {
        if (!functions.contains(std::string(required))) {
            return refuse(Code::TranslationUnsupported,
                          fmt::format("required Arduino function '{}' is not defined", required));
        }
    }
    ZARN_TRY(reject_calls_before_definitions(lexed.tokens, functions));
    // The hash also covers the text as passed. The names come out of a sorted map, so their order
    // is alphabetical and not that of the source: `blink`, `loop`, `setup`.
    SketchTranslationAnalysis analysis{hash::sha256_hex(text), {}, std::string(k_analyzer_id)};
    for (const auto& [name, offset] : functions) {
        analysis.defined_functions.push_back(name);
    }
    return analysis;
}

GateResult<void> check_mstimer2_scaffold(std::string_view sketch,
                                         const documents::NativeRelinkIncludeManifest& includes) {
    // The manifest must be marked as not `synthesis_safe`, since this check is for the conditional
    // include form alone.
    if (includes.synthesis_safe || includes.headers != std::vector<std::string>{"mstimer2.h"}) {
        return refuse(Code::TranslationUnsupported,
                      "audited Zarn MsTimer2 graph requires the exact conditional MsTimer2.h manifest");
    }
    const std::optional<std::string> surrogate = ZARN_TRY(extract_mstimer2_scaffold(sketch));
    if (!surrogate) {
        return refuse(Code::TranslationUnsupported,
                      "conditional include graph is not the audited Zarn MsTimer2 scaffold");
    }
    constexpr std::string_view k_prefix = "#include <Arduino.h>\n";
    if (!surrogate->starts_with(k_prefix)) {
        return refuse(Code::TranslationMalformed, "audited Zarn MsTimer2 surrogate prefix is invalid");
    }
    // The one permitted directive is the prefix just cut off, so no remaining line may begin with
    // another. `%:` is the digraph spelling of `#`.
    for (std::string_view line :
         text::split_all(std::string_view(*surrogate).substr(k_prefix.size()), '\n')) {
        while (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = text::trim_white_space(line);
        if (line.starts_with('#') || line.starts_with("%:")) {
            return refuse(Code::TranslationUnsupported,
                          "audited Zarn MsTimer2 source has an additional preprocessing directive");
        }
    }
    ZARN_TRY(analyze_sketch_translation(*surrogate));
    return {};
}

// Both branches run the analysis on the text in the form they choose, so a returned mode means
// that the sketch has passed it.
GateResult<SketchTranslationMode> select_sketch_translation_mode(std::string_view sketch,
                                                                 const NativeRelinkIncludeManifest& includes,
                                                                 bool library_mode) {
    return library_mode ? select_library_mode(sketch, includes) : select_core_only_mode(sketch, includes);
}

GateResult<std::string> build_sketch_translation_unit(std::string_view sketch,
                                                      const std::filesystem::path& canonical_root_sketch,
                                                      const NativeRelinkIncludeManifest& includes,
                                                      bool library_mode) {
    const SketchTranslationMode mode =
        ZARN_TRY(select_sketch_translation_mode(sketch, includes, library_mode));
    const std::string path = canonical_root_sketch.string();
    // Checked before escaping, which relies on well-formed sequences.
    if (!text::is_valid_utf8(path)) {
        return refuse(Code::TranslationUnsupported, "canonical root sketch path is not UTF-8");
    }
    return fmt::format("{}#line 1 \"{}\"\n{}", mode.prepend_arduino_header ? k_arduino_include : "",
                       escape_line_path(path), sketch);
}

}  // namespace zarn::engine::native_relink::avr
