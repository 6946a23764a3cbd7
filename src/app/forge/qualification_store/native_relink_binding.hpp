#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/records/forge_qualification.hpp"
#include "base/json/value.hpp"

namespace zarn::app::forge {

// What a NativeRelink qualification folder is bound to; the texts arrive trimmed.
struct NativeRelinkBinding {
    std::string fqbn{};
    std::string core_version{};
    std::string toolchain_key{};
    std::string cli_version{};
    std::string cli_executable_sha256{};
    std::string host_identity_sha256{};
    std::string production_executable_sha256{};
    std::string sequence_sha256{};
    std::string zarn_contract_id{};
    std::string native_relink_contract_id{};
};

// The name of the binding's qualification folder: SHA-256 of the canonical binding document.
std::string compute_native_relink_local_binding_digest(const NativeRelinkBinding& binding);

// The probe stages as evidence lists them: id and source digest, "simple-return" with the first sketch's.
// Built once, like the stage table it comes from.
const json::Value& probe_stage_list();

// SHA-256 of the canonical text of the probe stage list, computed once.
const std::string& compute_stage_sequence_digest();

// The binding's folder directly below the canonical root: a real directory (no link) named exactly by
// the digest.
std::optional<std::filesystem::path> open_native_relink_binding_folder(
    const std::filesystem::path& root, const std::filesystem::path& canonical_root,
    const std::string& binding_digest);

// certificate.json of a NativeRelink folder: the strict record with its schema, version and profile
// exactly as they must be; the digests are not looked at.
std::optional<records::LocalNativeRelinkCertificate> read_native_relink_certificate(
    const std::filesystem::path& folder);

// The evidence.json and report.json a NativeRelink certificate names, byte for byte.
struct CertifiedDocuments {
    records::LocalNativeRelinkCertificate certificate;
    std::string evidence_bytes;
    std::string report_bytes;
};

// certificate.json of a NativeRelink folder checked, with the two documents whose digests it holds.
std::optional<CertifiedDocuments> read_native_relink_certified_documents(const std::filesystem::path& folder);

}  // namespace zarn::app::forge
