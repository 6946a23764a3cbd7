#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/forge/qualification_store/native_relink_folders.hpp"

namespace zarn::app::forge {

// What a NativeRelink folder claims: its report's target and the adapter row of its board.
struct NativeRelinkHintKey {
    std::string fqbn;
    std::string core_version;
    std::string cli_version;
    std::string toolchain_key;
    std::string adapter_id;

    friend auto operator<=>(const NativeRelinkHintKey&, const NativeRelinkHintKey&) = default;
};

// The key of a folder whose certificate is a NativeRelink one and whose report names a known adapter
// row consistently; no digest is checked.
std::optional<NativeRelinkHintKey> read_native_relink_hint_key(const std::filesystem::path& folder);

// Indexes the folders of every qualifications root once, so that compiles need not list them: the
// number of roots whose index is current afterwards.
std::size_t preindex_native_relink_hints(const std::filesystem::path& toolchain_root);

// The index entry of the root is complete and was made at the root's current last-write time.
bool native_relink_hints_are_current(const std::filesystem::path& root,
                                     const std::filesystem::path& canonical_root);

// A folder the current index names for the target, checked again before it is answered.
std::optional<std::filesystem::path> lookup_native_relink_hint(const std::filesystem::path& root,
                                                               const std::filesystem::path& canonical_root,
                                                               const NativeRelinkTarget& target,
                                                               const NativeRelinkAdapter& adapter);

}  // namespace zarn::app::forge
