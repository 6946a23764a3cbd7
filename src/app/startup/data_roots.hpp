#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.hpp"

namespace zarn::app::startup {

// Where the writable data root comes from: the override variable, else the first writable candidate
// below the three per-user base folders (each absent when the system cannot supply it).
struct DataRootInputs {
    // ZARN_V91_DATA_ROOT when set, whatever its value.
    std::optional<std::string> override_root{};
    std::optional<std::filesystem::path> documents{};
    std::optional<std::filesystem::path> local_data{};
    std::optional<std::filesystem::path> profile{};
};

// The inputs as this process sees them: the variable and the XDG folders.
DataRootInputs data_root_inputs_from_environment();

// The first candidate (Documents/Zarn, local data/Lumbrisk/Zarn, profile/.zarn) that accepts a probe
// file. A candidate that already existed and fails stops the search, so an existing root is never
// silently replaced by another folder.
Result<std::filesystem::path> select_writable_data_root(
    const std::optional<std::filesystem::path>& documents,
    const std::optional<std::filesystem::path>& local_data,
    const std::optional<std::filesystem::path>& profile);

// Selects the data root from `inputs` and logs the choice. An override is created but not probed.
Result<std::filesystem::path> compute_data_root(const DataRootInputs& inputs);

// The process's writable data root: computed from the environment on first use, then fixed for the
// life of the process, also when it holds an error.
Result<std::filesystem::path> try_data_root();

// ZARN_V91_DESKTOP_DATA_ROOT when set (it must be absolute), else the per-user application data folder
// of `identifier` ($XDG_CONFIG_HOME/<identifier>). Nothing is created.
Result<std::filesystem::path> resolve_desktop_data_root(const std::string& identifier);

// ZARN_V91_PRODUCT_ROOT as given when set, else $XDG_DATA_HOME/ZarnBuildEngineV91. Nothing is created.
Result<std::filesystem::path> resolve_product_root();

}  // namespace zarn::app::startup
