/*
 * Ties the five structs declared for "baseline.json" to their JSON member names and moves the
 * whole document between text and struct. Reading and writing share the same descriptions, so a
 * name changed here changes both directions at once. The descriptions nest: the version holds the
 * lock, the lock holds the dependencies, and each level is handled by its own record.
 */
#include "app/projects/state_documents/last_working_version.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

namespace {

// For the two members that may have no value: a library's version and the core version. Both are
// std::optional in their structs, which keeps a missing value apart from an empty string.
constexpr json::MemberOptions k_optional{.presence = json::Presence::optional};

}  // namespace

const json::Record<DependencySnapshot>& json_record(json::Tag<DependencySnapshot>) {
    using Dependency = DependencySnapshot;
    // A function-local static is built once, on the first call, even when threads race for it.
    // Callers can keep the returned reference, and the order of static initialization between
    // source files does not matter.
    static const json::Record<Dependency> record{
        "DependencySnapshot",
        {member<&Dependency::name>("name"), member<&Dependency::version>("version", k_optional),
         member<&Dependency::source_path>("sourcePath"), member<&Dependency::snapshot_path>("snapshotPath"),
         member<&Dependency::content_sha256>("contentSha256"), member<&Dependency::file_count>("fileCount"),
         member<&Dependency::total_bytes>("totalBytes")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<LockSummary>& json_record(json::Tag<LockSummary>) {
    // The codec sees content and sha256 as two unrelated strings, so code that changes the lock
    // text must also store a new digest.
    static const json::Record<LockSummary> record{
        "LockSummary",
        {member<&LockSummary::path>("path"), member<&LockSummary::content>("content"),
         member<&LockSummary::sha256>("sha256"), member<&LockSummary::dependencies>("dependencies")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<EnvironmentSnapshot>& json_record(json::Tag<EnvironmentSnapshot>) {
    using Environment = EnvironmentSnapshot;
    static const json::Record<Environment> record{
        "EnvironmentSnapshot",
        {member<&Environment::fqbn>("fqbn"), member<&Environment::core_id>("coreId"),
         member<&Environment::core_version>("coreVersion", k_optional),
         member<&Environment::arduino_cli_version>("arduinoCliVersion"),
         member<&Environment::toolchain_key>("toolchainKey"),
         member<&Environment::build_signature>("buildSignature"),
         member<&Environment::compile_profile>("compileProfile"),
         member<&Environment::optimization>("optimization")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<LogSnapshot>& json_record(json::Tag<LogSnapshot>) {
    static const json::Record<LogSnapshot> record{
        "LogSnapshot",
        {member<&LogSnapshot::compile_path>("compilePath"), member<&LogSnapshot::upload_path>("uploadPath")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<LastWorkingVersion>& json_record(json::Tag<LastWorkingVersion>) {
    using Version = LastWorkingVersion;
    // Because unknown members are rejected, a file with an added member cannot be read by a build
    // whose list lacks it.
    static const json::Record<Version> record{
        "LastWorkingVersion",
        {member<&Version::schema_version>("schemaVersion"), member<&Version::id>("id"),
         member<&Version::created_at>("createdAt"), member<&Version::verified_at>("verifiedAt"),
         member<&Version::project>("project"), member<&Version::lock>("lock"),
         member<&Version::environment>("environment"), member<&Version::firmware>("firmware"),
         member<&Version::device>("device"), member<&Version::resources>("resources"),
         member<&Version::logs>("logs")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

Result<LastWorkingVersion> deserialize_last_working_version(std::string_view text) {
    return json::read_document<LastWorkingVersion>(text);
}

// The schema version is written as held. Its default is 0, not the constant 1, so code that fills
// a fresh version has to assign it first.
std::string serialize_last_working_version(const LastWorkingVersion& version) {
    return json::serialize(version, json::Layout::pretty);
}

}  // namespace zarn::app::projects::state_documents
