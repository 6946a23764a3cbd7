#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/tool_manifest.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/process/answered_children.hpp"
#include "platform/process/box.hpp"

namespace zarn::engine::sysroot {

// File name of our Arduino CLI in the toolchain root's "bin".
inline constexpr std::string_view k_arduino_cli_file_name = "arduino-cli";

// File name of the managed ccache program. Not "ccache": the toolchain root's "bin/ccache/" is the
// forwarder folder that recipes point at, so the program itself needs a name of its own everywhere.
inline constexpr std::string_view k_managed_ccache_file_name = "zarn-ccache";

// Where the CLI's main package index comes from unless its configuration names another: Arduino's own.
inline constexpr std::string_view k_default_main_index_url = "https://downloads.arduino.cc/packages/package_index.json";

// Board-package index addresses written into the Arduino CLI configurations: the defaults of two
// settings, each read from its variable (unset: the default; empty: none), so that an instance can
// list its own index or none. A value that is neither https nor http of 127.0.0.1 or [::1] is left out.
inline constexpr std::string_view ESP32_PACKAGE_INDEX_URL =
    "https://espressif.github.io/arduino-esp32/package_esp32_index.json";
inline constexpr std::string_view ESP32_MIRROR_INDEX_URL =
    "https://dl.espressif.com/dl/package_esp32_index.json";
inline constexpr std::string_view k_esp32_index_url_setting = "ZARN_ESP32_PACKAGE_INDEX_URL";
inline constexpr std::string_view k_esp32_mirror_url_setting = "ZARN_ESP32_MIRROR_INDEX_URL";

// The toolchain root's tool manifest ("state/manifest.json") and its entries.
using ToolInfo = documents::ToolInfo;
using Manifest = documents::tool_manifest::Manifest;

// A manifest shared by every copy of one `Sysroot`, behind its own lock.
struct SharedManifest {
    std::mutex lock;
    Manifest manifest;
};

// The toolchain root: every folder and configuration file of the Arduino CLI and the build engine's
// caches derive from `root`. Copied freely; copies share one manifest, one store of the files' content
// digests ("cache/zarn-forge/content-digests-v1"), which serves the dependency signatures, and the kept
// dependency signatures of its build folders (`kept_signatures_path`), the boxes held for its
// builds' next compiles, and the CLIs that answered a compile and still finish their own work, by build
// folder (the next compile in the folder ends its CLI first).
struct Sysroot {
    std::filesystem::path root;
    std::shared_ptr<SharedManifest> manifest;
    std::shared_ptr<platform::fs::ContentDigestStore> content_digests = nullptr;
    std::shared_ptr<platform::fs::KeptRecords> kept_signatures = nullptr;
    std::shared_ptr<platform::process::HeldBoxes> held_boxes = nullptr;
    std::shared_ptr<platform::process::AnsweredChildren> answered_clis = nullptr;
};

// "state/dependency-signatures-v1.json" below the root, beside the kept library resolutions.
std::filesystem::path kept_signatures_path(const std::filesystem::path& root);

// As many build folders' signatures as the kept library resolutions keep.
inline constexpr std::size_t k_kept_signature_records = 48;

// Prepares the toolchain root below `base_folder` (or the per-user data folder joined with
// `product_folder_name` and "sysroot"): folders, the prebuilt-core migration, both CLI configurations
// and the manifest.
Result<Sysroot> initialize_sysroot(const std::optional<std::filesystem::path>& base_folder,
                                   std::string_view product_folder_name);

// The process-wide record: built by the first successful initialisation and handed out from then on.
// A failure is not kept, so the next caller tries again.
class SysrootCache {
public:
    template <class Initialize>
    Result<Sysroot> get_or_initialize(Initialize&& initialize) {
        {
            std::lock_guard guard(m_lock);
            if (m_sysroot) {
                return *m_sysroot;
            }
        }
        // Initialised without the lock: two first callers may both run it; the first stored wins.
        Sysroot fresh = ZARN_TRY(initialize());
        std::lock_guard guard(m_lock);
        if (!m_sysroot) {
            m_sysroot = std::move(fresh);
        }
        return *m_sysroot;
    }

private:
    std::mutex m_lock;
    std::optional<Sysroot> m_sysroot;
};

std::filesystem::path sysroot_bin_dir(const Sysroot& sysroot);

// Canonical "prebuilt_cores" below the root, then the legacy one beside the root, each only when it is
// a real directory.
std::vector<std::filesystem::path> prebuilt_core_roots(const Sysroot& sysroot);

// The canonical "prebuilt_cores" folder, created when missing.
Result<std::filesystem::path> prebuilt_cores_root_checked(const Sysroot& sysroot);

// Moves the legacy prebuilt-core cache beside the root into the root when that is safe; always leaves
// the canonical folder in place.
Result<void> migrate_prebuilt_core_cache(const std::filesystem::path& root);

// A directory itself, not a link to one.
bool is_real_directory(const std::filesystem::path& path);

// A path as a double-quoted YAML scalar with "/" separators.
std::string yaml_path_text(const std::filesystem::path& path);

// Adds `url` to "board_manager.additional_urls" of a CLI configuration text, editing lines in place so
// the user's other settings, comments and line ends stay. Unchanged when the URL is already listed.
std::string patch_cli_config_additional_urls(std::string_view config, std::string_view url);

// Template texts of the two CLI configurations for a root.
std::string main_cli_config_text(const std::filesystem::path& root);
std::string fast_cli_config_text(const std::filesystem::path& root);

}  // namespace zarn::engine::sysroot
