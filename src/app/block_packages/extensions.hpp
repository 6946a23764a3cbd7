#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/command_bodies.hpp"
#include "app/records/extension_repair.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// Extensions: block add-ons of the older kind in the data root's "extensions" folder, which are
// never loaded any more, and the import of their standard successors, block packages.
namespace zarn::app::block_packages {

inline constexpr std::string_view k_extensions_folder = "extensions";
inline constexpr std::string_view k_extensions_log_target = "corvane_lib::extensions";

std::string sanitize_extension_id(std::string_view name);
// The whole file as UTF-8 (invalid bytes as U+FFFD) without leading U+FEFF characters.
Result<std::string> read_text_file_utf8(const std::filesystem::path& path);
bool is_standard_block_package_folder(const std::filesystem::path& path);
bool has_zip_extension(const std::filesystem::path& path);
bool is_legacy_extension_runtime(const std::filesystem::path& folder);

// Logs every legacy runtime found; the list is always empty.
std::vector<json::Value> get_available_extensions(const std::filesystem::path& data_root);
Result<void> uninstall_extension(const std::filesystem::path& data_root, std::string_view ext_id);

// Blockly extension and mutator names, each once, in byte order.
struct HookNames {
    std::set<std::string> extensions;
    std::set<std::string> mutators;
};
HookNames collect_block_hook_references(const json::Value& document);
HookNames scan_extension_registrations(std::string_view script);
// Removes the named hooks everywhere in the document: (extension uses, mutators) removed.
std::pair<std::uint64_t, std::uint64_t> drop_block_hooks(json::Value& document, const HookNames& names);
// Writes a block document back: sorted members, two-space indentation, a final line feed.
Result<void> write_block_document(const std::filesystem::path& path, const json::Value& document);
// Removes from "block.json" the hooks that "generator.js" does not register.
records::HookCleanupReport repair_extension_offline(const std::filesystem::path& folder);

// get_available_extensions, import_extension, import_extensions_batch, uninstall_extension and
// repair_extension_import.
const dispatch::CommandBodies& extension_command_bodies();

}  // namespace zarn::app::block_packages
