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
