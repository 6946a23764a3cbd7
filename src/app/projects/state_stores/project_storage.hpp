#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects::state_stores {

// The two per-project stores below the desktop data root.
inline constexpr std::string_view k_recovery_drafts_folder = "recovery-drafts-v1";
inline constexpr std::string_view k_project_checkpoints_folder = "project-checkpoints-v1";

// The drafts store lower-cases ASCII letters only, the checkpoint store the whole text by Unicode
// rules, so one project can have differently named folders in the two stores. Stored files rely on
// both spellings.
enum class StorageKeyVariant { drafts, checkpoints };

// Whether file names differing only in case name one file. Linux file names keep case, so a key
// folded there would give `Blink.zarn` and `blink.zarn` in one folder one store folder.
enum class FileNameCase { kept, folded };
inline constexpr FileNameCase k_host_file_name_case = FileNameCase::kept;

// The text a storage key hashes: backslashes turned into slashes and, on a file system that folds
// case, lower-cased by `variant`.
std::string project_storage_key_text(std::string_view path_text, StorageKeyVariant variant,
                                     FileNameCase file_name_case);

// 64 lower-case hex digits of the SHA-256 of the normalised project path: trimmed, resolved to its
// canonical form when it exists, then `project_storage_key_text` for this host.
std::string compute_project_storage_key(std::string_view project_path, StorageKeyVariant variant);

// The file stem of the project path as given; "Untitled" when there is none, it is not UTF-8 or it
// is blank. Surrounding blanks of a non-blank stem stay.
std::string derive_project_display_name(std::string_view project_path);

// True when `text` is empty after trimming white space: every store refuses such a project path.
bool is_blank(std::string_view text);

// Sums of file sizes stop at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// 1 to 96 ASCII letters, digits, "-" and "_": the only ids that may name a file in a store.
bool is_valid_store_id(std::string_view id);

}  // namespace zarn::app::projects::state_stores
