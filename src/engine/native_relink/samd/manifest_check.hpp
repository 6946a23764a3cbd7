#pragma once

#include <string_view>

#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// The SAMD Release Phase 1 contract a committed SAMD baseline must meet; only the document is read.
namespace zarn::engine::native_relink::samd {

// The label the gate writes into every access binding and the check requires.
inline constexpr std::string_view k_samd_access_key_contract = "zarn-native-relink-samd-access-key-v1";
inline constexpr std::string_view k_samd_engine_contract =
    "zarn-native-relink-samd-release-compile-only-phase1-v1";
inline constexpr std::string_view k_samd_capability = "samd-single-sketch-fixed-variant-core-cmsis-v1";

// Nothing for an absolute path without a ".." component; otherwise the InvalidPath error naming it.
SamdResult<void> check_lexical_path(std::string_view path);

// Nothing when the binding names the Release capability of an "arduino:samd:" board.
SamdResult<void> check_samd_access_binding(const documents::SamdAccessBinding& access);

// Nothing, or the first violation of the contract: binding, header, build folder, graph shape, file
// identities (well formed and unique), command identities and the resource evidence digest.
SamdResult<void> check_samd_manifest(const documents::SamdNativeRelinkManifest& manifest);

}  // namespace zarn::engine::native_relink::samd
