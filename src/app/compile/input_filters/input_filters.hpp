#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arduino_client/library_commands/library_tasks.hpp"

// List filters a compile applies around library resolution and to its log. Each keeps the first
// occurrence of an item and never fails.
namespace zarn::app::compile {

// The headers that may come from an outside library: no toolchain or core header ("avr/", "sys/",
// "machine/" prefixes, Wire.h, SPI.h, the C library ...), each lower-cased name once. A kept name
// keeps its blanks.
std::vector<std::string> select_external_header_names(const std::vector<std::string>& names);

// The include match lines ("header -> folder") whose folder is one of `libraries` (forward-slash
// form, case-sensitive); lines without an arrow stay.
std::vector<std::string> filter_include_matches_to_used_libraries(
    const std::vector<std::string>& lines, const std::vector<std::filesystem::path>& libraries);

// The Arduino CLI's trimmed "Using/Used library, platform, core" and "Using board" lines, each once.
std::vector<std::string> extract_cli_usage_lines(std::string_view log);

// A library the failed compile asked for, and what asked for it ("header:Servo.h",
// "linker:undefined-reference").
struct MissingLibraryReport {
    std::string trigger;
    std::string library;
};

struct MissingLibraryInstall {
    std::string trigger;
    std::string library;
    std::optional<std::string> error;  // none when the install succeeded

    friend bool operator==(const MissingLibraryInstall&, const MissingLibraryInstall&) = default;
};

// Installs each reported library once (names compared without ASCII case, the first spelling
// installed), one after the other in report order; one outcome per install.
std::vector<MissingLibraryInstall> install_reported_missing_libraries(
    const arduino_client::library_commands::LibraryCli& cli,
    const std::vector<MissingLibraryReport>& reports);

}  // namespace zarn::app::compile
