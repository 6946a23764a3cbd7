#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/state_files.hpp"

// What a committed compile-only build folder must hold: the files its manifest names, unchanged, and
// none of the artifacts only an upload build leaves.
namespace zarn::engine::native_relink::avr {

// "*.with_bootloader.hex", "*.with_bootloader.bin" or ".zarn-upload-artifacts.json", any letter case.
bool is_upload_only_artifact_name(std::string_view name);

// Removes the upload-only artifacts directly in the build folder.
GateResult<void> sweep_stale_upload_only_artifacts(const std::filesystem::path& build_folder);

GateResult<void> recheck_upload_only_artifacts_absent(const std::filesystem::path& build_folder);

// The revalidation jobs in their fixed order, each result in that order: build options, compilation
// database, Core archive, Core cache identity, sketch object, library graph, sketch depfile, the
// artifacts (one job each, or one for all beyond 8), the EEP image.
std::vector<GateResult<void>> revalidate_compile_only_build(const documents::NativeRelinkManifest& manifest,
                                                            const std::filesystem::path& build_folder);

// The manifest's contract, its build folder's files unchanged, and upload-only entries ordinary files.
GateResult<void> check_compile_only_outputs(const documents::NativeRelinkManifest& manifest);

// The build's revalidation taken ahead of the checks that must follow other steps: the resolved build
// folder and, when it resolved, `revalidate_compile_only_build` of it.
struct EarlyRevalidation {
    GateResult<std::filesystem::path> build;
    std::vector<GateResult<void>> results;
};

EarlyRevalidation revalidate_compile_only_build_early(const documents::NativeRelinkManifest& manifest);

// `check_compile_only_outputs` with the revalidation results taken early; they stand for a fresh one
// when they were taken of the same resolved folder.
GateResult<void> check_compile_only_outputs(const documents::NativeRelinkManifest& manifest,
                                            EarlyRevalidation early);

}  // namespace zarn::engine::native_relink::avr
