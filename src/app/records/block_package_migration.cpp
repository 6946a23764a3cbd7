/*
 * Derives the migration preview from a stored transaction and gives the JSON tables for the
 * preview and for the request that prepares a migration. The preview is a field-by-field copy, so
 * it keeps its values when the transaction later changes. Its fields appear in the same order in
 * the copy and in the table, which makes the two easy to compare when one is added.
 */
#include "app/records/block_package_migration.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

// The values are matched by position, not by name, so their order must follow the declaration of
// MigrationPreview. Swapping two of the same type, such as a version and the hash after it, would
// still compile and show each under the other's name. A new field needs its value at the matching
// place here and a row in the preview's table.
MigrationPreview migration_preview_of(const TransactionMetadata& transaction) {
    return {transaction.schema_version,
            transaction.token,
            transaction.operation,
            transaction.package_id,
            transaction.package_name,
            transaction.installed_from_version,
            transaction.installed_from_content_sha256,
            transaction.project_from_version,
            transaction.project_from_content_sha256,
            transaction.to_version,
            transaction.to_content_sha256,
            transaction.migration_manifest,
            transaction.migration_manifest_sha256,
            transaction.project_path,
            transaction.project_disk_sha256,
            transaction.requires_project_migration,
            transaction.expires_at};
}

const json::Record<PrepareBlockLibraryMigrationInput>& json_record(
    json::Tag<PrepareBlockLibraryMigrationInput>) {
    using Input = PrepareBlockLibraryMigrationInput;
    // The board package id is the one member marked k_optional; path, board and project path have
    // no option.
    static const json::Record<Input> record{"PrepareBlockLibraryMigrationInput",
                                            {member<&Input::path>("path"), member<&Input::board>("board"),
                                             member<&Input::board_package_id>("boardPackageId", k_optional),
                                             member<&Input::project_path>("projectPath")}};
    return record;
}

const json::Record<MigrationPreview>& json_record(json::Tag<MigrationPreview>) {
    using Preview = MigrationPreview;
    // The installed and project "from" pairs and the migration manifest with its hash are
    // k_optional, while the "to" pair is not: a preview may lack a starting version but names its
    // target.
    static const json::Record<Preview> record{
        "MigrationPreview",
        {member<&Preview::schema_version>("schemaVersion"), member<&Preview::token>("token"),
         member<&Preview::operation>("operation"), member<&Preview::package_id>("packageId"),
         member<&Preview::package_name>("packageName"),
         member<&Preview::installed_from_version>("installedFromVersion", k_optional),
         member<&Preview::installed_from_content_sha256>("installedFromContentSha256", k_optional),
         member<&Preview::project_from_version>("projectFromVersion", k_optional),
         member<&Preview::project_from_content_sha256>("projectFromContentSha256", k_optional),
         member<&Preview::to_version>("toVersion"), member<&Preview::to_content_sha256>("toContentSha256"),
         member<&Preview::migration_manifest>("migrationManifest", k_optional),
         member<&Preview::migration_manifest_sha256>("migrationManifestSha256", k_optional),
         member<&Preview::project_path>("projectPath"),
         member<&Preview::project_disk_sha256>("projectDiskSha256"),
         member<&Preview::requires_project_migration>("requiresProjectMigration"),
         member<&Preview::expires_at>("expiresAt")}};
    return record;
}

}  // namespace zarn::app::records
