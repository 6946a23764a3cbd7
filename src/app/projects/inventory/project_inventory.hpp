#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/ipc_records.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// An existing single-file project document, read and checked; the messages name the caller's role
// (`label`: "Source", "Destination").
Result<json::Value> read_project_inventory(const std::filesystem::path& path, std::string_view label);

// The 64 lower-case hexadecimal digits of a declared content hash: white space around it, an
// optional "sha256:" prefix and digits of either case are accepted.
Result<std::string> check_block_package_hash(std::string_view text);

// Checks each enabled block package against what is installed (identity, version, declarative
// runtime files and an intact quality report certifying the declared hash) and records the checked
// inventory in the document's "zarn_block_packages". Without an inventory nothing changes; on any
// refusal the document is left as it was.
Result<void> check_enabled_block_package_inventory(
    json::Object& document,
    const std::optional<std::vector<dispatch::BlockPackageInventoryInput>>& inventory);

}  // namespace zarn::app::projects
