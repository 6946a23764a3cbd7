#include "app/forge/qualification_store/native_relink_binding.hpp"

#include <system_error>

#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/forge_digest.hpp"
#include "app/records/forge_qualification.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr std::string_view k_native_relink_profile = "native-relink-compile-only";

}  // namespace

std::string compute_native_relink_local_binding_digest(const NativeRelinkBinding& binding) {
    json::Object document;
    document.set("schemaId", "zarn.forge.native-relink-local-binding");
    document.set("schemaVersion", 3);
    document.set("profile", std::string(k_native_relink_profile));
    document.set("performancePolicyId", "zarn-forge-portable-edit-performance-v3");
    document.set("fqbn", binding.fqbn);
    document.set("coreVersion", binding.core_version);
    document.set("toolchainKey", binding.toolchain_key);
    document.set("cliVersion", binding.cli_version);
    document.set("cliExecutableSha256", binding.cli_executable_sha256);
    document.set("hostIdentitySha256", binding.host_identity_sha256);
    document.set("productionExecutableSha256", binding.production_executable_sha256);
    document.set("sequenceSha256", binding.sequence_sha256);
    document.set("zarnContractId", binding.zarn_contract_id);
    document.set("nativeRelinkContractId", binding.native_relink_contract_id);
    return hash::sha256_hex(render_json_value_text(json::Value(std::move(document))));
}

const json::Value& probe_stage_list() {
    static const json::Value list = [] {
        json::Array stages;
        for (const ProbeStage& stage : probe_stages()) {
            json::Object entry;
            entry.set("id", std::string(stage.name));
            entry.set("sourceSha256", stage.source_sha256);
            stages.emplace_back(std::move(entry));
        }
        return json::Value(std::move(stages));
    }();
    return list;
}

const std::string& compute_stage_sequence_digest() {
    static const std::string digest = hash::sha256_hex(render_json_value_text(probe_stage_list()));
    return digest;
}

std::optional<fs::path> open_native_relink_binding_folder(const fs::path& root,
                                                          const fs::path& canonical_root,
                                                          const std::string& binding_digest) {
    if (!is_forge_sha256_hex(binding_digest)) {
        return std::nullopt;
    }
    const fs::path folder = root / binding_digest;
    std::error_code error;
    if (!disk::is_folder(folder, disk::Links::own)) {
        return std::nullopt;
    }
    fs::path canonical = fs::canonical(folder, error);
    if (error || canonical.parent_path() != canonical_root ||
        canonical.filename().string() != binding_digest) {
        return std::nullopt;
    }
    return canonical;
}

std::optional<records::LocalNativeRelinkCertificate> read_native_relink_certificate(const fs::path& folder) {
    const auto bytes = read_file_bounded(folder / "certificate.json", k_certificate_read_limit);
    if (!bytes) {
        return std::nullopt;
    }
    auto certificate = json::read_document<records::LocalNativeRelinkCertificate>(*bytes);
    if (!certificate || certificate->schema_id != "zarn.forge.local-performance-certificate" ||
        certificate->schema_version != 4 || certificate->candidate_profile != k_native_relink_profile) {
        return std::nullopt;
    }
    return std::move(*certificate);
}

std::optional<CertifiedDocuments> read_native_relink_certified_documents(const fs::path& folder) {
    auto certificate = read_native_relink_certificate(folder);
    if (!certificate || !is_forge_sha256_hex(certificate->evidence_sha256) ||
        !is_forge_sha256_hex(certificate->report_sha256)) {
        return std::nullopt;
    }
    auto evidence = read_file_bounded(folder / "evidence.json", k_document_read_limit);
    auto report = read_file_bounded(folder / "report.json", k_document_read_limit);
    if (!evidence || !report || hash::sha256_hex(*evidence) != certificate->evidence_sha256 ||
        hash::sha256_hex(*report) != certificate->report_sha256) {
        return std::nullopt;
    }
    return CertifiedDocuments{std::move(*certificate), std::move(*evidence), std::move(*report)};
}

}  // namespace zarn::app::forge
