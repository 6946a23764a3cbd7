#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs/temp_file.hpp"

// What writes killed on their way leave beside their destinations, and its removal at start. Every
// staging folder, extraction and temporary file the product makes is held by a lock while its writer
// lives, so one whose lock is free is a leftover, whoever made it; one of a writer still running stays.
namespace zarn::app::leftovers {

// The folders the product stages work in.
struct LeftoverRoots {
    std::filesystem::path data_root;
    std::filesystem::path desktop_data_root;
    std::filesystem::path boards_root;
    std::filesystem::path temp_root;
    // The CLI's configuration and the compile state are below it, the sketchbook usually too.
    std::filesystem::path toolchain_root;
};

enum class LeftoverKind {
    // A folder of `prefix` and a UUID.
    staging_folder,
    // The extractor's staging folder beside an archive's destination.
    extraction,
    // A file of `prefix`, a UUID and `suffix`.
    temp_file,
};

struct LeftoverPlace {
    // Reached from the root it lies in with no link on the way: a link put in the place of the folder
    // or of one above it never leads the sweep elsewhere.
    platform::fs::SweptFolder folder;
    LeftoverKind kind;
    std::string_view prefix;
    std::string_view suffix;
};

// The one list of every place and name shape the sweep covers.
std::vector<LeftoverPlace> leftover_places(const LeftoverRoots& roots);

// Removes the leftovers of every place of the list.
void sweep_leftovers(const LeftoverRoots& roots);

}  // namespace zarn::app::leftovers
