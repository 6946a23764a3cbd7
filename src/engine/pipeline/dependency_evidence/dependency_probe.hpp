#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"

namespace zarn::engine::pipeline {

// Completes a build's dependency evidence: for every compile database row whose object has no ".d"
// file, the row's compiler runs once more as a dependency-only probe (nothing is compiled) and its
// rule is committed beside the object, also for an object the build did not write itself (a Core taken
// from the Arduino CLI's cache). The number of files created. Fails on a database without rows, a row
// without an object, an object that is not an ordinary file or lies outside the build folder, a ".d"
// that is not an ordinary file, a probe command that cannot be proven, a probe that fails, and a rule
// that is unreadable or empty; files committed before stay. Probes are children of the build:
// cancelling it kills them. Every probe runs with `environment` (the build's ccache variables) on top of
// the inherited one.
Result<std::uint64_t> run_dependency_probe(const std::filesystem::path& build_folder,
                                           const build_services::BuildContext& context,
                                           const std::map<std::string, std::string>& environment);

}  // namespace zarn::engine::pipeline
