/*
 * Seals a finished Core build into a manifest and a certificate, admits that pair again later, and
 * swaps a build folder for one that holds only the verified Core. Capture removes the old
 * certificate first and writes the new one last, after the manifest whose digest it carries.
 * Loading goes from certificate to manifest to files; the slow hashing runs in parallel, but
 * failures are reported in a fixed order of steps. Restoring moves the old build into quarantine,
 * takes "core" back and verifies again. A `SeedMemo` travels with the loaded seed, so unchanged
 * files need not be hashed twice.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/processors.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"
#include "engine/release_core_seed/seed_support.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"
#include "engine/fqbn/board_platform.hpp"

namespace zarn::engine::release_core_seed {

namespace fs = std::filesystem;
namespace avr = native_relink::avr;

namespace {

// Written into the manifest and compared exactly during verification, so changing this text makes
// existing seeds unusable.
constexpr std::string_view k_manifest_contract =
    "zarn-release-core-seed-v1:avr-certified-core-variant-dep-command";
constexpr std::string_view k_capability_class = "arduino-avr-release-core-seed";
constexpr std::string_view k_certificate_contract = "zarn-release-core-seed-certificate-v1";
constexpr std::string_view k_profile = "release";
// Applied to the commands at capture and to the recorded objects at verification, so a manifest
// that was sealed does not fail this limit later.
constexpr std::size_t k_max_core_objects = 512;
// A check whose files are mostly known to the memo is a few milliseconds of work: more threads than
// this cost more to start and to join, on a busy machine above all, than they take off.
constexpr std::size_t k_max_object_shares = 3;

// Sets apart the quarantine names made by one process; the process id in the name does so between
// processes running at the same time.
std::atomic<std::uint64_t> g_quarantine_counter{0};

// Compares the numbers first, so files of different size are told apart without looking at the
// texts.
bool same_external(const ExternalFileIdentity& a, const ExternalFileIdentity& b) {
    return a.size == b.size && a.canonical_path == b.canonical_path && a.sha256 == b.sha256;
}

std::string slash(const fs::path& path) {
    return path_text::to_forward_slash_path(path.string());
}

fs::path manifest_path_of(const fs::path& build) {
    // Because it lies inside "core", the manifest moves along when that folder is renamed back
    // into a restored build.
    return build / "core" / std::string(documents::k_release_core_seed_manifest_file_name);
}

Result<std::string> read_whole(const fs::path& path, std::size_t bound) {
    return platform::fs::read_regular_file_bounded(path, bound);
}

// The object outputs must stay distinct on a case-folding file system too.
bool outputs_collide(const std::vector<CoreObjectIdentity>& objects) {
    std::set<std::string> folded;
    for (const CoreObjectIdentity& object : objects) {
        std::string key = object.object.relative_path;
        std::ranges::transform(key, key.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        // "core/Wire.o" and "core/wire.o" fold to the same key, and the second insert reports the
        // clash.
        if (!folded.insert(std::move(key)).second) {
            return true;
        }
    }
    return false;
}

// Our Arduino CLI keeps beside its archive the record of the inputs that made it; without it the CLI
// would replace the seeded archive. It is bound by the tree digest like every other file.
constexpr std::string_view k_cli_archive_record = "core/core.key";

// The tree's files that compile commands must bind.
std::vector<std::string> tree_paths(const CoreTreeIdentity& tree) {
    std::vector<std::string> paths;
    for (const FileIdentity& file : tree.files) {
        // No compile command names this record, so leaving it in would make the membership
        // comparison with `bound_core_paths` fail.
        if (file.relative_path != k_cli_archive_record) {
            paths.push_back(file.relative_path);
        }
    }
    // The result is compared element by element with a list that comes sorted out of a set, so
    // both need the same byte order.
    std::ranges::sort(paths);
    return paths;
}

Result<void> commit(const fs::path& destination, std::string_view bytes) {
    if (auto committed = platform::fs::commit_file_atomically(destination, bytes); !committed) {
        return std::unexpected(native_relink::gate_error_to_error(avr::gate_error_of(committed.error())));
    }
    return {};
}

}  // namespace

Result<SealedSeed> capture_release_core_seed(const SeedBaseline& baseline, const fs::path& platform_root,
                                             const fs::path& metadata_folder,
                                             const fs::path& certificate_path, const fs::path& cli_executable,
                                             const Paths& process_roots) {
    // The path is checked before anything is deleted, so the removal below can only hit a name
    // with the certificate prefix directly in the metadata folder.
    const fs::path certificate_file =
        ZARN_TRY(resolve_seed_certificate_path(metadata_folder, certificate_path));
    std::error_code error;
    // Done before any other check, so a capture that fails later leaves no certificate for the
    // earlier state. A certificate that does not exist is not an error here: `fs::remove` then
    // just returns false.
    fs::remove(certificate_file, error);
    if (error) {
        return fail_with_cause(
            fmt::format("ReleaseCoreSeed could not revoke certificate {}", certificate_file.string()),
            Error(error.message()));
    }
    if (baseline.access_mode != "certified" || !fqbn::is_avr_fqbn(baseline.canonical_fqbn) ||
        baseline.core_commands.empty() || baseline.core_commands.size() > k_max_core_objects) {
        return fail("ReleaseCoreSeed requires a locally performance-qualified bounded AVR native baseline");
    }
    const fs::path build = ZARN_TRY(plain(avr::require_ordinary_directory(baseline.canonical_build_dir)));
    const fs::path platform = ZARN_TRY(plain(avr::require_ordinary_directory(platform_root)));
    SeedMemo memo;
    SeedCheck check(memo);
    // Only success matters here. Unusable roots fail before any file is hashed, and each
    // `bind_core_object` asks for the list again, with its folders answered by `check`.
    ZARN_TRY(admitted_process_roots(process_roots, check));

    ReleaseCoreSeedManifest manifest;
    manifest.schema_version = 1;
    manifest.engine_contract = std::string(k_manifest_contract);
    manifest.capability_class = std::string(k_capability_class);
    manifest.canonical_fqbn = baseline.canonical_fqbn;
    manifest.profile = std::string(k_profile);
    manifest.cli_version = baseline.cli_version;
    manifest.cli_executable = ZARN_TRY(executable_identity(cli_executable, check));
    manifest.toolchain_key = baseline.toolchain_key;
    manifest.toolchain_identity_generation = baseline.toolchain_identity_generation;
    manifest.authorization_key = baseline.authorization_key;
    manifest.property_contract_sha256 = baseline.property_contract_sha256;
    manifest.canonical_build_dir = build.string();
    manifest.core_archive = ZARN_TRY(build_file_identity(build / "core" / "core.a", build, check));
    for (const CoreCompileCommand& command : baseline.core_commands) {
        manifest.core_objects.push_back(
            ZARN_TRY(bind_core_object(command, build, platform, process_roots, check)));
    }
    // Puts the objects in a fixed order, so the manifest's bytes, and with them its digest, do not
    // depend on the order of the compile commands.
    std::ranges::sort(manifest.core_objects, {},
                      [](const CoreObjectIdentity& o) { return o.object.relative_path; });
    if (outputs_collide(manifest.core_objects)) {
        return fail("ReleaseCoreSeed Core object outputs collide");
    }
    // Walks the folder only after the objects are bound; their files were read through the same
    // `check`, so mainly the remaining ones still have to be hashed.
    const CoreTreeIdentity tree = ZARN_TRY(capture_core_tree_identity(build, check));
    manifest.core_command_graph_sha256 = core_command_graph_sha256(manifest.core_objects, build);
    // The digest is worked out from the bound objects, with resolved paths, and has to equal the
    // one the baseline brought along.
    if (manifest.core_command_graph_sha256 != baseline.core_command_graph_sha256) {
        return fail("ReleaseCoreSeed native CCDB Core command graph changed during capture");
    }
    manifest.core_tree_sha256 = tree.tree_sha256;
    // Compares in both directions: a stray "core/old.o" that no command produced stops the
    // capture, and so does a bound file the walk did not find.
    if (tree_paths(tree) != bound_core_paths(manifest)) {
        return fail("ReleaseCoreSeed Core tree contains unbound files");
    }
    // The same string is measured, written and hashed, so the digest in the certificate describes
    // exactly the bytes handed to `commit`.
    const std::string manifest_bytes = serialize_release_core_seed_manifest(manifest);
    if (manifest_bytes.size() > documents::k_release_core_seed_manifest_max_bytes) {
        return fail("ReleaseCoreSeed manifest exceeds the byte bound");
    }
    // Comes before the certificate: if the process stops in between, a manifest without a
    // certificate remains, and loading refuses that. Writing into "core" after the tree was
    // captured does not upset the digest, as the walk leaves the manifest out.
    ZARN_TRY(commit(manifest_path_of(build), manifest_bytes));

    ReleaseCoreSeedCertificate certificate;
    // The values below are copied from the manifest, not from the baseline, because admission
    // later compares the two documents field by field.
    certificate.schema_version = 1;
    certificate.engine_contract = std::string(k_certificate_contract);
    certificate.manifest_sha256 = hash::sha256_hex(manifest_bytes);
    certificate.core_tree_sha256 = manifest.core_tree_sha256;
    certificate.core_command_graph_sha256 = manifest.core_command_graph_sha256;
    certificate.property_contract_sha256 = manifest.property_contract_sha256;
    certificate.authorization_key = manifest.authorization_key;
    certificate.canonical_fqbn = manifest.canonical_fqbn;
    certificate.profile = manifest.profile;
    certificate.cli_version = manifest.cli_version;
    certificate.toolchain_key = manifest.toolchain_key;
    certificate.toolchain_identity_generation = manifest.toolchain_identity_generation;
    certificate.cli_executable = manifest.cli_executable;
    certificate.compiler_executables = compiler_executable_set(manifest.core_objects);
    const std::string certificate_bytes = serialize_release_core_seed_certificate(certificate);
    if (certificate_bytes.size() > documents::k_release_core_seed_certificate_max_bytes) {
        return fail("ReleaseCoreSeed certificate exceeds the byte bound");
    }
    // The path is resolved a second time because the metadata folder may have changed while the
    // files were being hashed.
    ZARN_TRY(commit(ZARN_TRY(resolve_seed_certificate_path(metadata_folder, certificate_path)),
                    certificate_bytes));
    return SealedSeed{tree.files.size(), tree.total_bytes};
}

namespace {

// Step by step the checks of one recorded Core object against the files as they are now.
Result<void> verify_core_object(const CoreObjectIdentity& object, const fs::path& build,
                                const fs::path& platform, const Paths& process_roots, SeedCheck& check) {
    // The single parts are checked before the whole binding, so a failure names the part that
    // changed. The repeated questions in `bind_core_object` cost little, since `check` already
    // holds the answers.
    if (!hash::is_sha256_hex(object.command_sha256)) {
        return fail("ReleaseCoreSeed Core command binding is malformed");
    }
    if (!same_external(ZARN_TRY(executable_identity(object.compiler_executable.canonical_path, check)),
                       object.compiler_executable)) {
        return fail("ReleaseCoreSeed compiler executable identity changed");
    }
    // A recorded source of size 0 or without a proper digest is refused before its path is looked
    // up at all.
    if (!hash::is_sha256_hex(object.source.sha256) || object.source.size == 0) {
        return fail("ReleaseCoreSeed external file identity is malformed");
    }
    if (!same_external(ZARN_TRY(external_file_identity(object.source.canonical_path, {platform}, check)),
                       object.source)) {
        return fail("ReleaseCoreSeed external input changed: {}", object.source.canonical_path);
    }
    ZARN_TRY(verify_build_file_identity(object.object, build, check));
    ZARN_TRY(verify_build_file_identity(object.depfile, build, check));
    // Rebuilds the compile command from the record. The values are given by position, so their
    // order has to follow the members of `CoreCompileCommand`.
    const CoreCompileCommand command{object.working_directory,
                                     object.compiler_executable.canonical_path,
                                     object.source.canonical_path,
                                     build / object.object.relative_path,
                                     build / object.depfile.relative_path,
                                     object.command_sha256};
    // This is where a changed header is found: the depfile is parsed again and its dependencies
    // are hashed and compared with the recorded ones.
    if (ZARN_TRY(bind_core_object(command, build, platform, process_roots, check)) != object) {
        return fail("ReleaseCoreSeed Core object/dependency binding changed");
    }
    return {};
}

// The file checks of one verification (Core archive, Core objects, core tree, command graph), each with
// its own outcome.
struct FileChecks {
    Result<void> archive;
    std::vector<Result<void>> objects;
    CoreTreeListing tree;
    // Has no outcome of its own, because it is computed from the manifest's text without looking
    // at any file.
    std::string command_graph_sha256;
};

// The file checks run side by side: none of them writes or depends on another, so the caller takes the
// first failure in the order of the steps, as one by one. The Core objects are shared out in manifest
// order; of the tree only the walk runs here, as its files are mostly the objects' and their depfiles,
// whose identities the caller then finds checked.
FileChecks check_files_side_by_side(const ReleaseCoreSeedManifest& manifest,
                                    const ReleaseCoreSeedRequest& request, const fs::path& build,
                                    const fs::path& platform, SeedCheck& check) {
    const std::vector<CoreObjectIdentity>& objects = manifest.core_objects;
    // At most three shares, and fewer if the processors or the number of objects do not call for
    // them.
    const std::size_t shares =
        std::min(k_max_object_shares,
                 runtime::parallel_worker_count(runtime::available_processors(), objects.size()));
    const Error unfinished("ReleaseCoreSeed Core check did not complete");
    // Everything starts out as a failure, so a step that never ran cannot be taken for one that
    // passed. The vector has its full length before the tasks start, so each writes its own
    // elements without a lock.
    FileChecks checks{std::unexpected(unfinished),
                      std::vector<Result<void>>(objects.size(), Result<void>(std::unexpected(unfinished))),
                      CoreTreeListing{{}, 0, std::unexpected(unfinished)},
                      {}};
    // The walk, the archive and the digest together take less than one share of the objects.
    runtime::run_in_parallel(1 + shares, [&](std::size_t task) {
        // Task 0 takes the walk, the archive and the digest; tasks 1 to `shares` take the objects.
        if (task == 0) {
            checks.tree = list_core_tree(build);
            checks.archive = verify_build_file_identity(manifest.core_archive, build, check);
            checks.command_graph_sha256 = core_command_graph_sha256(objects, build);
        } else {
            // Each share takes every `shares`-th object: with 3 shares and 8 objects, task 1
            // checks 0, 3 and 6, task 2 checks 1, 4 and 7, and task 3 checks 2 and 5.
            for (std::size_t index = task - 1; index < objects.size(); index += shares) {
                checks.objects[index] =
                    verify_core_object(objects[index], build, platform, request.process_roots, check);
                // The slots left out still say "did not complete", but the caller goes through the
                // vector from the front and meets the real failure first. If object 3 fails,
                // object 6 is never looked at.
                if (!checks.objects[index]) {
                    break;  // what this share would check next comes later in the manifest
                }
            }
        }
        return true;
    });
    return checks;
}

// Admission after the certificate's own checks: the sealed manifest, its bindings to the certificate,
// the recorded compilers and the verification. None of these steps needs the Arduino CLI's identity.
Result<LoadedReleaseCoreSeed> admit_sealed_manifest(const ReleaseCoreSeedCertificate& certificate,
                                                    const ReleaseCoreSeedRequest& request,
                                                    std::shared_ptr<SeedMemo> memo) {
    const fs::path manifest_file = manifest_path_of(request.build_dir);
    // The status is that of the entry itself, so a symbolic link is not a regular file and is
    // refused below, even if it points to a proper manifest.
    const auto manifest_status = platform::fs::stat_no_follow(manifest_file);
    if (!manifest_status) {
        return fail_with_cause("ReleaseCoreSeed manifest is missing", manifest_status.error());
    }
    if (!S_ISREG(manifest_status->st_mode) || static_cast<std::size_t>(manifest_status->st_size) >
                                                  documents::k_release_core_seed_manifest_max_bytes) {
        return fail("ReleaseCoreSeed manifest is unsafe or exceeds the byte bound");
    }
    const std::string manifest_text =
        ZARN_TRY(read_whole(manifest_file, documents::k_release_core_seed_manifest_max_bytes));
    // The digest is compared before the text is parsed, so only the bytes the certificate was
    // sealed over reach the parser.
    if (hash::sha256_hex(manifest_text) != certificate.manifest_sha256) {
        return fail("ReleaseCoreSeed Core manifest changed after integrity sealing");
    }
    ReleaseCoreSeedManifest manifest =
        ZARN_TRY(documents::deserialize_release_core_seed_manifest(manifest_text));
    // The certificate repeats these manifest fields, and both documents have to agree on them even
    // when the digest fits. The compiler lists compare equal only because both were sorted the
    // same way by `compiler_executable_set`.
    const bool bound = manifest.core_tree_sha256 == certificate.core_tree_sha256 &&
                       manifest.core_command_graph_sha256 == certificate.core_command_graph_sha256 &&
                       manifest.property_contract_sha256 == certificate.property_contract_sha256 &&
                       manifest.authorization_key == certificate.authorization_key &&
                       manifest.canonical_fqbn == certificate.canonical_fqbn &&
                       manifest.profile == certificate.profile &&
                       manifest.cli_version == certificate.cli_version &&
                       manifest.cli_executable == certificate.cli_executable &&
                       manifest.toolchain_key == certificate.toolchain_key &&
                       manifest.toolchain_identity_generation == certificate.toolchain_identity_generation &&
                       compiler_executable_set(manifest.core_objects) == certificate.compiler_executables;
    if (!bound) {
        return fail("ReleaseCoreSeed certificate and Core manifest bindings differ");
    }
    // This check has its own view of the files; the memo behind it is shared with the thread that
    // hashes the Arduino CLI.
    SeedCheck check(*memo);
    for (const ExternalFileIdentity& compiler : certificate.compiler_executables) {
        if (!same_external(ZARN_TRY(executable_identity(compiler.canonical_path, check)), compiler)) {
            return fail("ReleaseCoreSeed recorded compiler executable identity changed");
        }
    }
    const VerifiedTree tree = ZARN_TRY(verify_seed_files(manifest, certificate, request, *memo));
    // The memo goes along in the result, so a later restore can reuse the digests. Moving it here
    // is possible because the verification above has finished with it.
    return LoadedReleaseCoreSeed{std::move(manifest), certificate,      request,
                                 tree.file_count,     tree.total_bytes, std::move(memo)};
}

}  // namespace

Result<LoadedReleaseCoreSeed> load_release_core_seed(ReleaseCoreSeedRequest request) {
    const fs::path certificate_file =
        ZARN_TRY(resolve_seed_certificate_path(request.metadata_root, request.certificate_path));
    const auto certificate_status = platform::fs::stat_no_follow(certificate_file);
    if (!certificate_status) {
        return fail_with_cause("ReleaseCoreSeed certificate is missing", certificate_status.error());
    }
    // An empty certificate, a link or anything else that is not a regular file stops here, before
    // a read is tried.
    if (!S_ISREG(certificate_status->st_mode) || certificate_status->st_size == 0 ||
        static_cast<std::size_t>(certificate_status->st_size) >
            documents::k_release_core_seed_certificate_max_bytes) {
        return fail("ReleaseCoreSeed certificate is unsafe or exceeds the byte bound");
    }
    // The bound applies to the read as well, since the file may have grown after its status was
    // taken.
    const std::string certificate_text =
        ZARN_TRY(read_whole(certificate_file, documents::k_release_core_seed_certificate_max_bytes));
    const ReleaseCoreSeedCertificate certificate =
        ZARN_TRY(documents::deserialize_release_core_seed_certificate(certificate_text));
    // The steps after the certificate's match never write and do not depend on the Arduino CLI's
    // identity, so they run while it is hashed; the answer is still the first failure in the order of the
    // steps. The memo hashes the CLI once for both.
    auto memo = std::make_shared<SeedMemo>();
    SeedCheck check(*memo);
    const Error unfinished("ReleaseCoreSeed admission did not complete");
    // Both results start as failures and each task writes only its own, so no lock is needed and a
    // task that did not run cannot pass.
    Result<ExternalFileIdentity> current_cli = std::unexpected(unfinished);
    Result<LoadedReleaseCoreSeed> admitted = std::unexpected(unfinished);
    runtime::run_in_parallel(2, [&](std::size_t task) {
        if (task == 0) {
            current_cli = executable_identity(request.cli_executable, check);
        } else {
            admitted = admit_sealed_manifest(certificate, request, memo);
        }
        return true;
    });
    // The results are judged in a fixed order whichever thread finished first: the CLI's identity,
    // then the certificate against the request, and last the admission. A failed admission stays
    // hidden while one of the first two fails.
    const ExternalFileIdentity cli = ZARN_TRY(std::move(current_cli));
    // The certificate is held against the request and the constants here, while
    // `admit_sealed_manifest` holds it against the manifest. The digests must also be well-formed,
    // so two equal but malformed keys do not pass.
    const bool matches = certificate.schema_version == 1 &&
                         certificate.engine_contract == k_certificate_contract &&
                         certificate.canonical_fqbn == request.board.text() &&
                         certificate.cli_version == request.cli_version &&
                         certificate.toolchain_key == request.toolchain_key &&
                         certificate.toolchain_identity_generation == request.toolchain_identity_generation &&
                         certificate.authorization_key == request.authorization_key &&
                         certificate.property_contract_sha256 == request.property_contract_sha256 &&
                         certificate.profile == k_profile && same_external(certificate.cli_executable, cli) &&
                         hash::is_sha256_hex(certificate.manifest_sha256) &&
                         hash::is_sha256_hex(certificate.core_tree_sha256) &&
                         hash::is_sha256_hex(certificate.core_command_graph_sha256) &&
                         hash::is_sha256_hex(certificate.authorization_key) &&
                         hash::is_sha256_hex(certificate.property_contract_sha256) &&
                         !certificate.compiler_executables.empty();
    if (!matches) {
        return fail("ReleaseCoreSeed certificate does not match the current request identity");
    }
    return admitted;
}

Result<LoadedReleaseCoreSeed> verify_release_core_seed(const ReleaseCoreSeedManifest& manifest,
                                                       const ReleaseCoreSeedCertificate& certificate,
                                                       const ReleaseCoreSeedRequest& request) {
    // Works on documents the caller already has and reads neither of them from disk; only the
    // files they describe are checked, with a memo that starts out empty.
    auto memo = std::make_shared<SeedMemo>();
    const VerifiedTree tree = ZARN_TRY(verify_seed_files(manifest, certificate, request, *memo));
    return LoadedReleaseCoreSeed{manifest, certificate, request, tree.file_count, tree.total_bytes, memo};
}

Result<VerifiedTree> verify_seed_files(const ReleaseCoreSeedManifest& manifest,
                                       const ReleaseCoreSeedCertificate& certificate,
                                       const ReleaseCoreSeedRequest& request, SeedMemo& memo) {
    // Everything that can be decided from the manifest and the request alone is tested first, so a
    // seed for another board or toolchain is refused without hashing a file.
    const bool header =
        manifest.schema_version == 1 && manifest.engine_contract == k_manifest_contract &&
        manifest.capability_class == k_capability_class && manifest.profile == k_profile &&
        fqbn::is_avr_fqbn(manifest.canonical_fqbn) && manifest.canonical_fqbn == request.board.text() &&
        manifest.cli_version == request.cli_version && manifest.toolchain_key == request.toolchain_key &&
        manifest.toolchain_identity_generation == request.toolchain_identity_generation &&
        manifest.authorization_key == request.authorization_key &&
        manifest.property_contract_sha256 == request.property_contract_sha256 &&
        hash::is_sha256_hex(manifest.authorization_key) &&
        hash::is_sha256_hex(manifest.property_contract_sha256) &&
        hash::is_sha256_hex(manifest.core_tree_sha256) &&
        hash::is_sha256_hex(manifest.core_command_graph_sha256) && !manifest.core_objects.empty() &&
        manifest.core_objects.size() <= k_max_core_objects;
    if (!header) {
        return fail("ReleaseCoreSeed manifest header/authorization does not match this request");
    }
    const fs::path build = ZARN_TRY(plain(avr::require_ordinary_directory(request.build_dir)));
    // A seed belongs to one place: a build folder copied elsewhere fails here even if its files
    // are identical.
    if (slash(build) != path_text::to_forward_slash_path(manifest.canonical_build_dir)) {
        return fail("ReleaseCoreSeed canonical build directory changed");
    }
    const fs::path platform = ZARN_TRY(plain(avr::require_ordinary_directory(request.platform_root)));
    // A new check for each verification looks at the files again, while the memo still spares the
    // hashing of those whose status is unchanged.
    SeedCheck check(memo);
    ZARN_TRY(admitted_process_roots(request.process_roots, check));
    // The file checks are worked out before the Arduino CLI's identity, which precedes them, is asked
    // for: during admission another thread is still hashing the CLI, and the answer is taken in step
    // order all the same.
    FileChecks checks = check_files_side_by_side(manifest, request, build, platform, check);
    // Kept as a result instead of returning at once, because a failure of the tree comes after the
    // CLI, the archive and the objects in the order of the steps.
    Result<CoreTreeIdentity> identified = identify_core_tree(std::move(checks.tree), build, check);
    const ExternalFileIdentity cli = ZARN_TRY(executable_identity(request.cli_executable, check));
    // The CLI has to match both documents, and this is the only use of the certificate in this
    // function.
    if (!same_external(cli, manifest.cli_executable) || !same_external(cli, certificate.cli_executable)) {
        return fail("ReleaseCoreSeed Arduino CLI executable identity changed");
    }
    ZARN_TRY(std::move(checks.archive));
    // Goes through the objects in manifest order, so the failure reported is the first one in the
    // manifest, not the first one in time.
    for (Result<void>& outcome : checks.objects) {
        ZARN_TRY(std::move(outcome));
    }
    const CoreTreeIdentity tree = ZARN_TRY(std::move(identified));
    // The path lists show an added or missing file; the digest also catches changed sizes, times
    // and contents, and covers the CLI's archive record that the lists leave out.
    if (tree_paths(tree) != bound_core_paths(manifest) || tree.tree_sha256 != manifest.core_tree_sha256) {
        return fail("ReleaseCoreSeed Core tree membership/content changed");
    }
    if (checks.command_graph_sha256 != manifest.core_command_graph_sha256) {
        return fail("ReleaseCoreSeed Core command graph identity changed");
    }
    return VerifiedTree{tree.files.size(), tree.total_bytes};
}

Result<void> verify_seed_staged_proof(const StagedReleaseCoreSeed& staged) {
    // Loads everything again from disk with a memo of its own, so the proof does not rest on
    // digests remembered from before the CLI ran.
    const LoadedReleaseCoreSeed again = ZARN_TRY(load_release_core_seed(staged.seed.request));
    if (again.manifest != staged.seed.manifest || again.certificate != staged.seed.certificate ||
        again.file_count != staged.seed.file_count || again.total_bytes != staged.seed.total_bytes) {
        return fail("ReleaseCoreSeed staged proof changed while Arduino CLI was running");
    }
    return {};
}

namespace {

// Leaves the build folder empty for the full Arduino CLI compile, or says why it could not.
std::unexpected<Error> reset_after_failed_restore(const fs::path& build, Error failure) {
    // Ends in a failure either way; the message tells whether the folder is now empty, and so
    // whether a full compile can start in it. The quarantined build is left where it is.
    std::error_code error;
    std::optional<Error> reset;
    fs::remove_all(build, error);
    // A folder that is already gone is as good as a removed one, so that answer leads on to
    // creating it.
    if (error && error != std::errc::no_such_file_or_directory) {
        reset = Error(fmt::format("ReleaseCoreSeed could not remove failed target build {}", build.string()),
                      {error.message()});
    } else if (fs::create_directories(build, error); error) {
        reset =
            Error(fmt::format("ReleaseCoreSeed could not recreate failed target build {}", build.string()),
                  {error.message()});
    } else {
        // The folder is listed to prove that it is empty, as something may have been written into
        // it since it was created.
        const auto entries = platform::fs::folder_entries(build);
        if (!entries) {
            reset =
                Error(fmt::format("ReleaseCoreSeed could not verify reset target build {}", build.string()),
                      {entries.error().text()});
        } else if (!entries->empty()) {
            reset = Error(fmt::format("ReleaseCoreSeed reset target build is not empty: {}", build.string()));
        }
    }
    if (reset) {
        return fail_with_cause(
            "ReleaseCoreSeed restore failed and the target build could not be proven empty",
            std::move(*reset));
    }
    return fail_with_cause(
        "ReleaseCoreSeed restore failed; the target build was reset empty for full CLI fallback",
        std::move(failure));
}

}  // namespace

Result<StagedReleaseCoreSeed> quarantine_and_restore_seed(LoadedReleaseCoreSeed seed,
                                                          const fs::path& managed_build_root) {
    const fs::path root = ZARN_TRY(plain(avr::require_ordinary_directory(managed_build_root)));
    const fs::path build = ZARN_TRY(plain(avr::require_ordinary_directory(seed.request.build_dir)));
    // With root /r, /r/x is accepted and /r/x/y is not. The quarantine is placed in the same root,
    // so moving the build is a rename between neighbouring names.
    if (build.parent_path() != root) {
        return fail("ReleaseCoreSeed build is not a direct child of the managed build root");
    }
    // A seed that arrives without a memo gets an empty one, since both verifications below
    // dereference it.
    if (!seed.memo) {
        seed.memo = std::make_shared<SeedMemo>();
    }
    // Runs before anything is moved, so a seed that no longer holds leaves the existing build as
    // it was.
    ZARN_TRY(verify_seed_files(seed.manifest, seed.certificate, seed.request, *seed.memo));
    // Process 4711 with its first quarantine gets the prefix, then "4711-", twelve digits of the
    // tree digest and "-0". The verification above has confirmed that the digest is a full SHA-256
    // text, so cutting it is in range.
    const fs::path quarantine =
        root / fmt::format("{}{}-{}-{}", k_quarantine_prefix, ::getpid(),
                           seed.manifest.core_tree_sha256.substr(0, 12), g_quarantine_counter.fetch_add(1));
    // Tested beforehand because on POSIX a rename onto an existing empty folder succeeds and would
    // replace it.
    if (platform::fs::stat_no_follow(quarantine)) {
        return fail("ReleaseCoreSeed quarantine destination already exists");
    }
    std::error_code error;
    fs::rename(build, quarantine, error);
    // Nothing has moved yet at this point, so the failure is returned without a reset. From the
    // next step on the old build is gone from its place and each failure goes through
    // `reset_after_failed_restore`.
    if (error) {
        return fail_with_cause("ReleaseCoreSeed could not quarantine the previous build graph",
                               Error(error.message()));
    }
    // The error code decides here, not the returned bool, which only tells whether a folder was
    // newly created.
    if (fs::create_directory(build, error); error) {
        return reset_after_failed_restore(
            build, Error("ReleaseCoreSeed could not recreate the empty build directory", {error.message()}));
    }
    // Only "core" comes back; the rest of the old build stays in quarantine. Renaming the folder
    // does not touch the files' own modification times, so the recorded ones still apply.
    if (fs::rename(quarantine / "core", build / "core", error); error) {
        return reset_after_failed_restore(
            build, Error("ReleaseCoreSeed could not restore the integrity-verified Core directory",
                         {error.message()}));
    }
    // Has to come before the second verification, which asks the same memo about paths below a
    // build folder that has just been replaced.
    seed.memo->build_moved();
    // Proves the Core at its final place. If that fails, the whole build folder is emptied, so a
    // half-trusted Core is not left for the next compile.
    auto verified = verify_seed_files(seed.manifest, seed.certificate, seed.request, *seed.memo);
    if (!verified) {
        return reset_after_failed_restore(build, std::move(verified).error());
    }
    return StagedReleaseCoreSeed{quarantine, std::move(seed)};
}

Result<void> remove_seed_quarantine(const fs::path& quarantine, const fs::path& managed_build_root) {
    // The root is resolved but the quarantine path is not, so its parent has to be spelled exactly
    // like the resolved root.
    const fs::path root = ZARN_TRY(plain(avr::require_ordinary_directory(managed_build_root)));
    const std::string leaf = quarantine.filename().string();
    if (leaf.empty() || !is_valid_utf8(leaf)) {
        return fail("ReleaseCoreSeed quarantine has no UTF-8 leaf name");
    }
    // Deletes only names with the quarantine prefix directly below the managed root; a path such
    // as root/x/ followed by a matching name is refused.
    if (!leaf.starts_with(k_quarantine_prefix) || !quarantine.has_parent_path() ||
        quarantine.parent_path() != root) {
        return fail("refusing to remove an unowned ReleaseCoreSeed quarantine");
    }
    // Fails if the quarantine is already gone, so a second removal is reported as an error. A link
    // in its place is not followed and is refused by the folder test.
    const struct stat status = ZARN_TRY(platform::fs::stat_no_follow(quarantine));
    if (!S_ISDIR(status.st_mode)) {
        return fail("ReleaseCoreSeed quarantine is not an ordinary directory");
    }
    std::error_code error;
    fs::remove_all(quarantine, error);
    if (error) {
        return fail(error.message());
    }
    return {};
}

}  // namespace zarn::engine::release_core_seed
