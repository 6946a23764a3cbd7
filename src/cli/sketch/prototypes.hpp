#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The steps of prototype generation, each a pure function of text, so they are testable without ctags.
namespace zarn::cli::sketch {

// The text in double quotes with backslashes and quotes escaped, as #line directives name files.
std::string quote_cpp_string(std::string_view text);

// Line feeds for CR LF and lone CR line ends.
std::string normalize_line_ends(std::string_view text);

// The .ino files of a merged sketch: each file's lines, and the index of the merged line where they start.
struct MergedFile {
    std::size_t first_line = 0;
    std::vector<std::string> lines;
    std::string
        alias;  // its name for ctags, which cannot read escaped quotes and backslashes in line markers
};
using MergedFiles = std::map<std::string, MergedFile>;
MergedFiles split_merged_files(std::string_view merged);

// The merged sketch (its line ends normalised) with each file's "#line 1" as the preprocessor marks it ("# 1"):
// what ctags reads when the preprocessor has not run. ctags finds the same functions in it as in the
// preprocessor's output, unless macros or conditions shape them.
std::string mark_merged_files(std::string_view merged);

// The preprocessor output without the lines that come from files other than `files` (the headers the sketch
// includes); line markers of the kept parts stay, naming each file by its alias, so ctags can tell the files.
std::string keep_sketch_lines(std::string_view preprocessed, const MergedFiles& files);

// One line of arduino-ctags' output (--fields=KSTtzns --line-directives).
struct CtagsTag {
    std::string name;
    std::string file;
    std::string code;  // the first line of the definition
    std::string kind;
    int line = 0;
    std::string signature;
    std::string return_type;
    bool scoped = false;  // a member of a class, struct or namespace
};
std::vector<CtagsTag> parse_ctags_output(std::string_view output);

// Tags that name a file by its alias name it by its path again.
void restore_file_names(std::vector<CtagsTag>& tags, const MergedFiles& files);

struct Prototype {
    std::string file;
    int line = 0;
    std::string text;  // "static void f(int a);"
};

// Where a file's line (1-based) is in the merged text (0-based), to compare places in different tabs.
std::optional<std::size_t> merged_position(const MergedFiles& files, const std::string& file, int line);

// Where the prototypes go: before this line of this file.
struct InsertionPoint {
    std::string file;
    int line = 0;
};

struct PrototypePlan {
    std::vector<Prototype> prototypes;
    std::optional<InsertionPoint> insertion;
};

// The prototypes the sketch needs, in definition order, and where they go. Skipped: functions that are
// members, already declared, defined twice, have default arguments, or whose ctags signature does not match
// their source text (function pointers returned, macros).
PrototypePlan plan_prototypes(const std::vector<CtagsTag>& tags, const MergedFiles& files);

// `merged` with the planned prototypes before the insertion line, each after a #line naming its definition,
// then a #line back to the insertion line. Unchanged without prototypes or insertion point.
std::string insert_prototypes(const std::string& merged, const PrototypePlan& plan, const MergedFiles& files);

}  // namespace zarn::cli::sketch
