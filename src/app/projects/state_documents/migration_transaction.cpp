/*
 * Describes a prepared migration for the JSON codec and converts it to and from the text of
 * "transaction.json". The operation is a member of the record and passes through the enumeration,
 * so it is stored as a name and not as a number. Neither direction checks the values, which leaves
 * the state, the digests and the expiry to the caller.
 */
#include "app/projects/state_documents/migration_transaction.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Enumeration<MigrationOperation>& json_enumeration(json::Tag<MigrationOperation>) {
    // These texts are part of the file format. Reordering the enumerators is harmless, but a
    // changed text no longer matches the transactions already on disk.
    static const json::Enumeration<MigrationOperation> enumeration{
        "MigrationOperation",
        {{MigrationOperation::new_install, "new-install"},
         {MigrationOperation::upgrade, "upgrade"},
         {MigrationOperation::install_and_migrate, "install-and-migrate"},
         {MigrationOperation::project_migration_only, "project-migration-only"},
         {MigrationOperation::package_only, "package-only"},
         {MigrationOperation::identical, "identical"}}};
    return enumeration;
}

const json::Record<TransactionMetadata>& json_record(json::Tag<TransactionMetadata>) {
    using Metadata = TransactionMetadata;
    constexpr json::MemberOptions k_optional{.presence = json::Presence::optional};
    // Six of the 21 members are optional: the two versions migrated from, their two digests, the
    // manifest and its digest. No option for unknown members is given here, unlike the
    // "baseline.json" records, so extra members do not fail the read. A member added to this list
    // also raises the number of elements that the array form needs.
    static const json::Record<Metadata> record{
        "TransactionMetadata",
        {member<&Metadata::schema_version>("schemaVersion"),
         member<&Metadata::token>("token"),
         member<&Metadata::state>("state"),
         member<&Metadata::operation>("operation"),
         member<&Metadata::scope_id>("scopeId"),
         member<&Metadata::package_id>("packageId"),
         member<&Metadata::package_name>("packageName"),
         member<&Metadata::installed_from_version>("installedFromVersion", k_optional),
         member<&Metadata::installed_from_content_sha256>("installedFromContentSha256", k_optional),
         member<&Metadata::project_from_version>("projectFromVersion", k_optional),
         member<&Metadata::project_from_content_sha256>("projectFromContentSha256", k_optional),
         member<&Metadata::to_version>("toVersion"),
         member<&Metadata::to_content_sha256>("toContentSha256"),
         member<&Metadata::migration_manifest>("migrationManifest", k_optional),
         member<&Metadata::migration_manifest_sha256>("migrationManifestSha256", k_optional),
         member<&Metadata::project_path>("projectPath"),
         member<&Metadata::project_disk_sha256>("projectDiskSha256"),
         member<&Metadata::requires_project_migration>("requiresProjectMigration"),
         member<&Metadata::had_installed_package>("hadInstalledPackage"),
         member<&Metadata::created_at>("createdAt"),
         member<&Metadata::expires_at>("expiresAt")}};
    return record;
}

// An expired transaction still reads successfully: one created at 12:00:00.000Z expires at
// 12:30:00.000Z, but both are plain strings here and no clock is consulted.
Result<TransactionMetadata> deserialize_transaction_metadata(std::string_view text) {
    return json::read_document<TransactionMetadata>(text);
}

std::string serialize_transaction_metadata(const TransactionMetadata& metadata) {
    return json::serialize(metadata, json::Layout::pretty);
}

}  // namespace zarn::app::projects::state_documents
