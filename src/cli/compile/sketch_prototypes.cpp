#include "cli/compile/sketch_prototypes.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/compile/build_cache.hpp"
#include "cli/compile/discovery_reuse.hpp"
#include "cli/compile/include_discovery.hpp"
#include "cli/compile/kept_answer.hpp"
#include "cli/compile/object_reuse.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "cli/sketch/body_edit.hpp"
#include "cli/sketch/sketch.hpp"
#include "cli/sketch/line_marker.hpp"
#include "cli/sketch/prototypes.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;
namespace libfs = engine::libraries;

namespace {

std::optional<stdfs::path> find_on_path(std::string_view name) {
    const char* path_variable = std::getenv("PATH");
    std::string_view entries = path_variable ? path_variable : "";
    while (!entries.empty()) {
        const std::size_t colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        if (!entry.empty() && platform::fs::disk::is_file(stdfs::path(entry) / name)) {
            return stdfs::path(entry) / name;
        }
    }
    return std::nullopt;
}

AnswerPlaces places_of(const Build& build) {
    return {path_string(build.build_path), path_string(build.sketch.folder)};
}

// What the unit is made from beside the merged text, which keys it: the headers the preprocessor read, its
// include folders (a header added to one could be found first), the compiler, ctags and this program,
// whose rules place the prototypes. The merged file and the sketch's tabs its line directives name are
// left out: their text is the key.
std::optional<std::vector<std::string>> unit_inputs(const Build& build, const SketchFiles& files,
                                                    const std::vector<std::string>& command,
                                                    const stdfs::path& ctags, std::string_view preprocessed) {
    auto read = sketch::entered_files(preprocessed);
    if (!read || command.empty() || !files.program) {
        return std::nullopt;
    }
    std::vector<std::string> inputs = std::move(*read);
    inputs.push_back(command.front());
    inputs.push_back(path_string(ctags));
    inputs.push_back(path_string(*files.program));
    for (const std::string& argument : command) {
        if (argument.starts_with("-I")) {
            inputs.push_back(argument.substr(2));
        }
    }
    std::vector<std::string> left_out{path_string(files.merged), path_string(build.sketch.main_file)};
    for (const stdfs::path& tab : build.sketch.other_ino_files) {
        left_out.push_back(path_string(tab));
    }
    std::erase_if(inputs, [&left_out](const std::string& file) {
        return std::ranges::find(left_out, file) != left_out.end();
    });
    const AnswerPlaces places = places_of(build);
    for (std::string& input : inputs) {
        input = places.placed(std::move(input));
    }
    return inputs;
}

// What decides the unit beside the files it was made from: the preprocessor's command, ctags, this program
// (another one, another install of ours, may place the prototypes by other rules) and the sketch's other files.
// A header added to the sketch is copied beside the merged file, where a quoted include looks first.
std::vector<std::string> unit_words(const Build& build, const SketchFiles& files,
                                    const std::vector<std::string>& command, const stdfs::path& ctags) {
    std::vector<std::string> words = command;
    words.push_back(path_string(ctags));
    words.push_back(path_string(files.program.value_or(stdfs::path())));
    for (const auto* group : {&build.sketch.source_files, &build.sketch.additional_files}) {
        words.push_back(std::to_string(group->size()));
        for (const stdfs::path& file : *group) {
            words.push_back(path_string(file));
        }
    }
    return words;
}

// Where the translation unit of this merged sketch, board and sketch name is kept for other build
// folders: a copy of the sketch elsewhere has the same one but for its folder, which is kept as a
// placeholder.
std::optional<stdfs::path> kept_unit_entry(const Build& build, std::string_view merged_text) {
    if (!build.cache) {
        return std::nullopt;
    }
    hash::Sha256 hash;
    for (const std::string_view part : {std::string_view("zarn-sketch-unit-v2"), std::string_view(build.request.fqbn),
                                        std::string_view(build.sketch.name)}) {
        hash.update_u64_le(part.size());
        hash.update(part);
    }
    hash.update(text::replace_all(std::string(merged_text), path_string(build.sketch.folder), k_sketch_folder_placeholder));
    return build.cache->sketch_unit_entry(hash.finish_hex());
}

// Keeps the unit a new build folder made for the next one; the edits in a build folder keep nothing, so
// the cache does not grow with them. The unit comes with the proof of its inputs when every one can be
// vouched for as this build's preprocessor read it, so that a later build that finds them as they were
// may take it without running the preprocessor and ctags. A failed write only costs the next folder.
void keep_unit(const Build& build, const SketchFiles& files, const std::vector<std::string>& command,
               const stdfs::path& ctags, std::string_view preprocessed, const std::string& unit) {
    const auto entry = kept_unit_entry(build, files.merged_text);
    if (!entry || files.previous_merged_text) {
        return;
    }
    const AnswerPlaces places = places_of(build);
    const auto inputs = unit_inputs(build, files, command, ctags, preprocessed);
    std::optional<std::string> text =
        inputs ? proven_answer_text(places, unit_words(build, files, command, ctags), *inputs, unit, files.started)
               : std::nullopt;
    if (!text && files.kept_unit && files.kept_unit->answer == unit) {
        return;
    }
    if (!text) {
        text = guessed_answer_text(places, unit);
    }
    build.cache->keep(*entry, *text);
}

// The build folder's own proof of its translation unit: the digest of the merged text it was made of, then
// the unit kept with the proof of what else it was made from.
stdfs::path folder_unit_proof(const Build& build) {
    return build.build_path / "preproc" / "unit.proof";
}

// Keeps the unit's proof for the next build of this folder, where its inputs can be vouched for; removes the
// one of an earlier unit otherwise. A failed write only costs the next build its preprocessor and ctags.
void keep_folder_unit_proof(const Build& build, const SketchFiles& files, const std::vector<std::string>& words,
                            std::optional<std::vector<std::string>> inputs, const std::string& unit) {
    const std::optional<std::string> proven =
        inputs ? proven_answer_text(places_of(build), words, std::move(*inputs), unit, files.started) : std::nullopt;
    std::error_code error;
    if (!proven || !sketch::write_if_changed(folder_unit_proof(build),
                                             hash::sha256_hex(files.merged_text) + "\n" + *proven)) {
        stdfs::remove(folder_unit_proof(build), error);
    }
}

// The unit of an edit that keeps the prototypes: the last unit's prototypes, moved with their lines, while the
// preprocessor and ctags would read what they read for it (the same command, ctags, headers and sketch
// files). None on any doubt, which runs them.
std::optional<KeptAnswer> unit_of_prototypes_edit(const Build& build, const SketchFiles& files,
                                            const std::vector<std::string>& words) {
    if (!files.prototypes_edit) {
        return std::nullopt;
    }
    std::optional<KeptAnswer> kept = read_kept_answer(places_of(build), files.previous_unit_proof);
    if (!kept || kept->proof.empty() || !answer_proven(places_of(build), words, *kept, *build.looks)) {
        return std::nullopt;
    }
    std::optional<std::string> unit =
        files.edited_unit ? files.edited_unit
                          : sketch::unit_with_previous_prototypes(*files.previous_merged_text, kept->answer, files.merged_text);
    if (!unit) {
        return std::nullopt;
    }
    kept->answer = std::move(*unit);
    return kept;
}

// Whether a word may be a macro of the unit `kept` proves: one a header it read, the sketch or the
// preprocessor's command defines, or the compiler's own.
bool may_be_macro(const Build& build, const SketchFiles& files, const KeptAnswer& kept,
                  const std::vector<std::string>& command, const stdfs::path& ctags,
                  const std::set<std::string, std::less<>>& words) {
    if (std::ranges::any_of(words, sketch::may_be_builtin_macro) || sketch::defines_any(files.merged_text, words)) {
        return true;
    }
    for (std::size_t at = 0; at < command.size(); ++at) {
        std::string_view definition = command[at];
        if (definition.starts_with("-D")) {
            definition = definition == "-D" && at + 1 < command.size() ? std::string_view(command[at + 1])
                                                                       : definition.substr(2);
            if (words.contains(definition.substr(0, definition.find('=')))) {
                return true;
            }
        }
    }
    // The programs and folders among the unit's inputs define nothing.
    const std::set<std::string> programs{command.front(), path_string(ctags),
                                         path_string(files.program.value_or(stdfs::path()))};
    const AnswerPlaces places = places_of(build);
    for (const std::string& placed : kept.files) {
        const std::string file = places.unplaced(placed);
        if (programs.contains(file) || !build.looks->is_file(file)) {
            continue;
        }
        const auto text = looked_text(build, file);
        if (!text || sketch::defines_any(*text, words)) {
            return true;
        }
    }
    return false;
}

// The unit of an edit of whole top-level functions made of the unit `unit_proof` proves: its prototypes
// outside the edit with those ctags finds in the edited lines alone, while no word ctags reads there beyond
// the bodies may be a macro, nor, in a unit without prototypes, a word of the code before the edit, where the
// sketch's first function would be. None on any doubt, which runs the preprocessor and ctags on the sketch.
std::optional<std::string> unit_of_function_edit(const Build& build, const SketchFiles& files,
                                                 std::string_view unit_proof) {
    const auto edit = sketch::function_edit(*files.previous_merged_text, files.merged_text);
    if (!edit) {
        return std::nullopt;
    }
    const std::optional<KeptAnswer> kept = read_kept_answer(places_of(build), unit_proof);
    const auto ctags = ctags_program(build);
    const auto command =
        preprocessor_arguments(build, files.merged, build.base_includes, path_string(files.preprocessed));
    if (!kept || kept->proof.empty() || !ctags || !command || command->empty()) {
        return std::nullopt;
    }
    std::set<std::string, std::less<>> words = edit->words;
    if (edit->words_before && kept->answer == *files.previous_merged_text) {
        words.insert(edit->words_before->begin(), edit->words_before->end());
    }
    if (may_be_macro(build, files, *kept, *command, *ctags, words)) {
        return std::nullopt;
    }
    // An edit that only removes lines has no tags of its own; plain heads tell theirs without ctags.
    const auto tags = edit->current_end == edit->first ? Result<std::vector<sketch::CtagsTag>>()
                      : edit->heads ? sketch::tags_of_heads(files.merged_text, *edit)
                                    : sketch::tags_of_lines(files.merged_text, edit->first, edit->current_end, *ctags,
                                                            build.build_path / "preproc" / "ctags_target_edit.cpp");
    if (!tags) {
        return std::nullopt;
    }
    return sketch::unit_with_edited_functions(*files.previous_merged_text, kept->answer, files.merged_text, *edit,
                                              *tags);
}

// Puts the translation unit in place, unless the compile ahead already compiles this very text.
Result<void> settle_translation_unit(const SketchFiles& files, SketchCompileAhead* ahead,
                                     const std::string& text) {
    if (ahead && ahead->confirm_unit(text)) {
        return {};
    }
    if (ahead) {
        ahead->stop(SketchCompileAhead::Leftover::object);
    }
    return sketch::write_if_changed(files.translation, text);
}

// The sketch's compile ahead of its prototypes, unless nothing changed or hooks that run before the
// compile could change what it reads.
std::optional<SketchCompileAhead> make_sketch_compile_ahead(const Build& build, const SketchFiles& files) {
    const std::vector<std::string> includes =
        expected_includes(build, files.merged, files.merged_text, files.previous_merged_text);
    if (auto ahead = SketchCompileAhead::with_previous_prototypes(build, files, includes)) {
        return ahead;
    }
    if (auto ahead = SketchCompileAhead::with_kept_unit(build, files, includes)) {
        return ahead;
    }
    const auto ctags = ctags_program(build);
    if (!ctags) {
        return std::nullopt;
    }
    return SketchCompileAhead::with_unpreprocessed_prototypes(build, files, includes, *ctags);
}

}  // namespace

std::optional<SketchCompileAhead> SketchCompileAhead::with_previous_prototypes(
    const Build& build, const SketchFiles& files, const std::vector<std::string>& includes) {
    const auto previous_unit = read_text(files.translation);
    auto command = compile_arguments(build, {files.translation, translation_object(files), includes});
    if (!files.previous_merged_text || !previous_unit || !command) {
        return std::nullopt;
    }
    auto text = files.edited_unit ? files.edited_unit
                                  : sketch::unit_with_previous_prototypes(*files.previous_merged_text, *previous_unit,
                                                                          files.merged_text);
    if (!text) {
        return std::nullopt;
    }
    return SketchCompileAhead(build, std::move(*command), files.translation,
                              [text = std::move(*text)]() -> Result<std::string> { return text; });
}

std::optional<SketchCompileAhead> SketchCompileAhead::with_kept_unit(const Build& build, const SketchFiles& files,
                                                                   const std::vector<std::string>& includes) {
    auto command = compile_arguments(build, {files.translation, translation_object(files), includes});
    if (!files.kept_unit || !command) {
        return std::nullopt;
    }
    return SketchCompileAhead(build, std::move(*command), files.translation,
                              [text = files.kept_unit->answer]() -> Result<std::string> { return text; });
}

std::optional<SketchCompileAhead> SketchCompileAhead::with_unpreprocessed_prototypes(
    const Build& build, const SketchFiles& files, const std::vector<std::string>& includes,
    const stdfs::path& ctags) {
    const SourceUnit unit{files.translation, translation_object(files), includes};
    auto command = compile_arguments(build, unit);
    if (!command) {
        return std::nullopt;
    }
    return SketchCompileAhead(build, std::move(*command), files.translation,
                              [merged = files.merged_text, ctags,
                               target = build.build_path / "preproc" / "ctags_target_unpreprocessed.cpp"] {
                                  return sketch::add_prototypes(merged, sketch::mark_merged_files(merged),
                                                                ctags, target);
                              });
}

SketchCompileAhead::~SketchCompileAhead() {
    if (m_result.valid()) {
        stop(m_unit_confirmed ? Leftover::object : Leftover::unit_and_object);
    }
}

bool SketchCompileAhead::confirm_unit(std::string_view text) {
    if (m_result.valid() && m_text.valid()) {
        const std::optional<std::string> guessed = m_text.get();
        m_unit_confirmed = guessed == text;
    }
    return m_unit_confirmed;
}

std::optional<ToolRun> SketchCompileAhead::finish(const std::vector<std::string>& command) {
    if (!m_result.valid()) {
        return std::nullopt;
    }
    if (!m_unit_confirmed || command != m_command) {
        stop(Leftover::object);
        return std::nullopt;
    }
    auto run = m_result.get();
    if (!run || run->status != 0) {
        remove_object();
    }
    if (!run) {
        return std::nullopt;
    }
    return std::move(*run);
}

void SketchCompileAhead::stop(Leftover leftover) {
    if (!m_result.valid()) {
        return;
    }
    engine::build_services::request_build_cancel(*m_context.context);
    (void)m_result.get();
    remove_object();
    if (leftover == Leftover::unit_and_object) {
        std::error_code error;
        stdfs::remove(m_unit, error);
    }
}

// Makes the unit's text, writes it and compiles it, on a thread of its own.
SketchCompileAhead::SketchCompileAhead(const Build& build, std::vector<std::string> command, stdfs::path unit,
                                       std::function<Result<std::string>()> make_text)
    : m_command(std::move(command)),
      m_unit(std::move(unit)),
      m_context(build.context) {
    std::promise<std::optional<std::string>> text;
    m_text = text.get_future();
    m_result = std::async(std::launch::async,
                          [&build, make_text = std::move(make_text), text = std::move(text), arguments = m_command,
                           unit = m_unit, folder = build.working_folder, context = m_context.context]() mutable {
                              auto made = make_text();
                              if (!made || !write_text(unit, *made)) {
                                  text.set_value(std::nullopt);
                                  return Result<ToolRun>(fail("no translation unit to compile ahead"));
                              }
                              text.set_value(*made);
                              return run_in_slot(build, arguments, folder, context);
                          });
}

void SketchCompileAhead::remove_object() const {
    std::error_code error;
    const stdfs::path object(m_unit.string() + ".o");
    stdfs::remove(object, error);
    stdfs::remove(dependency_file_of(object), error);
}

stdfs::path translation_object(const SketchFiles& files) {
    return files.translation.string() + ".o";
}

Result<SketchFiles> prepare_sketch(const Build& build) {
    const stdfs::path folder = build.build_path / "sketch";
    ZARN_TRY(make_folder(folder));
    ZARN_TRY(sketch::copy_sketch_sources(build.sketch, folder));
    SketchFiles files;
    if (auto program = platform::fs::running_program()) {
        files.program = std::move(*program);
    }
    files.preprocessed = build.build_path / "preproc" / "ctags_target_for_gcc_minus_e.cpp";
    ZARN_TRY(make_folder(files.preprocessed.parent_path()));
    files.translation = folder / (build.sketch.name + ".ino.cpp");
    files.merged = build.build_path / "sketch" / (build.sketch.name + ".ino.cpp.merged");
    // With the line ends the translation unit has: a sketch whose lines end in CR LF, as many a library's
    // example's do, is then compared line by line with its last unit, and an edit of it can keep its prototypes.
    files.merged_text = sketch::normalize_line_ends(sketch::merge_sketch(build.sketch));
    files.previous_merged_text = read_text(files.merged);
    files.merged_unchanged =
        files.previous_merged_text == files.merged_text && platform::fs::disk::exists(files.translation);
    if (!files.merged_unchanged && files.previous_merged_text) {
        // The folder's proof names the merged text whose discovery and prototypes finished last, and the
        // object of its unit is newer than every header it read: the headers are those the discovery followed.
        const auto proof = read_text(folder_unit_proof(build));
        const std::size_t feed = proof ? proof->find('\n') : std::string::npos;
        const bool proven = feed != std::string::npos &&
                            proof->substr(0, feed) == hash::sha256_hex(*files.previous_merged_text) &&
                            object_is_up_to_date(files.translation, translation_object(files), *build.looks);
        files.prototypes_edit =
            proven && sketch::edit_keeps_prototypes(*files.previous_merged_text, files.merged_text);
        if (proven && !files.prototypes_edit) {
            files.edited_unit = unit_of_function_edit(build, files, std::string_view(*proof).substr(feed + 1));
            files.prototypes_edit = files.edited_unit.has_value();
        }
        if (files.prototypes_edit) {
            files.previous_unit_proof = proof->substr(feed + 1);
        }
    }
    files.started = platform::fs::file_clock_now();
    if (!files.previous_merged_text) {
        if (const auto entry = kept_unit_entry(build, files.merged_text)) {
            if (auto kept = read_text(*entry)) {
                mark_used(*entry);
                files.kept_unit = read_kept_answer(places_of(build), *kept);
            }
        }
    }
    if (!files.merged_unchanged) {
        ZARN_TRY(write_text(files.merged, files.merged_text));
    }
    return files;
}

Result<stdfs::path> ctags_program(const Build& build) {
    if (const std::string configured = property(build.properties, "tools.ctags.cmd.path");
        !configured.empty() && platform::fs::disk::is_file(configured)) {
        return stdfs::path(configured);
    }
    const stdfs::path builtin = build.request.data_folder / "packages" / "builtin" / "tools" / "ctags";
    for (const auto& version : libfs::list_directory(builtin)) {
        if (platform::fs::disk::is_file(version / "ctags")) {
            return version / "ctags";
        }
    }
    for (const std::string_view name : {"arduino-ctags", "ctags"}) {
        if (auto found = find_on_path(name)) {
            return *found;
        }
    }
    return fail("ctags not found: install arduino-ctags");
}

Result<void> write_translation_unit(Build& build, const SketchFiles& files,
                                    const std::vector<std::string>& includes, SketchCompileAhead* ahead) {
    if (files.merged_unchanged) {
        return {};
    }
    // Its first command is the preprocessor's, or ctags' when the discovery preprocessed the sketch.
    const Heading heading = stage_heading(Stage::prototypes);
    build.console.head(heading);
    const std::vector<std::string> command =
        ZARN_TRY(preprocessor_arguments(build, files.merged, includes, path_string(files.preprocessed)));
    auto ctags = ctags_program(build);
    std::error_code error;
    if (ctags && files.kept_unit &&
        answer_proven(places_of(build), unit_words(build, files, command, *ctags), *files.kept_unit,
                      *build.looks)) {
        // The verbose output names the preprocessor's command the unit stands for, as a run would.
        if (!build.sketch_preprocessed) {
            build.console.verbose_line(heading, platform_config::printable_command(command));
        }
        // Its proof is this folder's too: the next edit that keeps the prototypes needs no preprocessor.
        keep_folder_unit_proof(build, files, unit_words(build, files, command, *ctags), files.kept_unit->files,
                               files.kept_unit->answer);
        return settle_translation_unit(files, ahead, files.kept_unit->answer);
    }
    if (const auto edited = ctags ? unit_of_prototypes_edit(build, files, unit_words(build, files, command, *ctags)) : std::nullopt) {
        if (!build.sketch_preprocessed) {
            build.console.verbose_line(heading, platform_config::printable_command(command));
        }
        keep_folder_unit_proof(build, files, unit_words(build, files, command, *ctags), edited->files, edited->answer);
        return settle_translation_unit(files, ahead, edited->answer);
    }
    if (!build.sketch_preprocessed) {
        const ToolRun run = ZARN_TRY(
            run_preprocessor(build, files.merged, includes, path_string(files.preprocessed), heading));
        if (run.status != 0) {
            build.console.tool_output("", run.stderr_text);
            stdfs::remove(folder_unit_proof(build), error);
            return settle_translation_unit(files, ahead, files.merged_text);
        }
    }
    const stdfs::path ctags_path = ZARN_TRY(std::move(ctags));
    const auto preprocessed = read_text(files.preprocessed);
    if (!preprocessed) {
        return fail(fmt::format("Can't read {}", path_string(files.preprocessed)));
    }
    const std::string source =
        ZARN_TRY(sketch::add_prototypes(files.merged_text, *preprocessed, ctags_path, files.preprocessed));
    keep_unit(build, files, command, ctags_path, *preprocessed, source);
    keep_folder_unit_proof(build, files, unit_words(build, files, command, ctags_path),
                           unit_inputs(build, files, command, ctags_path, *preprocessed), source);
    return settle_translation_unit(files, ahead, source);
}

Result<std::optional<SketchCompileAhead>> start_sketch_compile_ahead(Build& build, const SketchFiles& files) {
    if (build.request.scope != CompileScope::full || files.merged_unchanged) {
        return std::nullopt;
    }
    for (const std::string_view stage : {"sketch.prebuild", "libraries.prebuild", "core.prebuild"}) {
        if (!ZARN_TRY(hook_commands(build, stage)).empty()) {
            return std::nullopt;
        }
    }
    ZARN_TRY(build.journal->begin({translation_object(files)}));
    auto ahead = make_sketch_compile_ahead(build, files);
    if (!ahead) {
        ZARN_TRY(build.journal->end({translation_object(files)}));
    }
    return ahead;
}

}  // namespace zarn::cli::compile::steps
