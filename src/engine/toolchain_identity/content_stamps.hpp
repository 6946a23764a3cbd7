#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"

namespace zarn::engine::toolchain_identity {

// Appends "file" 0 <path relative to root> 0, then "readable" 0 <u64le length> <content> or
// "unreadable" 0, then LF.
void stamp_platform_configuration_file(hash::Sha256& hash, const std::filesystem::path& root,
                                       const std::filesystem::path& file);

// The portable stamp (64 hex digits) of sorted folders and files below `root`; memoised under
// `memo_key` together with the path stamps of everything it covered.
std::string strong_content_stamp(const std::string& memo_key, const std::filesystem::path& root,
                                 std::string_view label, std::vector<std::filesystem::path> files,
                                 std::vector<std::filesystem::path> directories);

// The memoised stamp, while every covered file and folder is unchanged.
std::optional<std::string> lookup_strong_content_memo(const std::string& memo_key);

// Label, 0 and the stamp of the whole folder, or "missing" LF when it is no folder: the bytes a key's
// stream takes for the tree.
std::string stamp_complete_tree(const std::filesystem::path& folder, std::string_view label);

// Lists the tree at `root` (entered also when `root` is a link to a folder): its folders, its other
// entries as files, and a link below it as its canonical target, never entered. `leave_out` names (in
// ASCII lower case) entries of the root that are left out. False when the root could not be listed.
bool collect_tree_inputs(const std::filesystem::path& root, std::vector<std::filesystem::path>& files,
                         std::vector<std::filesystem::path>& directories,
                         std::span<const std::string_view> leave_out = {});

}  // namespace zarn::engine::toolchain_identity
