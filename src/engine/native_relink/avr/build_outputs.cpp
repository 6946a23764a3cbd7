/*
 * Checks that a compile-only build folder still matches its manifest, and clears or rechecks the
 * artifacts that only an upload build leaves. Revalidation is split into independent jobs that run
 * in parallel, while their results are kept and read in a fixed order, so the refusal reported
 * does not depend on timing. The results may be taken early and handed in later, where they count
 * only for the same resolved folder. Failures of the shared sweep are turned into this gate's
 * codes and texts.
 */
#include "engine/native_relink/avr/build_outputs.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/upload_only_sweep.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using native_relink::SweepFailure;
using native_relink::SweepRefusal;
using native_relink::SweepResult;
using native_relink::recheck_upload_only_entries_absent;
using native_relink::sweep_upload_only_entries;
using native_relink::upload_only_entries;
using documents::NativeRelinkFileIdentity;
using documents::NativeRelinkManifest;

namespace {

// Up to this many artifacts get a job each; a longer list is checked in turn inside a single job.
constexpr std::size_t k_per_item_threshold = 8;

using Job = std::function<GateResult<void>()>;

// The two texts are run-time format strings with one placeholder each: the first takes the system
// error, the second the entry's path. A failed look is a dirty build, while an entry of another
// kind, such as a directory, is an unsafe one.
GateResult<void> require_ordinary_entry(const fs::path& entry, std::string_view inspect_text,
                                        std::string_view unsafe_text) {
    struct stat status {};
    if (platform::fs::disk::look(entry.c_str(), status) != 0) {
        return refuse(Code::DirtyBuild,
                      fmt::format(fmt::runtime(inspect_text), platform::fs::SystemError{errno}.text()));
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry, fmt::format(fmt::runtime(unsafe_text), entry.string()));
    }
    return {};
}

// The file is hashed once and must equal every digest in the list, not just one of them. With two
// digests that differ from each other the check therefore refuses whatever the file holds.
GateResult<void> require_digest(const fs::path& build, std::string_view relative,
                                const std::vector<std::string>& digests, std::string_view changed) {
    const fs::path file = ZARN_TRY(require_within_managed_roots(build / relative, {build}));
    const std::string digest = ZARN_TRY(hash_file_sha256(file));
    for (const std::string& expected : digests) {
        if (digest != expected) {
            return refuse(Code::DirtyBuild, std::string(changed));
        }
    }
    return {};
}

// The jobs hold references to the manifest, the folder and `files`, so all three must outlive the
// returned list. Their order here is the order in which refusals are reported; moving a job
// changes which failure a caller sees when several files changed.
std::vector<Job> revalidation_jobs(const NativeRelinkManifest& manifest, const fs::path& build,
                                   const FilesBelowRoot& files) {
    std::vector<Job> jobs{
        [&] {
            return require_digest(build, "build.options.json", {manifest.build_options_sha256},
                                  "build.options.json changed after baseline capture");
        },
        [&]() -> GateResult<void> {
            // Size and digest are compared here by hand because the manifest's database record is
            // matched field by field, with a refusal text of its own.
            const NativeRelinkFileIdentity ccdb = ZARN_TRY(files.identity(build / "compile_commands.json"));
            if (ccdb.size != manifest.ccdb.size || ccdb.sha256 != manifest.ccdb.sha256) {
                return refuse(Code::DirtyBuild, "compile_commands.json changed after baseline capture");
            }
            return {};
        },
        [&] { return files.revalidate(manifest.core_archive, "Core archive"); },
        [&] { return files.revalidate(manifest.core_cache_identity, "Core cache identity"); },
        [&] { return files.revalidate(manifest.sketch_object, "Sketch object"); },
        [&] { return revalidate_library_graph(manifest.library_roots, manifest.library_objects, build); },
        [&] {
            // Only the last extension is swapped: `sketch/Blink.ino.cpp.o` gives
            // `sketch/Blink.ino.cpp.d`.
            const std::string depfile =
                fs::path(manifest.ccdb.sketch_object_relative_path).replace_extension("d").string();
            // The manifest records this digest in two places, and the file must agree with both.
            return require_digest(build, depfile,
                                  {manifest.ccdb.sketch_depfile_sha256, manifest.sketch_depfile_sha256},
                                  "Sketch depfile changed after baseline capture");
        },
    };
    const auto& artifacts = manifest.outputs.artifacts;
    if (artifacts.size() <= k_per_item_threshold) {
        for (const NativeRelinkFileIdentity& artifact : artifacts) {
            // The pointer refers to the element inside the manifest's own vector, so it stays
            // valid after the loop as long as the manifest is neither changed nor destroyed.
            jobs.emplace_back(
                [&files, expected = &artifact] { return files.revalidate(*expected, "Firmware artifact"); });
        }
    } else {
        // With 9 artifacts this adds one job instead of nine, and it stops at the first artifact
        // that changed.
        jobs.emplace_back([&files, &manifest]() -> GateResult<void> {
            for (const NativeRelinkFileIdentity& artifact : manifest.outputs.artifacts) {
                ZARN_TRY(files.revalidate(artifact, "Firmware artifact"));
            }
            return {};
        });
    }
    jobs.emplace_back([&] { return files.revalidate(manifest.outputs.eep, "EEP artifact"); });
    return jobs;
}

// The revalidation results in their order, then every upload-only entry an ordinary file.
GateResult<void> check_revalidated_outputs(const fs::path& build, std::vector<GateResult<void>> results) {
    // The first refusal in job order is returned, even if a later job finished sooner. The folder
    // is listed only once every job has succeeded.
    for (GateResult<void>& result : results) {
        ZARN_TRY(std::move(result));
    }
    // Finding upload-only entries is no failure at this point; each one found must merely be an
    // ordinary file.
    const SweepResult<std::vector<fs::path>> entries = upload_only_entries(build, is_upload_only_artifact_name);
    if (!entries) {
        const std::string_view text = entries.error().failure == SweepFailure::listing
                                          ? "cannot inspect compile-only outputs: {}"
                                          : "cannot inspect compile-only output entry: {}";
        return refuse(Code::DirtyBuild, fmt::format(fmt::runtime(text), entries.error().detail));
    }
    for (const fs::path& entry : *entries) {
        ZARN_TRY(require_ordinary_entry(entry, "cannot inspect upload-only output: {}",
                                        "upload-only artifact is not an ordinary file: {}"));
    }
    return {};
}

}  // namespace

// Twenty is the length of `.with_bootloader.hex` and of its `.bin` twin, so a name that is nothing
// but the suffix matches too. The JSON name must match as a whole, so
// `x.zarn-upload-artifacts.json` does not.
bool is_upload_only_artifact_name(std::string_view name) {
    const std::string lower = text::to_ascii_lowercase(name);
    return (lower.size() >= 20 &&
            (lower.ends_with(".with_bootloader.hex") || lower.ends_with(".with_bootloader.bin"))) ||
           lower == ".zarn-upload-artifacts.json";
}

namespace {

// The sweep's and recheck's failures in the AVR gate's texts.
std::unexpected<NativeRelinkGateError> sweep_refusal(const SweepRefusal& refusal) {
    // There is no default label, and `survived` leaves the switch for the return below it, which
    // also gives the function a value on every path.
    switch (refusal.failure) {
        case SweepFailure::listing:
            return refuse(Code::DirtyBuild, fmt::format("cannot inspect build outputs: {}", refusal.detail));
        case SweepFailure::entry:
            return refuse(Code::DirtyBuild, fmt::format("cannot inspect build output entry: {}", refusal.detail));
        case SweepFailure::inspect:
            return refuse(Code::DirtyBuild, fmt::format("cannot inspect stale output: {}", refusal.detail));
        case SweepFailure::not_ordinary:
            return refuse(Code::UnsafeFilesystemEntry,
                          fmt::format("stale artifact is not an ordinary file: {}", refusal.detail));
        case SweepFailure::remove:
            return refuse(Code::DirtyBuild,
                          fmt::format("cannot remove stale compile-only artifact: {}", refusal.detail));
        case SweepFailure::survived:
            break;
    }
    return refuse(Code::DirtyBuild,
                  fmt::format("upload-only artifact was recreated during compile-only commit: {}", refusal.detail));
}

// Only the listing and entry failures read differently during a recheck; the rest share the
// sweep's texts.
std::unexpected<NativeRelinkGateError> recheck_refusal(const SweepRefusal& refusal) {
    switch (refusal.failure) {
        case SweepFailure::listing:
            return refuse(Code::DirtyBuild, fmt::format("cannot recheck compile-only outputs: {}", refusal.detail));
        case SweepFailure::entry:
            return refuse(Code::DirtyBuild,
                          fmt::format("cannot recheck compile-only output entry: {}", refusal.detail));
        default:
            return sweep_refusal(refusal);
    }
}

}  // namespace

// The sweep reports its own failure kinds, which become gate refusals here, so callers see the
// same error type as from the other checks.
GateResult<void> sweep_stale_upload_only_artifacts(const fs::path& build_folder) {
    if (SweepResult<void> swept = sweep_upload_only_entries(build_folder, is_upload_only_artifact_name); !swept) {
        return sweep_refusal(swept.error());
    }
    return {};
}

// Deletes nothing itself: an upload-only artifact that turns up again is reported as a refusal.
GateResult<void> recheck_upload_only_artifacts_absent(const fs::path& build_folder) {
    if (SweepResult<void> absent = recheck_upload_only_entries_absent(build_folder, is_upload_only_artifact_name);
        !absent) {
        return recheck_refusal(absent.error());
    }
    return {};
}

// `files`, `jobs` and `results` are locals that the jobs refer to, so the parallel run has to
// finish before this function returns.
std::vector<GateResult<void>> revalidate_compile_only_build(const NativeRelinkManifest& manifest,
                                                            const fs::path& build_folder) {
    const FilesBelowRoot files(build_folder);
    const std::vector<Job> jobs = revalidation_jobs(manifest, build_folder, files);
    // A job that threw leaves its refusal in place.
    std::vector<GateResult<void>> results(jobs.size(),
                                          refuse(Code::DirtyBuild, "build revalidation did not finish"));
    // The vector has its full size beforehand and each job writes only the slot of its own index,
    // so the writes need no lock and the results keep job order.
    runtime::run_in_parallel(jobs.size(), [&](std::size_t index) {
        results[index] = jobs[index]();
        return true;
    });
    return results;
}

// A folder that does not resolve leaves `results` empty, and the refusal stays in `build`. An
// empty list therefore does not mean that the build passed.
EarlyRevalidation revalidate_compile_only_build_early(const NativeRelinkManifest& manifest) {
    EarlyRevalidation early{require_ordinary_directory(manifest.canonical_build_dir), {}};
    if (early.build) {
        early.results = revalidate_compile_only_build(manifest, *early.build);
    }
    return early;
}

// The manifest is validated before its folder and file names are used to reach the disk.
GateResult<void> check_compile_only_outputs(const NativeRelinkManifest& manifest) {
    ZARN_TRY(validate_native_relink_manifest(manifest));
    const fs::path build = ZARN_TRY(require_ordinary_directory(manifest.canonical_build_dir));
    return check_revalidated_outputs(build, revalidate_compile_only_build(manifest, build));
}

// Validation and folder resolution are done anew, even when early results exist; only the file
// revalidation can be saved.
GateResult<void> check_compile_only_outputs(const NativeRelinkManifest& manifest, EarlyRevalidation early) {
    ZARN_TRY(validate_native_relink_manifest(manifest));
    const fs::path build = ZARN_TRY(require_ordinary_directory(manifest.canonical_build_dir));
    // If the early pass resolved `/a/build` and the folder now resolves to `/b/build`, the early
    // results are dropped and the files are checked again. The same happens when the early pass
    // could not resolve the folder, so its empty list is never read as success.
    return check_revalidated_outputs(build, early.build && *early.build == build
                                                ? std::move(early.results)
                                                : revalidate_compile_only_build(manifest, build));
}

}  // namespace zarn::engine::native_relink::avr
