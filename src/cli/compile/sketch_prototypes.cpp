#include "cli/compile/sketch_prototypes.hpp"

#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "cli/compile/build_cache.hpp"
#include "cli/compile/discovery_reuse.hpp"
#include "cli/compile/include_discovery.hpp"
#include "cli/compile/object_reuse.hpp"
#include "cli/compile/recipe.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "cli/sketch/prototypes.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::cli::compile::steps {

namespace libfs = engine::libraries;

namespace {

std::optional<stdfs::path> find_on_path(std::string_view name) {
    const char* path_variable = std::getenv("PATH");
    std::string_view entries = path_variable ? path_variable : "";
    while (!entries.empty()) {
        const std::size_t colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        if (!entry.empty() && libfs::is_file(stdfs::path(entry) / name)) {
            return stdfs::path(entry) / name;
        }
    }
    return std::nullopt;
}

// Where the translation unit of this merged sketch, board and sketch name is kept for other build
// folders: a copy of the sketch elsewhere has the same one but for its folder, which is kept as a
// placeholder.
std::optional<stdfs::path> kept_unit_entry(const Build& build, std::string_view merged_text) {
    if (!build.cache) {
        return std::nullopt;
    }
    hash::Sha256 hash;
    for (const std::string_view part : {std::string_view("zarn-sketch-unit-v1"), std::string_view(build.request.fqbn),
                                        std::string_view(build.sketch.name)}) {
        hash.update_u64_le(part.size());
        hash.update(part);
    }
    hash.update(text::replace_all(std::string(merged_text), path_string(build.sketch.folder), k_sketch_folder_placeholder));
    return build.cache->sketch_unit_entry(hash.finish_hex());
}

// Keeps the unit a new build folder made for the next one; the edits in a build folder keep nothing, so
// the cache does not grow with them. A failed write only costs the next folder the guess.
void keep_unit(const Build& build, const SketchFiles& files, const std::string& unit) {
    const auto entry = kept_unit_entry(build, files.merged_text);
    if (!entry || files.previous_merged_text || files.kept_unit == unit) {
        return;
    }
    std::error_code error;
    stdfs::create_directories(entry->parent_path(), error);
    (void)platform::fs::write_file_atomically(
        *entry, text::replace_all(unit, path_string(build.sketch.folder), k_sketch_folder_placeholder),
        platform::fs::Durability::rebuildable);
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
    const std::vector<std::string> includes = expected_includes(build, files.merged, files.merged_text);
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
    auto text =
        sketch::unit_with_previous_prototypes(*files.previous_merged_text, *previous_unit, files.merged_text);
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
                              [text = *files.kept_unit]() -> Result<std::string> { return text; });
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
    files.preprocessed = build.build_path / "preproc" / "ctags_target_for_gcc_minus_e.cpp";
    ZARN_TRY(make_folder(files.preprocessed.parent_path()));
    files.translation = folder / (build.sketch.name + ".ino.cpp");
    files.merged = build.build_path / "sketch" / (build.sketch.name + ".ino.cpp.merged");
    files.merged_text = sketch::merge_sketch(build.sketch);
    files.previous_merged_text = read_text(files.merged);
    std::error_code error;
    files.merged_unchanged =
        files.previous_merged_text == files.merged_text && stdfs::exists(files.translation, error);
    if (!files.previous_merged_text) {
        if (const auto entry = kept_unit_entry(build, files.merged_text)) {
            if (auto kept = read_text(*entry)) {
                mark_used(*entry);
                files.kept_unit = text::replace_all(std::move(*kept), k_sketch_folder_placeholder,
                                                    path_string(build.sketch.folder));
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
        !configured.empty() && libfs::is_file(configured)) {
        return stdfs::path(configured);
    }
    const stdfs::path builtin = build.request.data_folder / "packages" / "builtin" / "tools" / "ctags";
    for (const auto& version : libfs::list_directory(builtin)) {
        if (libfs::is_file(version / "ctags")) {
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
    if (!build.sketch_preprocessed) {
        const ToolRun run = ZARN_TRY(
            run_preprocessor(build, files.merged, includes, path_string(files.preprocessed), heading));
        if (run.status != 0) {
            build.console.tool_output("", run.stderr_text);
            return settle_translation_unit(files, ahead, files.merged_text);
        }
    }
    const stdfs::path ctags = ZARN_TRY(ctags_program(build));
    const auto preprocessed = read_text(files.preprocessed);
    if (!preprocessed) {
        return fail(fmt::format("Can't read {}", path_string(files.preprocessed)));
    }
    const std::string source =
        ZARN_TRY(sketch::add_prototypes(files.merged_text, *preprocessed, ctags, files.preprocessed));
    keep_unit(build, files, source);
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
