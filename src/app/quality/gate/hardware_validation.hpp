#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/records/library_hardware_validation.hpp"
#include "base/json/value.hpp"

namespace zarn::app::quality {

// The author's own board validation records of a "library.json" ("hardware_validation"), proven well
// formed: 1 to 64 targets with safe FQBNs, ordered levels, dates, bounded texts, existing examples and
// no repeated FQBN/core pair. The first fault is the error text. Not a certification.
std::expected<std::vector<records::LibraryHardwareValidationTarget>, std::string>
validate_hardware_validation(const std::filesystem::path& package_root, const json::Value& value);

}  // namespace zarn::app::quality
