#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// hardware_validation of a library's `library.json`: on which boards the library was tested and
// how far. Read from the parsed file; both records refuse members they do not define. Counts,
// dates and versions are the package quality gate's checks.

enum class LibraryHardwareValidationLevel { compile, upload, runtime };

struct LibraryHardwareValidationTarget {
    std::string fqbn;
    std::optional<std::string> board_name;
    std::optional<std::string> core_version;
    std::vector<LibraryHardwareValidationLevel> levels;
    std::string tested_at;
    std::optional<std::string> zarn_version;
    std::optional<std::string> example;
    std::optional<std::string> notes;

    friend bool operator==(const LibraryHardwareValidationTarget&,
                           const LibraryHardwareValidationTarget&) = default;
};

struct LibraryHardwareValidation {
    std::vector<LibraryHardwareValidationTarget> tested_targets;

    friend bool operator==(const LibraryHardwareValidation&, const LibraryHardwareValidation&) = default;
};

const json::Enumeration<LibraryHardwareValidationLevel>& json_enumeration(
    json::Tag<LibraryHardwareValidationLevel>);
const json::Record<LibraryHardwareValidationTarget>& json_record(json::Tag<LibraryHardwareValidationTarget>);
const json::Record<LibraryHardwareValidation>& json_record(json::Tag<LibraryHardwareValidation>);

}  // namespace zarn::app::records
