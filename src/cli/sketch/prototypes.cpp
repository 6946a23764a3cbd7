/*
 * Derives forward declarations for the functions of a merged sketch from ctags rows and splices
 * them into the merged text. split_merged_files builds the MergedFiles map that the other steps
 * look lines up in; parse_ctags_output turns rows into tags, plan_prototypes turns tags into
 * prototypes and an insertion point, and insert_prototypes writes them. Planning looks files up by
 * path, so tags that carry aliases must pass through restore_file_names first. Line numbers in
 * tags are 1-based while the line vectors are 0-based, which explains most of the index offsets
 * below.
 */
#include "cli/sketch/prototypes.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "cli/sketch/line_marker.hpp"

namespace zarn::cli::sketch {
namespace {

constexpr std::string_view k_template = "template";
constexpr std::string_view k_extern_c = "extern \"C\"";
// How far a definition spread over several lines is followed, as in the Arduino CLI.
constexpr int k_max_definition_lines = 10;

// Empty fields are kept: "a\t\tb" gives three fields and an empty text gives one empty field. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (auto tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t')) {
        fields.push_back(text.substr(0, tab));
        text.remove_prefix(tab + 1);
    }
    fields.push_back(text);
    return fields;
}

std::optional<int> parse_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12x" is rejected rather than read as 12. Empty text
    // fails too.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The file a merged sketch's "#line 1" line starts.
std::optional<std::string> merged_file_marker(std::string_view line) {
    constexpr std::string_view prefix = "#line 1 ";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto quoted = read_quoted_name(line.substr(prefix.size()));
    if (!quoted || !quoted->second.empty()) {
        return std::nullopt;
    }
    return quoted->first;
}

// ctags writes '/' and '\' of a pattern escaped.
std::string unescape_pattern(std::string_view pattern) {
    std::string code;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only these two pairs are joined; a backslash before another character stays, so the two
        // characters "\n" inside a string literal of the sketch survive. Stepping over the second
        // character keeps an escaped backslash from pairing up again with what follows it.
        if (pattern[i] == '\\' && i + 1 < pattern.size() &&
            (pattern[i + 1] == '/' || pattern[i + 1] == '\\')) {
            ++i;
        }
        code += pattern[i];
    }
    return code;
}

// Source text and ctags fields space the same declaration differently, so they are compared
// without blanks: "f( int a )" and "f(int a)" both become "f(inta)".
std::string without_blanks(std::string_view text) {
    std::string result;
    std::ranges::copy_if(text, std::back_inserter(result), [](char c) { return c != ' ' && c != '\t'; });
    return result;
}

// A source line without its comments; `in_comment` carries an open block comment to the next line.
std::string strip_comments(std::string_view line, bool& in_comment) {
    std::string kept;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (in_comment) {
            if (line.substr(i).starts_with("*/")) {
                in_comment = false;
                ++i;
            }
        } else if (line.substr(i).starts_with("//")) {
            break;
        } else if (line.substr(i).starts_with("/*")) {
            in_comment = true;
            ++i;
        } else {
            kept += line[i];
        }
    }
    return kept;
}

bool is_identifier_char(char c) {
    return text::is_ascii_alphanumeric(c) || c == '_';
}

// `text` holds `name` as a whole identifier right after `before`.
bool names_after(std::string_view text, std::string_view before, std::string_view name) {
    const std::string needle = std::string(before) + std::string(name);
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        // The character after the match must not continue the identifier, so looking for "tick"
        // does not match in "ticker". The search then goes on, since a later occurrence may still
        // fit.
        if (end == text.size() || !is_identifier_char(text[end])) {
            return true;
        }
    }
    return false;
}

// The identifiers a line takes the address of or names alone in parentheses: "&f", "(f)" in its text
// without blanks.
std::vector<std::string_view> identifiers_taken(std::string_view code, std::string_view spaceless) {
    // The names are views into the two arguments and may repeat.
    std::vector<std::string_view> names;
    const auto after = [&names](std::string_view text, char open, bool closed) {
        for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
            std::size_t end = at + 1;
            while (end < text.size() && is_identifier_char(text[end])) {
                ++end;
            }
            // An empty identifier is dropped, and with `closed` the name must be followed directly
            // by ')': "(tick)" counts, "(tick,2)" does not.
            if (end > at + 1 && (!closed || (end < text.size() && text[end] == ')'))) {
                names.push_back(text.substr(at + 1, end - at - 1));
            }
        }
    };
    // The '&' search runs on the text with its blanks, because "a & b" without them would read as
    // taking the address of b. Parentheses are searched without blanks so that "( tick )" is found
    // as well.
    after(code, '&', false);
    after(spaceless, '(', true);
    return names;
}

// What a tag needs while it is planned.
struct Candidate {
    // Points into the tag vector given to plan_prototypes, which must stay unchanged while
    // candidates exist.
    const CtagsTag* tag = nullptr;
    std::string prototype;  // without modifiers
    std::string modifiers;
    // Starts as the tag's line and becomes the line where the definition starts once
    // definition_line finds it.
    int line = 0;
    // A skipped candidate gets no prototype but stays in the list, as it can still mark the
    // insertion point.
    bool skipped = false;
};

// Null when the file is not part of the sketch. The pointer leads into the map and lasts as long
// as its entry.
const std::vector<std::string>* lines_of(const MergedFiles& files, const std::string& file) {
    const auto found = files.find(file);
    return found == files.end() ? nullptr : &found->second.lines;
}

// A template definition split over lines: the text from the line holding "template" to the tag's line.
std::string template_head(const CtagsTag& tag, const MergedFiles& files) {
    std::string code = tag.code;
    const auto* lines = lines_of(files, tag.file);
    for (int back = 1; lines && back <= k_max_definition_lines && code.find(k_template) == std::string::npos;
         ++back) {
        const int index = tag.line - 1 - back;
        if (index < 0 || index >= static_cast<int>(lines->size())) {
            break;
        }
        // The walk goes upwards, so comment state cannot carry from one line to the next and each
        // line starts outside a comment.
        bool in_comment = false;
        code = strip_comments((*lines)[index], in_comment) + " " + code;
    }
    return code;
}

// Cuts the body off at the first '{', or after the last ')' when the text has no brace, and drops
// what stands before "template". The blank before the brace stays: "template <class T> T twice(T
// v) { return v; }" becomes "template <class T> T twice(T v) ;".
std::string template_prototype(std::string code) {
    const auto brace = code.find('{');
    if (brace != std::string::npos) {
        code.resize(brace);
    } else if (const auto paren = code.rfind(')'); paren != std::string::npos) {
        code.resize(paren + 1);
    }
    const auto start = code.find(k_template);
    return code.substr(start == std::string::npos ? 0 : start) + ";";
}

// Lines inside extern "C" { ... } blocks, or starting with extern "C", of one file (1-based).
std::set<int> c_linkage_lines(const std::vector<std::string>& lines) {
    std::set<int> result;
    // Counts all braces once a block is open, so a function body inside it does not end it. With
    // `extern "C" {`, `void isr() {}` and `}` on three lines, depth goes to 1, then 2 and back to
    // 1, then 0, and all three lines are in the result.
    int depth = 0;
    bool pending = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const bool starts_block = line.find(k_extern_c) != std::string_view::npos;
        if (starts_block || depth > 0) {
            result.insert(static_cast<int>(i) + 1);
        }
        // Here extern "C" stands without its brace, which is awaited on a later line. A ')' or ';'
        // means a single declaration instead; leaving `pending` set after `extern "C" void f();`
        // would take the next function's body for a linkage block.
        if (starts_block && line.find('{') == std::string_view::npos &&
            line.find(';') == std::string_view::npos && line.find(')') == std::string_view::npos) {
            pending = true;
        }
        if (starts_block || pending || depth > 0) {
            for (const char c : line) {
                if (c == '{') {
                    ++depth;
                    pending = false;
                } else if (c == '}' && depth > 0) {
                    --depth;
                }
            }
        }
    }
    return result;
}

Candidate make_candidate(const CtagsTag& tag, const MergedFiles& files,
                         std::map<std::string, std::set<int>>& c_linkage) {
    // Return type "void", name "go" and signature "()" give "void go();". The text always ends in
    // ';', which definition_line relies on.
    Candidate candidate{&tag, tag.return_type + " " + tag.name + tag.signature + ";", "", tag.line, false};
    // For templates the return type field reads like "template T", which is no valid declaration,
    // so the text is taken from the source. Modifiers after the template head are already in that
    // text, hence the early return.
    if (tag.return_type.starts_with(k_template)) {
        candidate.prototype = template_prototype(template_head(tag, files));
        return candidate;
    }
    if (tag.code.find("static ") != std::string::npos) {
        candidate.modifiers = "static";
    }
    if (const auto* lines = lines_of(files, tag.file)) {
        // Each file is scanned for linkage blocks once, when its first non-template tag arrives;
        // later tags of the file reuse the set.
        auto [entry, inserted] = c_linkage.try_emplace(tag.file);
        if (inserted) {
            entry->second = c_linkage_lines(*lines);
        }
        if (entry->second.contains(tag.line)) {
            candidate.modifiers += candidate.modifiers.empty() ? "" : " ";
            candidate.modifiers += k_extern_c;
        }
    }
    return candidate;
}

// ctags names a function on its name's line and shows that line only; the definition may start lines
// earlier ("unsigned long\nf(int a,\n int b)") or end later. Returns the line where the prototype's text
// starts, or nothing when the source does not hold it (a function pointer returned, a macro).
std::optional<int> definition_line(const Candidate& candidate, const MergedFiles& files) {
    const CtagsTag& tag = *candidate.tag;
    const auto* lines = lines_of(files, tag.file);
    std::string prototype = without_blanks(candidate.prototype);
    // Drops the ';', which a definition does not have.
    prototype.pop_back();
    bool in_comment = false;
    std::string code = without_blanks(strip_comments(tag.code, in_comment));
    // As an index, tag.line is the line after the tag's. Lines are added until the parameter list
    // closes: "sum(int a, // first" followed by "int b)" gives "sum(inta,intb)". Here the comment
    // state does carry over, since the walk goes downwards.
    for (int next = tag.line;
         lines && code.find(')') == std::string::npos && next < tag.line + k_max_definition_lines &&
         next < static_cast<int>(lines->size());
         ++next) {
        code += without_blanks(strip_comments((*lines)[next], in_comment));
    }
    // The usual case: return type, name and parameters all start on the tag's line.
    if (code.find(prototype) != std::string::npos) {
        return tag.line;
    }
    // Cuts off the body, which the prototype lacks, so that the rest can be tested as a part of
    // the prototype.
    if (const auto paren = code.find(')'); paren != std::string::npos) {
        code.resize(paren + 1);
    }
    // Text that is no part of the prototype cannot grow into it. For "int (*d())(int)" the
    // prototype is "intd()" while the cut text is "int(*d()", so nothing is returned and the
    // function gets no prototype.
    if (!lines || prototype.find(code) == std::string::npos) {
        return std::nullopt;
    }
    for (int index = tag.line - 2; index >= 0 && index >= tag.line - 1 - k_max_definition_lines &&
                                   index < static_cast<int>(lines->size()) && code.size() < prototype.size();
         --index) {
        bool in_block_comment = false;
        code = without_blanks(strip_comments((*lines)[index], in_block_comment)) + code;
        if (code.find(prototype) != std::string::npos) {
            return index + 1;
        }
    }
    return std::nullopt;
}

bool is_function(const CtagsTag& tag) {
    return tag.kind == "function" && !tag.scoped;
}


// The first function definition, or an earlier line that takes a function's address ("&f", "(f)"), since
// that needs the prototype too.
std::optional<InsertionPoint> find_insertion(const std::vector<CtagsTag>& tags,
                                             const std::vector<Candidate>& candidates,
                                             const MergedFiles& files) {
    std::optional<InsertionPoint> best;
    std::optional<std::size_t> best_position;
    // Keeps the offer that comes first in the merged text. Positions rather than line numbers are
    // compared, because every tab counts its lines from 1. Offers without a position are ignored.
    const auto offer = [&](const std::string& file, int line) {
        const auto position = merged_position(files, file, line);
        if (position && (!best_position || *position < *best_position)) {
            best = InsertionPoint{file, line};
            best_position = position;
        }
    };
    for (const Candidate& candidate : candidates) {
        // Only the first function in tag order is offered. It may be a skipped one, since even a
        // function that is already declared marks where definitions begin.
        if (is_function(*candidate.tag)) {
            offer(candidate.tag->file, candidate.line);
            break;
        }
    }
    // The functions by name: a line names one as an identifier, looked up once per line. A name that is
    // no identifier (an operator's) is looked for in every line.
    std::map<std::string_view, std::vector<const Candidate*>> by_name;
    std::vector<const Candidate*> other_names;
    for (const Candidate& function : candidates) {
        // A skipped function gets no prototype in the plan, so a line that takes its address does
        // not need the block before it.
        if (function.skipped || !is_function(*function.tag)) {
            continue;
        }
        const std::string& name = function.tag->name;
        if (!name.empty() && std::ranges::all_of(name, is_identifier_char)) {
            by_name[name].push_back(&function);
        } else {
            other_names.push_back(&function);
        }
    }
    for (const CtagsTag& user : tags) {
        const std::string spaceless = without_blanks(user.code);
        // A function's own line is no use of it, although "int &f() {" contains "&f".
        const auto named_elsewhere = [&user](const Candidate* function) { return function->tag->line != user.line; };
        bool taken = false;
        for (const std::string_view name : identifiers_taken(user.code, spaceless)) {
            const auto found = by_name.find(name);
            taken = taken || (found != by_name.end() && std::ranges::any_of(found->second, named_elsewhere));
        }
        // These names cannot be cut out of a line as identifiers, so each is searched for as text
        // in each tag's line.
        for (const Candidate* function : other_names) {
            taken = taken || (named_elsewhere(function) &&
                              (names_after(user.code, "&", function->tag->name) ||
                               spaceless.find("(" + function->tag->name + ")") != std::string::npos));
        }
        if (taken) {
            offer(user.file, user.line);
        }
    }
    return best;
}

}  // namespace

std::optional<std::size_t> merged_position(const MergedFiles& files, const std::string& file, int line) {
    const auto found = files.find(file);
    if (found == files.end() || line < 1) {
        return std::nullopt;
    }
    return found->second.first_line + static_cast<std::size_t>(line - 1);
}

std::string normalize_line_ends(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result += '\n';
            // CR LF must become a single line feed; two would add an empty line and shift all
            // later line numbers.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result += text[i];
        }
    }
    return result;
}

MergedFiles split_merged_files(std::string_view merged) {
    MergedFiles files;
    // Points at the file being filled; map entries stay in place when others are added. Null
    // before the first marker, so the lines there belong to no file.
    MergedFile* current = nullptr;
    const auto lines = text::split_lines(merged);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto file = merged_file_marker(lines[i])) {
            // Absolute, as ctags takes a relative name to be relative to its input file.
            const std::string alias = "/sketch_file_" + std::to_string(files.size()) + ".ino";
            // The file's text starts after its marker, hence i + 1. When a path is marked a second
            // time its first entry is kept, and the lines after the repeated marker are dropped
            // until a new file starts.
            auto [entry, inserted] = files.try_emplace(*file, MergedFile{i + 1, {}, alias});
            current = inserted ? &entry->second : nullptr;
        } else if (current) {
            current->lines.emplace_back(lines[i]);
        }
    }
    return files;
}

std::string mark_merged_files(std::string_view merged) {
    std::string marked;
    for (const std::string_view line : text::split_lines(merged)) {
        if (merged_file_marker(line)) {
            // Replaces only the prefix, one line for one line, so line numbers stay as they are.
            // The real path remains in the marker; keep_sketch_lines swaps it for the alias.
            marked.append("# 1 ").append(line.substr(std::string_view("#line 1 ").size()));
        } else {
            marked.append(line);
        }
        marked += '\n';
    }
    return marked;
}

std::string keep_sketch_lines(std::string_view preprocessed, const MergedFiles& files) {
    std::string kept;
    // Switched by each marker and valid until the next one. Lines before the first marker are
    // dropped.
    bool in_sketch = false;
    for (const std::string_view line : text::split_lines(preprocessed)) {
        const auto marker = parse_line_marker(line);
        if (!marker) {
            if (in_sketch) {
                kept.append(line) += '\n';
            }
            continue;
        }
        const auto file = files.find(marker->file);
        in_sketch = file != files.end();
        if (in_sketch) {
            // The flags are appended without a separator, as they bring their own leading blank.
            kept += "# " + std::string(marker->line_number) + " \"" + file->second.alias + "\"" +
                    std::string(marker->flags) + "\n";
        }
    }
    return kept;
}

// Tags whose file is no alias are left alone, so the call does no harm when names are already
// paths.
void restore_file_names(std::vector<CtagsTag>& tags, const MergedFiles& files) {
    for (CtagsTag& tag : tags) {
        const auto file =
            std::ranges::find_if(files, [&](const auto& entry) { return entry.second.alias == tag.file; });
        if (file != files.end()) {
            tag.file = file->first;
        }
    }
}

std::vector<CtagsTag> parse_ctags_output(std::string_view output) {
    std::vector<CtagsTag> tags;
    for (const std::string_view row : text::split_lines(output)) {
        const auto code_start = row.find("\t/^");
        // The last end mark is taken, so one that shows up within the code does not cut the
        // pattern short. Rows without a pattern are no tags and are passed over.
        const auto code_end = row.rfind("/;\"");
        if (code_start == std::string_view::npos || code_end == std::string_view::npos ||
            code_end < code_start) {
            continue;
        }
        const auto head = split_fields(row.substr(0, code_start));
        if (head.size() != 2) {
            continue;
        }
        CtagsTag tag;
        tag.name = head[0];
        tag.file = head[1];
        std::string_view pattern = row.substr(code_start + 3, code_end - code_start - 3);
        if (pattern.ends_with('$')) {
            pattern.remove_suffix(1);
        }
        tag.code = unescape_pattern(pattern);
        // The rest of the row starts with a tab, so the first field is empty and falls out for
        // want of a colon. Splitting at the first colon keeps a value such as "(std::string s)"
        // whole.
        for (const std::string_view field : split_fields(row.substr(code_end + 3))) {
            const auto colon = field.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string_view key = field.substr(0, colon);
            const std::string_view value = field.substr(colon + 1);
            if (key == "kind") {
                tag.kind = value;
            } else if (key == "line") {
                // A number that cannot be read becomes 0, for which merged_position returns
                // nothing.
                tag.line = parse_number(value).value_or(0);
            } else if (key == "signature") {
                tag.signature = value;
            } else if (key == "returntype") {
                tag.return_type = value;
            } else if (key == "class" || key == "struct" || key == "namespace") {
                tag.scoped = true;
            }
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

PrototypePlan plan_prototypes(const std::vector<CtagsTag>& tags, const MergedFiles& files) {
    std::vector<Candidate> candidates;
    std::map<std::string, std::set<int>> c_linkage;
    // Filled completely before any candidate is judged, because a declaration may come after the
    // definition in tag order. The comparison is by exact text, so a declaration with other
    // parameter names does not count; the repeated declaration that results is valid C++.
    std::set<std::string> declared;
    for (const CtagsTag& tag : tags) {
        if ((tag.kind != "function" && tag.kind != "prototype") || tag.scoped || !files.contains(tag.file)) {
            continue;
        }
        candidates.push_back(make_candidate(tag, files, c_linkage));
        if (tag.kind == "prototype") {
            declared.insert(candidates.back().prototype);
        }
    }
    std::set<std::string> seen;
    for (Candidate& candidate : candidates) {
        // Skipped definitions need their line too: the first one marks where the prototypes go.
        const auto line = definition_line(candidate, files);
        candidate.line = line.value_or(candidate.line);
        // Prototype tags are candidates too and drop out here, since their own text is in
        // `declared`. The insert into `seen` comes last, so only definitions that pass the other
        // tests are remembered, and the second of two equal ones is skipped.
        candidate.skipped =
            !line || declared.contains(candidate.prototype) || !seen.insert(candidate.prototype).second;
    }
    PrototypePlan plan;
    // Needs the final `line` and `skipped` of the candidates, so it must follow the loop above.
    plan.insertion = find_insertion(tags, candidates, files);
    for (const Candidate& candidate : candidates) {
        // A prototype repeating the default arguments would clash with the definition.
        if (candidate.skipped || candidate.prototype.find('=') != std::string::npos) {
            continue;
        }
        const std::string text = candidate.modifiers.empty()
                                     ? candidate.prototype
                                     : candidate.modifiers + " " + candidate.prototype;
        plan.prototypes.push_back(Prototype{candidate.tag->file, candidate.line, text});
    }
    return plan;
}

std::string insert_prototypes(const std::string& merged, const PrototypePlan& plan,
                              const MergedFiles& files) {
    if (plan.prototypes.empty() || !plan.insertion) {
        return merged;
    }
    const auto position = merged_position(files, plan.insertion->file, plan.insertion->line);
    const auto lines = text::split_lines(merged);
    // `files` must have been split from this same text, or the position means nothing. A line past
    // the end of the merged text leaves it unchanged.
    if (!position || *position >= lines.size()) {
        return merged;
    }
    std::string block;
    for (const Prototype& prototype : plan.prototypes) {
        block += "#line " + std::to_string(prototype.line) + " " + quote_cpp_string(prototype.file) + "\n";
        block += prototype.text + "\n";
    }
    // Without this directive the compiler would number the rest of the sketch on from the last
    // prototype.
    block +=
        "#line " + std::to_string(plan.insertion->line) + " " + quote_cpp_string(plan.insertion->file) + "\n";
    std::size_t offset = 0;
    for (std::size_t i = 0; i < *position; ++i) {
        // The 1 is the line feed after each line, so the text needs line ends of one character, as
        // normalize_line_ends leaves them.
        offset += lines[i].size() + 1;
    }
    return merged.substr(0, offset) + block + merged.substr(offset);
}

}  // namespace zarn::cli::sketch
