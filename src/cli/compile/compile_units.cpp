/*
 * Turns source files into units (a source, its object and its include folders) and units into
 * queued compiles. The unit lists come first. `list_units` then makes one command per unit and
 * enters it in the plan's database, and `plan_compiles` queues the commands whose objects are out
 * of date. Units and commands are matched by index, so both must keep the same order between those
 * two calls. Nothing is compiled here: the plan only gathers work, and one plan can take several
 * calls.
 */
#include "cli/compile/compile_units.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/compile/include_discovery.hpp"
#include "cli/compile/object_reuse.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::compile::steps {

namespace libfs = engine::libraries;

std::vector<SourceUnit> sketch_units(const Build& build, const SketchFiles& files,
                                     const std::vector<std::string>& includes) {
    const stdfs::path folder = build.build_path / "sketch";
    // The sketch folder is listed without its subfolders; below it only `src` is walked in depth.
    std::vector<stdfs::path> sources = source_files_in(folder, false);
    for (auto& source : source_files_in(folder / "src", true)) {
        sources.push_back(std::move(source));
    }
    std::vector<SourceUnit> units;
    // The translation unit goes first with the object name `translation_object` gives it. The loop
    // below skips it where the listing finds it again, as two units would otherwise compile the
    // same source.
    units.push_back({files.translation, translation_object(files), includes});
    for (const auto& source : sources) {
        if (source != files.translation) {
            units.push_back({source, stdfs::path(source.string() + ".o"), includes});
        }
    }
    return units;
}

std::vector<SourceUnit> library_units(const Build& build, const Library& library,
                                      const std::vector<std::string>& includes) {
    std::vector<SourceUnit> units;
    std::vector<std::string> library_includes = includes;
    // A flat library also sees its own `utility` folder, searched after the includes given. The
    // list is a copy, so the folder does not reach the units of other libraries.
    if (library.layout == LibraryLayout::flat && platform::fs::disk::is_folder(library.folder / "utility")) {
        library_includes.push_back(path_string(library.folder / "utility"));
    }
    for (const auto& source : library_source_files(library)) {
        units.push_back({source, library_object(build, library, source), library_includes});
    }
    return units;
}

// Each object is named after its source as the folder lists it, as a library's is.
std::vector<SourceUnit> folder_units(const Build& build, const stdfs::path& folder,
                                     const std::vector<stdfs::path>& sources) {
    std::vector<SourceUnit> units;
    for (const auto& source : sources) {
        // The path below `folder` is kept, so that equal file names in different subfolders get
        // different objects: `sub/a.cpp` becomes `core/sub/a.cpp.o` in the build folder. The
        // relation is worked out on the text of the paths alone, so `sources` must be spelled as
        // lying below `folder`.
        units.push_back({source,
                         build.build_path / "core" / (source.lexically_relative(folder).string() + ".o"),
                         build.base_includes});
    }
    return units;
}

Result<Commands> list_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan) {
    Commands commands;
    UnitCommands unit_commands(build);
    for (const SourceUnit& unit : units) {
        auto arguments = ZARN_TRY(unit_commands.of(unit));
        // Every unit is entered, up to date or not, so the database covers the whole build and not
        // just what this run compiles.
        plan.database.push_back({path_string(build.working_folder), arguments, path_string(unit.source)});
        commands.push_back(std::move(arguments));
    }
    return commands;
}

Result<void> plan_compiles(const Build& build, const std::vector<SourceUnit>& units, const Commands& commands,
                           CompilePlan& plan, const Heading& heading) {
    for (std::size_t index = 0; index < units.size(); ++index) {
        const SourceUnit& unit = units[index];
        if (object_is_up_to_date(unit.source, unit.object, *build.looks)) {
            build.console.verbose_line(
                heading, fmt::format("Using previously compiled file: {}", path_string(unit.object)));
            continue;
        }
        // The object's folder is made only for a compile that is queued. `pending` and
        // `pending_objects` then grow together, so an index means the same compile in both.
        ZARN_TRY(make_folder(unit.object.parent_path()));
        plan.pending.push_back({heading, commands[index]});
        plan.pending_objects.push_back(unit.object);
    }
    return {};
}

Result<void> plan_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan,
                        const Heading& heading) {
    return plan_compiles(build, units, ZARN_TRY(list_units(build, units, plan)), plan, heading);
}

std::vector<std::string> objects_of(const std::vector<SourceUnit>& units) {
    std::vector<std::string> objects;
    for (const SourceUnit& unit : units) {
        objects.push_back(path_string(unit.object));
    }
    return objects;
}

// The sketch's objects in the order the Arduino CLI links them: sorted by path, the translation unit's
// among them. The order places their code in the firmware.
std::vector<std::string> sketch_link_objects(const std::vector<SourceUnit>& units) {
    std::vector<std::string> objects = objects_of(units);
    // `sketch_units` puts the translation unit first, and the sort undoes that. It compares bytes,
    // so capitals come before small letters: `Zed.cpp.o` precedes `app.ino.cpp.o`.
    std::ranges::sort(objects);
    return objects;
}

}  // namespace zarn::cli::compile::steps
