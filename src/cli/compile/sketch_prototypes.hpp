#pragma once

// The sketch's steps before its compile: its files in the build folder, the translation unit with
// prototypes from ctags, and a compile of it started ahead of the prototypes.

#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/compile/build_steps.hpp"
#include "cli/compile/kept_answer.hpp"

namespace zarn::cli::compile::steps {

struct SketchFiles {
    stdfs::path merged;        // the merged .ino files: input of the discovery and the prototypes
    stdfs::path translation;   // sketch/<name>.ino.cpp: what is compiled
    stdfs::path preprocessed;  // the merged sketch through the preprocessor: what ctags reads
    bool merged_unchanged = false;
    // The merged text differs from the last build's, which went through its discovery and prototypes, only
    // inside function bodies, in declarations of no function or in whole top-level functions: it reaches the
    // headers that discovery followed and has the prototypes of that unit, on moved lines
    // (`sketch::edit_keeps_prototypes`), or those with the edited functions' own. With it the proof of that unit.
    bool prototypes_edit = false;
    std::string previous_unit_proof;
    // For such an edit that adds, removes or changes whole top-level functions: its unit, with the prototypes
    // of that unit outside the edit and those ctags finds in the edited lines (`sketch::function_edit`).
    std::optional<std::string> edited_unit;
    std::string merged_text;
    std::optional<std::string> previous_merged_text;  // what the last build merged, when it did
    // In a new build folder: the translation unit another build folder made of the same merged text, with
    // the proof of what it was made from when it was kept with one.
    std::optional<KeptAnswer> kept_unit;
    // The file clock before any preprocessor run of this build: inputs settled before it are what it read.
    std::timespec started{};
    // This program's file, whose rules place the prototypes: read once a build, none when it cannot be.
    std::optional<stdfs::path> program;
};

// The translation unit's object, which the compile ahead and the plan both write.
stdfs::path translation_object(const SketchFiles& files);
Result<SketchFiles> prepare_sketch(const Build& build);
// The ctags the platform names, else the CLI's built-in tool, else Debian's arduino-ctags.
Result<stdfs::path> ctags_program(const Build& build);

// A compile of the sketch started before its prototypes are known, with a guess of its translation unit
// and command. It serves only when the unit and the command turn out the same. Otherwise, or when the
// build ends early, it is stopped and what it wrote is removed, so that no later build takes it for the
// real one.
class SketchCompileAhead {
public:
    // Guesses the prototypes of the previous build, moved with the lines the edit kept, and the command
    // with the include folders the discovery is expected to end with, `includes`.
    static std::optional<SketchCompileAhead> with_previous_prototypes(
        const Build& build, const SketchFiles& files, const std::vector<std::string>& includes);

    // Guesses the translation unit another build folder made of the same merged sketch.
    static std::optional<SketchCompileAhead> with_kept_unit(const Build& build, const SketchFiles& files,
                                                            const std::vector<std::string>& includes);

    // Guesses the prototypes ctags finds in the sketch before the preprocessor ran and the command with
    // `includes`: in a new build folder, where the preprocessor, ctags and the compile would otherwise run
    // one after another.
    static std::optional<SketchCompileAhead> with_unpreprocessed_prototypes(
        const Build& build, const SketchFiles& files, const std::vector<std::string>& includes,
        const stdfs::path& ctags);

    SketchCompileAhead(SketchCompileAhead&&) = default;
    SketchCompileAhead& operator=(SketchCompileAhead&&) = delete;
    ~SketchCompileAhead();

    // The translation unit turned out as guessed; false after a stop.
    bool confirm_unit(std::string_view text);

    // The compile's run when the unit was confirmed and `command` is the one it ran: the sketch's compile,
    // failed or not. A failed compile leaves no object. The compile is stopped otherwise.
    std::optional<ToolRun> finish(const std::vector<std::string>& command);

    enum class Leftover { object, unit_and_object };

    // Ends the compile and removes what it leaves.
    void stop(Leftover leftover);

private:
    SketchCompileAhead(const Build& build, std::vector<std::string> command, stdfs::path unit,
                       std::function<Result<std::string>()> make_text);

    void remove_object() const;

    std::vector<std::string> m_command;
    stdfs::path m_unit;
    ChildBuildContext m_context;
    std::future<std::optional<std::string>> m_text;
    std::future<Result<ToolRun>> m_result;
    bool m_unit_confirmed = false;
};

// The sketch's compile ahead of its prototypes, when one can start.
Result<std::optional<SketchCompileAhead>> start_sketch_compile_ahead(Build& build, const SketchFiles& files);

// Writes the translation unit: the merged sketch with prototypes. A sketch the preprocessor rejects
// is compiled as merged, so the compiler reports its errors.
Result<void> write_translation_unit(Build& build, const SketchFiles& files,
                                    const std::vector<std::string>& includes, SketchCompileAhead* ahead);

}  // namespace zarn::cli::compile::steps
