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

// The manifest of the build the inputs describe, every identity computed afresh, without the source
// and resource checks: what the environment comparison sets against the committed manifest.
SamdResult<documents::SamdNativeRelinkManifest> assemble_samd_manifest(const SamdReleaseInputs& inputs);

// The checked manifest of the build the inputs describe.
SamdResult<documents::SamdNativeRelinkManifest> capture_samd_baseline(const SamdReleaseInputs& inputs);

// The canonical build folder when the current build is the committed baseline's, apart from the sketch.
SamdResult<std::filesystem::path> compare_samd_release_environment(
    const SamdReleaseInputs& inputs, const documents::SamdNativeRelinkManifest& committed);

}  // namespace zarn::engine::native_relink::samd
