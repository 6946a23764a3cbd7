/*
 * Turns a native relink manifest into JSON text and back, and puts it on disk together with the
 * source backup it describes. Reading bounds the file, parses it, validates the result and returns
 * it with the digest of the bytes that were parsed. Committing first makes the checks that need no
 * write, then runs the backup commit, the preparation of the manifest file and an early hashing of
 * the build side by side. The manifest's own commit is the last step and depends on both the
 * backup and the seal having succeeded.
 */
#include "engine/native_relink/avr/manifest_commit.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <future>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/native_relink/avr/build_outputs.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using documents::NativeRelinkManifest;

namespace {

// Translates the platform layer's error into a gate error, so callers handle a single error type.
GateResult<void> commit_bytes(const fs::path& path, std::string_view bytes) {
    if (auto committed = platform::fs::commit_file_atomically(path, bytes); !committed) {
        return std::unexpected(gate_error_of(std::move(committed).error()));
    }
    return {};
}

// Flattens an error to text, for the case where two failures have to fit into the detail of one.
std::string shown(const NativeRelinkGateError& error) {
    return fmt::format("{}: {}", code_name(error.code), error.detail);
}

}  // namespace

std::string serialize_native_relink_manifest(const NativeRelinkManifest& manifest) {
    return json::serialize(manifest, json::Layout::pretty);
}

GateResult<std::pair<NativeRelinkManifest, std::string>> read_native_relink_manifest(const fs::path& path) {
    if (!path.has_parent_path()) {
        return refuse(Code::InvalidPath, "manifest has no parent");
    }
    // The file's own parent is the one allowed root, so the guard judges the entry itself and not
    // its place in a larger tree. A symbolic link has to be refused here, because the look and the
    // read below both follow links.
    const fs::path canonical = ZARN_TRY(require_within_managed_roots(path, {path.parent_path()}));
    struct stat status {};
    if (platform::fs::disk::look_following(canonical.c_str(), status) != 0) {
        return refuse(Code::MissingFile, fmt::format("cannot inspect native relink manifest: {}",
                                                     platform::fs::SystemError{errno}.text()));
    }
    // The limit is inclusive: a file of exactly the maximum passes and one more byte is refused.
    // Testing the size before the read gives an oversized file its own InvalidManifest message,
    // since a failed read is reported as MissingFile.
    if (static_cast<std::uint64_t>(status.st_size) > documents::k_native_relink_manifest_max_bytes) {
        return refuse(Code::InvalidManifest, "native relink manifest exceeds 1 MiB");
    }
    auto bytes = platform::fs::read_file_following_links_bounded(
        canonical, documents::k_native_relink_manifest_max_bytes);
    if (!bytes) {
        return refuse(Code::MissingFile,
                      fmt::format("cannot read native relink manifest: {}", bytes.error().message));
    }
    auto manifest = documents::deserialize_native_relink_manifest(*bytes);
    if (!manifest) {
        return refuse(Code::InvalidManifest,
                      fmt::format("cannot parse native relink manifest: {}", manifest.error().message));
    }
    ZARN_TRY(validate_native_relink_manifest(*manifest));
    // The digest covers the bytes as read and not a fresh serialization, so two files with equal
    // members but different spacing give different digests.
    return std::pair{*std::move(manifest), hash::sha256_hex(*bytes)};
}

std::string manifest_difference_sections(const NativeRelinkManifest& committed,
                                         const NativeRelinkManifest& current) {
    const json::Value before = json::to_value(committed);
    const json::Value after = json::to_value(current);
    if (before.kind() != json::Kind::object || after.kind() != json::Kind::object) {
        return "manifest-shape";
    }
    // These are JSON member names, not C++ field names, so renaming one in the document format
    // means renaming it here too.
    const auto ignored = [](std::string_view key) {
        return key == "toolchainIdentityGeneration" || key == "lastSource";
    };
    std::set<std::string> names;
    // Values are compared whole: a change deep inside a section is reported under its top-level
    // name.
    for (const json::Member& member : before.as_object()) {
        const json::Value* other = after.as_object().find(member.key);
        if (!ignored(member.key) && (other == nullptr || *other != member.value)) {
            names.insert(member.key);
        }
    }
    // The loop above cannot see members that exist only in the current manifest, so this one adds
    // them.
    for (const json::Member& member : after.as_object()) {
        if (!ignored(member.key) && before.as_object().find(member.key) == nullptr) {
            names.insert(member.key);
        }
    }
    if (names.empty()) {
        return "unknown";
    }
    // Advancing past the end of the set would be undefined, hence the minimum: 3 names advance by
    // 3, while 20 names stop at 12.
    std::vector<std::string> first(names.begin(),
                                   std::next(names.begin(), std::min<std::ptrdiff_t>(12, std::ssize(names))));
    return fmt::format("{}", fmt::join(first, ","));
}

namespace {

// Sweeps upload-only artifacts from the build folder and proves its files still match the manifest.
GateResult<void> seal_final_build(const NativeRelinkManifest& manifest, EarlyRevalidation early) {
    ZARN_TRY(validate_native_relink_manifest(manifest));
    const fs::path build = ZARN_TRY(require_ordinary_directory(manifest.canonical_build_dir));
    ZARN_TRY(sweep_stale_upload_only_artifacts(build));
    ZARN_TRY(check_compile_only_outputs(manifest, std::move(early)));
    return recheck_upload_only_artifacts_absent(build);
}

}  // namespace

GateResult<void> commit_native_relink_manifest(const NativeRelinkManifest& manifest,
                                               const fs::path& manifest_path,
                                               const fs::path& source_backup_path,
                                               std::string_view source_bytes) {
    ZARN_TRY(validate_native_relink_manifest(manifest));
    if (!manifest_path.has_parent_path()) {
        return refuse(Code::InvalidPath, "manifest has no parent");
    }
    // Only the last component of the declared path counts, and either slash separates:
    // "meta\s.ino" and "meta/s.ino" both declare "s.ino".
    const fs::path declared_name = fs::path(slash_form(manifest.last_source.backup_relative_path)).filename();
    // The parents are compared as path text, so two spellings of the same folder, such as "meta"
    // and "x/../meta", do not count as siblings.
    if (!source_backup_path.has_parent_path() ||
        source_backup_path.parent_path() != manifest_path.parent_path() ||
        !platform::fs::disk::is_folder(source_backup_path.parent_path()) ||
        source_backup_path.filename() != declared_name) {
        return refuse(Code::InvalidPath, "manifest and source backup are not the declared sibling files");
    }
    if (hash::sha256_hex(source_bytes) != manifest.last_source.raw_sha256) {
        return refuse(Code::InvalidManifest, "source bytes changed after baseline capture");
    }
    // The manifest's bytes are written and flushed, and the build's files hashed again, while the backup
    // is committed: none of them is visible before the manifest's rename, which waits for the durable
    // backup, the upload-only sweep and the seal.
    std::future<platform::fs::GuardResult<platform::fs::PreparedFileCommit>> prepared =
        std::async(std::launch::async, [&manifest, &manifest_path] {
            return platform::fs::PreparedFileCommit::prepare(manifest_path,
                                                             serialize_native_relink_manifest(manifest));
        });
    std::future<EarlyRevalidation> revalidated = std::async(
        std::launch::async, [&manifest] { return revalidate_compile_only_build_early(manifest); });
    // The result is kept rather than returned at once, so that both tasks are collected before any
    // failure leaves the function.
    const GateResult<void> backup = commit_bytes(source_backup_path, source_bytes);
    EarlyRevalidation early = revalidated.get();
    auto manifest_file = prepared.get();
    ZARN_TRY(backup);
    if (auto sealed = seal_final_build(manifest, std::move(early)); !sealed) {
        // A backup without a sealed build must not stay behind. If removing it fails as well, both
        // errors go into one detail under DirtyBuild, which replaces the seal's own code.
        if (auto removed = remove_state_file(source_backup_path); !removed) {
            return refuse(Code::DirtyBuild,
                          fmt::format("final build seal failed ({}); source backup cleanup also failed: {}",
                                      shown(sealed.error()), shown(removed.error())));
        }
        return sealed;
    }
    // A failed preparation is looked at only after the backup and the seal, so their errors take
    // precedence over it.
    if (!manifest_file) {
        return std::unexpected(gate_error_of(std::move(manifest_file).error()));
    }
    if (auto committed = manifest_file->commit(); !committed) {
        return std::unexpected(gate_error_of(std::move(committed).error()));
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
