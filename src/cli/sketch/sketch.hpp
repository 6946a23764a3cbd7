#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "cli/sketch/body_edit.hpp"
#include "cli/sketch/prototypes.hpp"

namespace zarn::cli::sketch {

struct Sketch {
    std::filesystem::path folder;     // absolute
    std::string name;                 // folder name == main file stem
    std::filesystem::path main_file;  // <folder>/<name>.ino (or .pde)
    // The other .ino/.pde files of the folder, by name, and their contents in the same order.
    std::vector<std::filesystem::path> other_ino_files;
    std::vector<std::string> other_ino_sources;
    std::string main_source;
    // C, C++ and assembler sources and headers compiled with the sketch: in the folder and below src/.
    std::vector<std::filesystem::path> source_files;
    // Such files anywhere in the sketch, copied to the build (a tab may include "sub/x.h").
    std::vector<std::filesystem::path> additional_files;
};

// A sketch folder, or any file in it (as the Arduino CLI takes the file's folder). Errors are complete
// texts, e.g. "Can't open sketch: main file missing from sketch: /x/Blink/Blink.ino".
Result<Sketch> load_sketch(const std::filesystem::path& path);

// The warning for a sketch with .pde files, naming each of them; none when it has none.
std::optional<std::string> pde_deprecation_warning(const Sketch& sketch);

// The sketch's .ino files as one translation unit: "#include <Arduino.h>" unless the main file includes it
// itself, then the main file and each other .ino file after a "#line 1" naming it.
std::string merge_sketch(const Sketch& sketch);

// Inserts prototypes for the functions defined in the merged .ino files into `merged`, before the first
// function definition (or an earlier line taking a function's address), each after a #line naming its
// definition and followed by a #line back to the insertion line. Functions declared already, defined twice,
// with default arguments, or members get none. `preprocessed` is `merged` after the platform's
// preprocessor recipe (with line markers); its lines from the .ino files are written to `ctags_target`
// for `ctags_program` (arduino-ctags). `merged` ends its lines in line feeds alone (`normalize_line_ends`).
Result<std::string> add_prototypes(const std::string& merged, std::string_view preprocessed,
                                   const std::filesystem::path& ctags_program,
                                   const std::filesystem::path& ctags_target);

// The lines of a text, each with its line feed (the last one's when it has one).
std::vector<std::string_view> text_lines(std::string_view text);

// The translation unit `merged` would get if its prototypes were those of the previous build: the lines
// `previous_unit` inserted into `previous_merged` (one block), inserted in `merged` where the lines beside
// them went, each "#line" of the block pointing to where its line went. None when `previous_unit` is not
// `previous_merged` with one block of lines inserted, or the edit left no line beside the block.
std::optional<std::string> unit_with_previous_prototypes(std::string_view previous_merged,
                                                         std::string_view previous_unit,
                                                         std::string_view merged);

// What ctags finds in the merged sketch's lines [first, end), which lie in one file, read on their own as
// that file's lines: the tags it would give them in the whole preprocessed sketch, where they hold whole
// top-level items, no directive and no macro (`function_edit`). Their text goes to `ctags_target`.
Result<std::vector<CtagsTag>> tags_of_lines(std::string_view merged, std::size_t first, std::size_t end,
                                            const std::filesystem::path& ctags_program,
                                            const std::filesystem::path& ctags_target);

// The tags ctags gives the edit's lines [edit.first, edit.current_end) of the merged sketch, told from the text of
// their plain function heads (`FunctionEdit::heads`): the lines hold no other tag a prototype or its place depends
// on. None when the edit has no such heads or no file holds the lines.
Result<std::vector<CtagsTag>> tags_of_heads(std::string_view merged, const FunctionEdit& edit);

// The translation unit of an edit of whole top-level functions after it: the prototypes `previous_unit`
// inserted into `previous_merged`, less those of the edited lines, with those planned from `tags` (the edited
// lines' own) among them in the order of their definitions, each "#line" pointing to where its line went;
// without the last unit's, the edit's go before its first function, as the full steps put them. None when the
// prototypes do not go before the edit (or before its first line, where the edit's own go too), code that may
// hold a function comes before an edit that adds the first ones (`FunctionEdit::words_before`), or
// `previous_unit` is not `previous_merged` with them inserted.
std::optional<std::string> unit_with_edited_functions(std::string_view previous_merged, std::string_view previous_unit,
                                                      std::string_view merged, const FunctionEdit& edit,
                                                      const std::vector<CtagsTag>& tags);

// Copies the sketch's additional files into the build's sketch folder keeping their relative paths,
// unchanged; a file whose copy already has the same content is left alone, so its modification time stays.
Result<void> copy_sketch_sources(const Sketch& sketch, const std::filesystem::path& sketch_build_folder);

// Writes a file that a later build can make again (build folders, cache bookkeeping) through a temporary
// file, only when `content` differs from what is there, and without flushing it to the disk.
Result<void> write_if_changed(const std::filesystem::path& file, std::string_view content);
// The same for the bytes of `pieces` one after another, never joined in memory.
Result<void> write_if_changed(const std::filesystem::path& file, std::span<const std::string_view> pieces);

}  // namespace zarn::cli::sketch
