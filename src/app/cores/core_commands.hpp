#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_bodies.hpp"
#include "app/records/board_packages.hpp"
#include "base/error/error.hpp"

namespace zarn::app::cores {

// The bodies of the core commands: installation, its cancellation, the package index and the list of
// installed cores.
const dispatch::CommandBodies& command_bodies();

// The cores installed in the toolchain root's "packages/<vendor>/hardware/<architecture>/<version>"
// folders, each with its newest version, in listing order; unreadable folders contribute nothing.
std::vector<records::InstalledCoreEntry> list_installed_cores(const std::filesystem::path& toolchain_root);

// The versions of the core "vendor:architecture" a package index lists, newest first, each once;
// texts that cannot be versions are left out.
Result<std::vector<std::string>> list_core_versions_from_index(std::string_view core_id,
                                                               std::string_view body);

// One core ("vendor:architecture") a package index offers, with the versions it holds in index order.
struct OfferedCore {
    std::string core;
    std::vector<std::string> versions;

    friend bool operator==(const OfferedCore&, const OfferedCore&) = default;
};

// The cores a package index offers, each once; names that cannot be folders are left out.
Result<std::vector<OfferedCore>> bundled_index_cores(std::string_view index_json);

}  // namespace zarn::app::cores
