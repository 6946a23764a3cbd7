#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/release_core_seed.hpp"
#include "engine/fqbn/board_target.hpp"

// The Release Core seed of an AVR board: the `core` folder of a certified Release build, sealed by a
// manifest inside it and a certificate in the metadata folder, so that a later Release build whose
// dependency graph changed starts from these Core objects instead of compiling the Core again.
// Nothing is trusted that is not re-derived: every file, executable and header is pinned by identity.
namespace zarn::engine::release_core_seed {

using documents::CoreObjectIdentity;
using documents::ExternalFileIdentity;
using documents::FileIdentity;
using documents::ReleaseCoreSeedCertificate;
using documents::ReleaseCoreSeedManifest;
using Paths = std::vector<std::filesystem::path>;

inline constexpr std::string_view k_certificate_prefix = "release_core_seed_certificate_";
inline constexpr std::string_view k_quarantine_prefix = ".zarn-release-core-quarantine-v1-";

// What the build that wants a seed asserts about itself.
struct ReleaseCoreSeedRequest {
    fqbn::BoardTarget board;  // matched by the text it writes
    std::string cli_version;
    std::string toolchain_key;
    std::string authorization_key;
    std::string property_contract_sha256;
    std::filesystem::path build_dir;
    std::filesystem::path platform_root;
    std::filesystem::path metadata_root;
    std::filesystem::path certificate_path;
    std::filesystem::path cli_executable;
    Paths process_roots;
    std::uint64_t toolchain_identity_generation = 0;
};

struct CoreCompileCommand {
    std::filesystem::path working_directory;
    std::filesystem::path compiler_executable;
    std::filesystem::path source;
    std::filesystem::path object;
    std::filesystem::path depfile;
    std::string command_sha256;
};

struct CoreTreeIdentity {
    std::vector<FileIdentity> files;  // by the bytes of the relative path
    std::uint64_t total_bytes = 0;
    std::string tree_sha256;
};

// The certified AVR Release baseline as far as capture reads it.
struct SeedBaseline {
    std::string access_mode;
    std::string canonical_fqbn;
    std::string cli_version;
    std::string toolchain_key;
    std::string authorization_key;
    std::uint64_t toolchain_identity_generation = 0;
    std::string canonical_build_dir;
    std::string property_contract_sha256;
    std::vector<CoreCompileCommand> core_commands;
    std::string core_command_graph_sha256;
};

class SeedMemo;

struct LoadedReleaseCoreSeed {
    ReleaseCoreSeedManifest manifest;
    ReleaseCoreSeedCertificate certificate;
    ReleaseCoreSeedRequest request;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    // What admission proved; the restore's checks hash again only the files whose version changed.
    std::shared_ptr<SeedMemo> memo;
};

struct StagedReleaseCoreSeed {
    std::filesystem::path quarantine_path;
    LoadedReleaseCoreSeed seed;
};

struct SealedSeed {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Identities and path guards.
bool is_safe_relative_path(const std::filesystem::path& path);
Result<FileIdentity> build_file_identity(const std::filesystem::path& path,
                                         const std::filesystem::path& canonical_build);
Result<void> verify_build_file_identity(const FileIdentity& recorded,
                                        const std::filesystem::path& canonical_build);
Result<ExternalFileIdentity> external_file_identity(const std::filesystem::path& path, const Paths& roots);
Result<ExternalFileIdentity> executable_identity(const std::filesystem::path& path);
Result<std::filesystem::path> compiler_installation_root(const std::filesystem::path& compiler);
Result<Paths> admitted_process_roots(const Paths& paths);
Result<std::filesystem::path> resolve_seed_certificate_path(const std::filesystem::path& metadata_folder,
                                                            const std::filesystem::path& certificate_path);

// One Core object pinned with its compiler, command, source and every header its depfile names.
Result<CoreObjectIdentity> bind_core_object(const CoreCompileCommand& command,
                                            const std::filesystem::path& canonical_build,
                                            const std::filesystem::path& canonical_platform_root,
                                            const Paths& process_roots);

Result<CoreTreeIdentity> capture_core_tree_identity(const std::filesystem::path& canonical_build);
std::vector<std::string> bound_core_paths(const ReleaseCoreSeedManifest& manifest);  // sorted, each once
std::string core_command_graph_sha256(const std::vector<CoreObjectIdentity>& objects,
                                      const std::filesystem::path& canonical_build);
std::vector<ExternalFileIdentity> compiler_executable_set(const std::vector<CoreObjectIdentity>& objects);

std::string serialize_release_core_seed_manifest(const ReleaseCoreSeedManifest& manifest);
std::string serialize_release_core_seed_certificate(const ReleaseCoreSeedCertificate& certificate);

// Revokes any earlier certificate, then seals the build's `core` folder: manifest first, certificate last.
Result<SealedSeed> capture_release_core_seed(const SeedBaseline& baseline,
                                             const std::filesystem::path& platform_root,
                                             const std::filesystem::path& metadata_folder,
                                             const std::filesystem::path& certificate_path,
                                             const std::filesystem::path& cli_executable,
                                             const Paths& process_roots);

// Admission: the certificate belongs to this request and seals the manifest, and every recorded file
// still has its identity. Never writes.
Result<LoadedReleaseCoreSeed> load_release_core_seed(ReleaseCoreSeedRequest request);
Result<LoadedReleaseCoreSeed> verify_release_core_seed(const ReleaseCoreSeedManifest& manifest,
                                                       const ReleaseCoreSeedCertificate& certificate,
                                                       const ReleaseCoreSeedRequest& request);
// The whole admission again after the Arduino CLI ran: the same documents and the same tree.
Result<void> verify_seed_staged_proof(const StagedReleaseCoreSeed& staged);

// Moves the build folder aside into a quarantine beside it and moves only the verified `core` back;
// any failure after the move leaves an empty build folder (or says it could not).
Result<StagedReleaseCoreSeed> quarantine_and_restore_seed(LoadedReleaseCoreSeed seed,
                                                          const std::filesystem::path& managed_build_root);
Result<void> remove_seed_quarantine(const std::filesystem::path& quarantine,
                                    const std::filesystem::path& managed_build_root);

}  // namespace zarn::engine::release_core_seed
