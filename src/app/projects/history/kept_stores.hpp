#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/projects/state_stores/project_storage.hpp"

namespace zarn::app::projects::history {

// Whether what a store keeps follows a project: moved with a rename and removed with a delete.
enum class FollowsProject {
    no,
    // One folder per project below the desktop data root, named by the project's storage key.
    by_key_folder,
    // Records in one folder, each naming its project's key (the AI chats).
    by_key_field,
};

// Where a cache the process holds lies: each such row names the function that forgets it.
inline constexpr std::string_view k_process_memory = "process memory";

// One store, record file, kept folder or cache of the product: who keeps it, where, what names an entry,
// what proves an entry still holds, how much it may hold and whether it follows a project.
struct KeptStore {
    std::string_view name;
    std::string_view where;
    std::string_view owner;  // the folder below src/ whose code writes and reads it
    std::string_view key;
    std::string_view proof;
    std::string_view bound;
    FollowsProject follows = FollowsProject::no;
    // For `by_key_folder`: the folder below the desktop data root and the key variant that names a
    // project's folder there.
    std::string_view folder = {};
    state_stores::StorageKeyVariant variant = state_stores::StorageKeyVariant::drafts;
    // For a cache the process holds (`where` is `k_process_memory`): its owner's function that forgets it.
    void (*reset)() = nullptr;
    // For what lives in a process-wide static: the functions (or variables) that hold it, as its owner's
    // code names them, separated by ", ".
    std::string_view statics = {};
};

// Everything the product keeps, in the order the glossary lists it. A rename moves, and a delete
// removes, exactly the rows that follow a project.
std::span<const KeptStore> kept_stores();

// Forgets every cache the process holds, each by its row's reset: the one reset of a test that stands for
// a new process.
void reset_process_caches();

// The table as the glossary's list of stores writes it (a Markdown table).
std::string kept_stores_markdown();

}  // namespace zarn::app::projects::history
