/*
 * Describes the persistent toolchain identity to the JSON codec: one static table per type, with
 * the outer record's snapshot built from entries that in turn use the marker, file identity,
 * member and kind tables. Reading a document and matching a key both go through these tables, so
 * names, order and the rules for absent fields are set in one place. The tables are built on first
 * use and then shared by reference, and the language makes that first construction thread-safe.
 */
#include "engine/documents/toolchain_identity.hpp"

namespace zarn::engine::documents {

using json::member;
using json::Presence;

// These strings are the stored form of the kind. Renaming one would make identity files already on
// disk unreadable.
const json::Enumeration<ToolchainIdentityEntryKind>& json_enumeration(json::Tag<ToolchainIdentityEntryKind>) {
    static const json::Enumeration<ToolchainIdentityEntryKind> enumeration{
        "ToolchainIdentityEntryKind",
        {{ToolchainIdentityEntryKind::file, "file"}, {ToolchainIdentityEntryKind::directory, "directory"}}};
    return enumeration;
}

const json::Record<ToolchainIdentityChangeMarker>& json_record(json::Tag<ToolchainIdentityChangeMarker>) {
    static const json::Record<ToolchainIdentityChangeMarker> record{
        "ToolchainIdentityChangeMarker",
        {member<&ToolchainIdentityChangeMarker::primary>("primary"),
         member<&ToolchainIdentityChangeMarker::secondary>("secondary")}};
    return record;
}

const json::Record<ToolchainIdentityFileIdentity>& json_record(json::Tag<ToolchainIdentityFileIdentity>) {
    static const json::Record<ToolchainIdentityFileIdentity> record{
        "ToolchainIdentityFileIdentity",
        {member<&ToolchainIdentityFileIdentity::volume>("volume"),
         member<&ToolchainIdentityFileIdentity::file>("file")}};
    return record;
}

// Unlike the entry's own kind, a member's kind is a plain number, so no enumeration table
// restricts it here.
const json::Record<ToolchainIdentityDirectoryMember>& json_record(
    json::Tag<ToolchainIdentityDirectoryMember>) {
    static const json::Record<ToolchainIdentityDirectoryMember> record{
        "ToolchainIdentityDirectoryMember",
        {member<&ToolchainIdentityDirectoryMember::name>("name"),
         member<&ToolchainIdentityDirectoryMember::kind>("kind")}};
    return record;
}

// Three fields may be absent. A missing members list reads as the default, an empty vector, while
// attributes and content_sha256 are optionals whose keys are left out when they hold nothing. The
// remaining six are declared without such options.
const json::Record<ToolchainIdentitySnapshotEntry>& json_record(json::Tag<ToolchainIdentitySnapshotEntry>) {
    static const json::Record<ToolchainIdentitySnapshotEntry> record{
        "ToolchainIdentitySnapshotEntry",
        {member<&ToolchainIdentitySnapshotEntry::path>("path"),
         member<&ToolchainIdentitySnapshotEntry::kind>("kind"),
         member<&ToolchainIdentitySnapshotEntry::len>("len"),
         member<&ToolchainIdentitySnapshotEntry::modified_ns>("modified_ns"),
         member<&ToolchainIdentitySnapshotEntry::change_marker>("change_marker"),
         member<&ToolchainIdentitySnapshotEntry::file_identity>("file_identity"),
         member<&ToolchainIdentitySnapshotEntry::members>("members", {.presence = Presence::defaulted}),
         member<&ToolchainIdentitySnapshotEntry::attributes>("attributes", {.none = json::NoneForm::omitted}),
         member<&ToolchainIdentitySnapshotEntry::content_sha256>("content_sha256",
                                                                 {.none = json::NoneForm::omitted})}};
    return record;
}

// The plan fingerprint falls back to an empty string when its key is absent, so code using it has
// to expect that. An empty toolchain_content is written by leaving the key out, not as null.
const json::Record<PersistentToolchainIdentity>& json_record(json::Tag<PersistentToolchainIdentity>) {
    using Identity = PersistentToolchainIdentity;
    static const json::Record<Identity> record{
        "PersistentToolchainIdentity",
        {member<&Identity::schema_version>("schema_version"),
         member<&Identity::identity_schema>("identity_schema"), member<&Identity::host_os>("host_os"),
         member<&Identity::host_arch>("host_arch"), member<&Identity::vendor>("vendor"),
         member<&Identity::arch>("arch"), member<&Identity::target_scope>("target_scope"),
         member<&Identity::selected_version>("selected_version"),
         member<&Identity::plan_fingerprint>("plan_fingerprint", {.presence = Presence::defaulted}),
         member<&Identity::cache_key>("cache_key"), member<&Identity::snapshot>("snapshot"),
         member<&Identity::toolchain_content>("toolchain_content", {.none = json::NoneForm::omitted})}};
    return record;
}

// Reads the shape of the document only. This function compares neither schema_version nor
// identity_schema with the constants in the header, and does not apply the size limit, so success
// alone does not show that the identity is current.
Result<PersistentToolchainIdentity> deserialize_persistent_toolchain_identity(std::string_view text) {
    return json::read_document<PersistentToolchainIdentity>(text);
}

// Positions count from 0 in table order: "schema_version" gives 0 and "toolchain_content" gives
// 11. Inserting a field in the middle of the table shifts every later position.
std::optional<std::size_t> visit_persistent_toolchain_identity_field(std::string_view key) {
    return json_record(json::Tag<PersistentToolchainIdentity>{}).match_key(key);
}

// Here "path" gives 0 and "content_sha256" gives 8.
std::optional<std::size_t> visit_snapshot_entry_field(std::string_view key) {
    return json_record(json::Tag<ToolchainIdentitySnapshotEntry>{}).match_key(key);
}

}  // namespace zarn::engine::documents
