#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// The authenticated record of one SAMD Release build and the proof that its sketch compiles as it is.
namespace zarn::engine::native_relink::samd {

// The proof that the sketch is direct C++ that needs no generated prototypes; the analyzer's refusal
// otherwise.
SamdResult<documents::SamdTranslationProof> prove_samd_translation(std::string_view sketch_source);

// The proof names exactly this source as its own translation, under this analyzer's contract.
SamdResult<void> check_samd_translation_proof(const documents::SamdTranslationProof& proof,
                                              std::string_view sketch_source,
                                              std::string_view translated_cpp);

// The canonical build folder and the identities of the fixed link inputs it was judged by.
struct CheckedSamdReleaseInputs {
    std::filesystem::path build;
    documents::SamdFileIdentity variant_object;
    documents::SamdFileIdentity core_archive;
    documents::SamdExternalFileIdentity cmsis_archive;
    documents::SamdExternalFileIdentity linker_script;
};

// Given when the inputs name an authorized binding, a safe project, a build folder directly below its
// managed root, the native variant and Core paths and reachable external files.
SamdResult<CheckedSamdReleaseInputs> check_samd_release_inputs(const SamdReleaseInputs& inputs);

// The checked manifest of the build the inputs describe.
SamdResult<documents::SamdNativeRelinkManifest> capture_samd_baseline(const SamdReleaseInputs& inputs);

// The canonical build folder when the inputs describe the environment the manifest was captured in
// (folder, access, project, dependencies, commands, compile database) and every file it binds is
// unchanged; "current Release environment differs from the authenticated baseline" otherwise, or the
// label of the first changed file + " content identity changed".
SamdResult<std::filesystem::path> compare_samd_release_environment(
    const SamdReleaseInputs& inputs, const documents::SamdNativeRelinkManifest& committed);

// The comparison, then the build folder cleared of upload-only artifacts; the first error.
SamdResult<void> verify_samd_build_environment(const documents::SamdNativeRelinkManifest& manifest,
                                               const SamdReleaseInputs& inputs);

}  // namespace zarn::engine::native_relink::samd
