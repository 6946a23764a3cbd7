#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/first_looks.hpp"

namespace zarn::cli::compile {

// The first rule of a Make dependency file as the compiler writes it (-MMD): its target and
// prerequisites, with continuation lines joined and "\ " read as a blank inside a name.
struct DependencyRule {
    std::string target;
    std::vector<std::string> prerequisites;
};

std::optional<DependencyRule> parse_dependency_rule(std::string_view text);

// The dependency file the compiler writes beside an object: "x.cpp.o" -> "x.cpp.d".
std::filesystem::path dependency_file_of(const std::filesystem::path& object);

// An object can be reused when it is not older than its source, its dependency file names it and
// every prerequisite exists and is not newer than the object, each source and prerequisite as `looks`
// first saw it.
bool object_is_up_to_date(const std::filesystem::path& source, const std::filesystem::path& object,
                          platform::fs::FirstLooks& looks);

}  // namespace zarn::cli::compile
