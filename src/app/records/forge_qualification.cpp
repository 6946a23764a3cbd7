/*
 * Describes the Forge qualification documents to the JSON codec and picks the operation and
 * profile out of a parsed candidate. Each table function returns a shared static table chosen by
 * its tag argument, and outer documents reach their nested entries through those entries' own
 * tables. The tables settle names, types and strictness only; they compare no version and check no
 * digest. The candidate check works on a raw JSON object instead, using the same codecs for its
 * two enum members.
 */
#include "app/records/forge_qualification.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Passed to each record table below. A new member must therefore be added to the struct and its
// table before any document carries it, or reading that document fails.
constexpr json::UnknownMembers k_reject = json::UnknownMembers::reject;

// Reads one member as T and folds two cases into none: the key is absent, or its value does not
// convert. The caller cannot tell them apart, and the codec's error is dropped.
template <class T>
std::optional<T> member_as(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    auto read = json::Codec<T>::from_value(*value);
    return read ? std::optional<T>{*read} : std::nullopt;
}

}  // namespace

const json::Enumeration<ForgePerformanceProfile>& json_enumeration(json::Tag<ForgePerformanceProfile>) {
    using Profile = ForgePerformanceProfile;
    // These spellings are the stored form, so changing one makes existing documents with the old
    // text unreadable. The fourth profile can be read here although the candidate check below
    // accepts it for no operation.
    static const json::Enumeration<Profile> enumeration{
        "ForgePerformanceProfile",
        {{Profile::portable_fast, "portable-fast"},
         {Profile::quick_fast, "quick-fast"},
         {Profile::shared_fast, "shared-fast"},
         {Profile::native_relink_compile_only, "native-relink-compile-only"}}};
    return enumeration;
}

const json::Record<ForgePerformanceEvidence>& json_record(json::Tag<ForgePerformanceEvidence>) {
    using Evidence = ForgePerformanceEvidence;
    // Figures come in native and candidate pairs, for fresh and repeat runs. Many neighbours share
    // a type, so swapping two names here would still compile and silently exchange the
    // measurements. Basis points are hundredths of a percent: 250 means 2.5 percent.
    static const json::Record<Evidence> record{
        "ForgePerformanceEvidence",
        {member<&Evidence::operation>("operation"),
         member<&Evidence::candidate_profile>("candidateProfile"),
         member<&Evidence::host_identity_sha256>("hostIdentitySha256"),
         member<&Evidence::sample_set_sha256>("sampleSetSha256"),
         member<&Evidence::samples_per_lane>("samplesPerLane"),
         member<&Evidence::native_fresh_median_ms>("nativeFreshMedianMs"),
         member<&Evidence::candidate_fresh_median_ms>("candidateFreshMedianMs"),
         member<&Evidence::native_repeat_median_ms>("nativeRepeatMedianMs"),
         member<&Evidence::candidate_repeat_median_ms>("candidateRepeatMedianMs"),
         member<&Evidence::native_fresh_p95_ms>("nativeFreshP95Ms"),
         member<&Evidence::candidate_fresh_p95_ms>("candidateFreshP95Ms"),
         member<&Evidence::native_repeat_p95_ms>("nativeRepeatP95Ms"),
         member<&Evidence::candidate_repeat_p95_ms>("candidateRepeatP95Ms"),
         member<&Evidence::native_fresh_cv_basis_points>("nativeFreshCvBasisPoints"),
         member<&Evidence::candidate_fresh_cv_basis_points>("candidateFreshCvBasisPoints"),
         member<&Evidence::native_repeat_cv_basis_points>("nativeRepeatCvBasisPoints"),
         member<&Evidence::candidate_repeat_cv_basis_points>("candidateRepeatCvBasisPoints"),
         member<&Evidence::artifact_equivalent>("artifactEquivalent"),
         member<&Evidence::resource_equivalent>("resourceEquivalent"),
         member<&Evidence::evidence_sha256>("evidenceSha256"),
         member<&Evidence::artifact_set_sha256>("artifactSetSha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<BuiltinQualificationTarget>& json_record(json::Tag<BuiltinQualificationTarget>) {
    using Target = BuiltinQualificationTarget;
    // A target without "performance_ab" reads with an empty evidence list, so a caller must be
    // ready for a target that has no measurements. The target's own names are snake_case while the
    // evidence inside it uses camelCase.
    static const json::Record<Target> record{
        "BuiltinQualificationTarget",
        {member<&Target::canonical_fqbn>("canonical_fqbn"), member<&Target::core_version>("core_version"),
         member<&Target::toolchain_key>("toolchain_key"),
         member<&Target::performance_ab>("performance_ab", k_defaulted)},
        {.unknown = k_reject}};
    return record;
}

const json::Record<BuiltinQualificationManifest>& json_record(json::Tag<BuiltinQualificationManifest>) {
    using Manifest = BuiltinQualificationManifest;
    // Unlike a target's evidence, the target list is not marked as defaulted.
    static const json::Record<Manifest> record{
        "BuiltinQualificationManifest",
        {member<&Manifest::schema_version>("schema_version"), member<&Manifest::engine_id>("engine_id"),
         member<&Manifest::contract_id>("contract_id"),
         member<&Manifest::arduino_cli_version>("arduino_cli_version"), member<&Manifest::host_os>("host_os"),
         member<&Manifest::host_arch>("host_arch"), member<&Manifest::targets>("targets")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<LocalPerformanceCertificate>& json_record(json::Tag<LocalPerformanceCertificate>) {
    using Certificate = LocalPerformanceCertificate;
    // The three digests are mapped as plain strings, so text of any length or alphabet reads
    // successfully.
    static const json::Record<Certificate> record{
        "LocalPerformanceCertificate",
        {member<&Certificate::schema_id>("schemaId"), member<&Certificate::schema_version>("schemaVersion"),
         member<&Certificate::candidate_sha256>("candidateSha256"),
         member<&Certificate::report_sha256>("reportSha256"),
         member<&Certificate::artifact_manifest_sha256>("artifactManifestSha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<LocalNativeRelinkCertificate>& json_record(json::Tag<LocalNativeRelinkCertificate>) {
    using Certificate = LocalNativeRelinkCertificate;
    // Because the profile is a string here, a name outside the profile enumeration still reads,
    // whereas the same text in an evidence record would fail.
    static const json::Record<Certificate> record{
        "LocalNativeRelinkCertificate",
        {member<&Certificate::schema_id>("schemaId"), member<&Certificate::schema_version>("schemaVersion"),
         member<&Certificate::candidate_profile>("candidateProfile"),
         member<&Certificate::evidence_sha256>("evidenceSha256"),
         member<&Certificate::report_sha256>("reportSha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<LocalArtifactEntry>& json_record(json::Tag<LocalArtifactEntry>) {
    using Entry = LocalArtifactEntry;
    static const json::Record<Entry> record{
        "LocalArtifactEntry",
        {member<&Entry::path>("path"), member<&Entry::size>("size"), member<&Entry::sha256>("sha256")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<LocalArtifactSetManifest>& json_record(json::Tag<LocalArtifactSetManifest>) {
    using Manifest = LocalArtifactSetManifest;
    // Strictness holds at both levels: an extra member is refused in the manifest itself and also
    // inside a single artifact entry.
    static const json::Record<Manifest> record{
        "LocalArtifactSetManifest",
        {member<&Manifest::schema_id>("schemaId"), member<&Manifest::schema_version>("schemaVersion"),
         member<&Manifest::artifacts>("artifacts")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<PortableToolchainMigrationEntry>& json_record(json::Tag<PortableToolchainMigrationEntry>) {
    using Entry = PortableToolchainMigrationEntry;
    static const json::Record<Entry> record{
        "PortableToolchainMigrationEntry",
        {member<&Entry::fqbn>("fqbn"), member<&Entry::core_version>("coreVersion"),
         member<&Entry::portable_toolchain_key>("portableToolchainKey"),
         member<&Entry::evidence_toolchain_key>("evidenceToolchainKey")},
        {.unknown = k_reject}};
    return record;
}

const json::Record<PortableToolchainMigrationIndex>& json_record(json::Tag<PortableToolchainMigrationIndex>) {
    using Index = PortableToolchainMigrationIndex;
    // Entries form a plain list, so two with the same board and core version both read; this table
    // does not detect duplicates.
    static const json::Record<Index> record{
        "PortableToolchainMigrationIndex",
        {member<&Index::schema_id>("schemaId"), member<&Index::schema_version>("schemaVersion"),
         member<&Index::identity_schema>("identitySchema"), member<&Index::entries>("entries")},
        {.unknown = k_reject}};
    return record;
}

std::optional<std::pair<ForgePerformanceOperation, ForgePerformanceProfile>> forge_candidate_pair(
    const json::Object& candidate) {
    using Operation = ForgePerformanceOperation;
    using Profile = ForgePerformanceProfile;
    // Both members are looked up directly in the object rather than through a strict record, so
    // other members of the candidate are ignored instead of causing a refusal.
    const auto operation = member_as<Operation>(candidate, "operation");
    const auto profile = member_as<Profile>(candidate, "candidateProfile");
    // Must come before the pair check, which dereferences both optionals; doing that on an empty
    // one is undefined behaviour.
    if (!operation || !profile) {
        return std::nullopt;
    }
    // For example, "compile" with "shared-fast" takes the first branch, matches neither profile
    // and yields none, while "upload-ready" with "shared-fast" passes. Every operation other than
    // compile falls into the second branch, so an operation added to the enum would take on the
    // upload-ready rule unless this is extended.
    const bool allowed = *operation == Operation::compile
                             ? (*profile == Profile::portable_fast || *profile == Profile::quick_fast)
                             : (*profile == Profile::quick_fast || *profile == Profile::shared_fast);
    if (!allowed) {
        return std::nullopt;
    }
    return std::pair{*operation, *profile};
}

}  // namespace zarn::app::records
