#pragma once

// The compiles: the translation units of the sketch, its libraries and the core, and the plan of those
// whose objects are out of date.

#include <string>
#include <vector>

#include "cli/compile/build_documents.hpp"
#include "cli/compile/build_steps.hpp"
#include "cli/compile/sketch_prototypes.hpp"

namespace zarn::cli::compile::steps {

std::vector<SourceUnit> sketch_units(const Build& build, const SketchFiles& files,
                                     const std::vector<std::string>& includes);
std::vector<SourceUnit> library_units(const Build& build, const Library& library,
                                      const std::vector<std::string>& includes);
// The units of a folder's sources, each object named after its source below the folder.
std::vector<SourceUnit> folder_units(const Build& build, const stdfs::path& folder,
                                     const std::vector<stdfs::path>& sources);

struct CompilePlan {
    std::vector<CompileCommand> database;
    std::vector<HeadedCommand> pending;
    std::vector<stdfs::path> pending_objects;
};

// Lists the units in the compilation database; answers their compile commands.
Result<Commands> list_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan);
// Queues the compiles of the units whose objects are out of date, under the heading of their stage.
Result<void> plan_compiles(const Build& build, const std::vector<SourceUnit>& units, const Commands& commands,
                           CompilePlan& plan, const Heading& heading);
Result<void> plan_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan,
                        const Heading& heading);
std::vector<std::string> objects_of(const std::vector<SourceUnit>& units);
// The sketch's objects in the order the Arduino CLI links them.
std::vector<std::string> sketch_link_objects(const std::vector<SourceUnit>& units);

}  // namespace zarn::cli::compile::steps
