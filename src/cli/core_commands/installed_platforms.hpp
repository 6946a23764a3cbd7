#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "cli/core_commands/index_store.hpp"
#include "cli/core_commands/package_index.hpp"

namespace zarn::cli {

struct InstalledBoard {
    std::string name;
    std::string fqbn;
};

// One installed platform (its newest installed version) as "core list" shows it.
struct InstalledPlatform {
    std::string vendor;
    std::string architecture;
    std::string version;
    std::string latest_version;  // the newest the indexes offer, else the installed one
    bool indexed = false;
    std::string name;
    std::string maintainer;
    std::string website;
    std::string email;
    std::vector<std::string> types;
    std::string help_online;
    std::vector<InstalledBoard> boards;
};

// The platforms installed below `data`, ordered by id, each with what its "installed.json" and
// boards files say and the newest version the indexes know.
std::vector<InstalledPlatform> installed_platforms(const std::filesystem::path& data,
                                                   const std::vector<PackageIndex>& indexes);

// "core list" as the real CLI prints it: a table, or "No platforms installed.".
std::string core_list_text(const std::vector<InstalledPlatform>& platforms);
// "core list --format json": {"platforms": [...]}.
json::Value core_list_document(const std::vector<InstalledPlatform>& platforms);

// Removes every installed version of vendor:architecture and the tools no other installed platform
// needs; fails with "Platform 'vendor:architecture' is not installed" when none is.
Result<void> uninstall_platform(const std::filesystem::path& data, std::string_view vendor,
                                std::string_view architecture, const LineSink& out);

}  // namespace zarn::cli
