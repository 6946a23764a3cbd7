/*
 * Describes the JSON form of the board passport, its nested parts, the results of qualifying
 * profiles and the board success history. The tables build on one another: a passport holds an
 * identity, a core requirement, a compatibility report and profiles, and a qualification result
 * holds a whole passport, so a changed key shows up wherever its struct is nested. What happens to
 * an absent value is chosen member by member through the options, and the choice differs between
 * structs. Passport keys are snake_case, while those of the success history are camelCase.
 */
#include "app/records/board_passport.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Sets only how an empty optional is written; the other options keep the defaults of
// json::MemberOptions. It serves the members of CoreIncompatibleSelector, while other structs here
// use the shared k_optional_omitted.
constexpr json::MemberOptions k_omitted{.none = json::NoneForm::omitted};

}  // namespace

// None of these members carries an option, so an identity has no part marked as optional or
// defaulted.
const json::Record<BoardPassportIdentity>& json_record(json::Tag<BoardPassportIdentity>) {
    using Identity = BoardPassportIdentity;
    static const json::Record<Identity> record{
        "BoardPassportIdentity",
        {member<&Identity::id>("id"), member<&Identity::name>("name"), member<&Identity::version>("version"),
         member<&Identity::vendor>("vendor"), member<&Identity::fqbn_base>("fqbn_base")}};
    return record;
}

// Any leading part of the positional form reads, so every member may end the array early.
const json::Record<CoreIncompatibleSelector>& json_record(json::Tag<CoreIncompatibleSelector>) {
    using Selector = CoreIncompatibleSelector;
    // The order of the members is part of the format, since the positional form matches array
    // elements to them by place. An array of two texts fills version and version_range and leaves
    // the other three empty. Inserting or swapping a member would give existing arrays another
    // meaning, so a new one belongs at the end.
    static const json::Record<Selector> record{
        "CoreIncompatibleSelector",
        {member<&Selector::version>("version", k_omitted),
         member<&Selector::version_range>("version_range", k_omitted),
         member<&Selector::minimum>("minimum", k_omitted),
         member<&Selector::maximum_exclusive>("maximum_exclusive", k_omitted),
         member<&Selector::reason>("reason", k_omitted)}};
    return record;
}

const json::Record<ArduinoCoreRequirement>& json_record(json::Tag<ArduinoCoreRequirement>) {
    using Requirement = ArduinoCoreRequirement;
    // The two lists are k_defaulted and the single texts are k_optional_omitted, so a package that
    // states no limits needs little more than its "package" key. max_version and maximum_exclusive
    // are separate keys and both may be set; nothing in this table reconciles them.
    static const json::Record<Requirement> record{
        "ArduinoCoreRequirement",
        {member<&Requirement::package>("package"),
         member<&Requirement::recommended_version>("recommended_version", k_optional_omitted),
         member<&Requirement::version_range>("version_range", k_optional_omitted),
         member<&Requirement::min_version>("min_version", k_optional_omitted),
         member<&Requirement::max_version>("max_version", k_optional_omitted),
         member<&Requirement::maximum_exclusive>("maximum_exclusive", k_optional_omitted),
         member<&Requirement::tested_versions>("tested_versions", k_defaulted),
         member<&Requirement::known_incompatible>("known_incompatible", k_defaulted),
         member<&Requirement::index_url>("index_url", k_optional_omitted)}};
    return record;
}

const json::Record<CoreCompatibilityWarning>& json_record(json::Tag<CoreCompatibilityWarning>) {
    using Warning = CoreCompatibilityWarning;
    static const json::Record<Warning> record{
        "CoreCompatibilityWarning", {member<&Warning::code>("code"), member<&Warning::message>("message")}};
    return record;
}

const json::Record<CoreCompatibilityReport>& json_record(json::Tag<CoreCompatibilityReport>) {
    using Report = CoreCompatibilityReport;
    // Uses k_optional where the requirement above uses k_optional_omitted. With no core installed,
    // "installed_version" is therefore still present, as null, and a reader can rely on the key.
    static const json::Record<Report> record{
        "CoreCompatibilityReport",
        {member<&Report::package>("package"), member<&Report::status>("status"),
         member<&Report::usable>("usable"), member<&Report::requires_revalidation>("requires_revalidation"),
         member<&Report::installed_version>("installed_version", k_optional),
         member<&Report::installed_versions>("installed_versions"),
         member<&Report::recommended_version>("recommended_version", k_optional),
         member<&Report::recommended_version_installed>("recommended_version_installed"),
         member<&Report::warnings>("warnings", k_defaulted), member<&Report::message>("message")}};
    return record;
}

const json::Record<BoardPassportProfile>& json_record(json::Tag<BoardPassportProfile>) {
    using Profile = BoardPassportProfile;
    // The optional members from checked_at to evidence use k_optional_omitted, so a profile
    // without them is written without those keys and not with nulls. options and smoke_tests are
    // containers and use k_defaulted instead.
    static const json::Record<Profile> record{
        "BoardPassportProfile",
        {member<&Profile::id>("id"), member<&Profile::name>("name"),
         member<&Profile::hardware_variant>("hardware_variant", k_optional_omitted),
         member<&Profile::options>("options", k_defaulted),
         member<&Profile::smoke_tests>("smoke_tests", k_defaulted), member<&Profile::fqbn>("fqbn"),
         member<&Profile::status>("status"), member<&Profile::checked_at>("checked_at", k_optional_omitted),
         member<&Profile::core_version>("core_version", k_optional_omitted),
         member<&Profile::toolchain_key>("toolchain_key", k_optional_omitted),
         member<&Profile::installed_content_sha256>("installed_content_sha256", k_optional_omitted),
         member<&Profile::evidence>("evidence", k_optional_omitted)}};
    return record;
}

const json::Record<BoardPassport>& json_record(json::Tag<BoardPassport>) {
    using Passport = BoardPassport;
    // Both ways of treating absent values meet in one document: an empty index_url inside
    // "core_requirement" leaves no key, while an empty installed_version inside "core" is written
    // as null. evidence_provenance starts as "local" in the struct, not as an empty text, so a
    // passport built in code without setting it carries "local".
    static const json::Record<Passport> record{
        "BoardPassport",
        {member<&Passport::schema_version>("schema_version"), member<&Passport::generated_by>("generated_by"),
         member<&Passport::generated_at>("generated_at"),
         member<&Passport::certification_engine_contract>("certification_engine_contract", k_defaulted),
         member<&Passport::evidence_provenance>("evidence_provenance", k_defaulted),
         member<&Passport::board>("board"), member<&Passport::source_package_sha256>("source_package_sha256"),
         member<&Passport::source_content_sha256>("source_content_sha256"),
         member<&Passport::installed_content_sha256>("installed_content_sha256"),
         member<&Passport::menu_schema_sha256>("menu_schema_sha256"),
         member<&Passport::core_requirement>("core_requirement"), member<&Passport::core>("core"),
         member<&Passport::certification_status>("certification_status"),
         member<&Passport::invalidated_reasons>("invalidated_reasons", k_defaulted),
         member<&Passport::profiles>("profiles")}};
    return record;
}

const json::Record<ProfileQualificationOutcome>& json_record(json::Tag<ProfileQualificationOutcome>) {
    using Outcome = ProfileQualificationOutcome;
    // evidence is k_optional here but k_optional_omitted in BoardPassportProfile. The same missing
    // evidence thus appears as null in an outcome and as no key at all in a profile.
    static const json::Record<Outcome> record{
        "ProfileQualificationOutcome",
        {member<&Outcome::profile_id>("profile_id"), member<&Outcome::fqbn>("fqbn"),
         member<&Outcome::resolved_fqbn>("resolved_fqbn", k_optional), member<&Outcome::status>("status"),
         member<&Outcome::duration_ms>("duration_ms"), member<&Outcome::message>("message"),
         member<&Outcome::evidence>("evidence", k_optional)}};
    return record;
}

const json::Record<BoardProfileQualificationResult>& json_record(json::Tag<BoardProfileQualificationResult>) {
    using Result = BoardProfileQualificationResult;
    // A core report occurs twice in this result, once directly and once inside the passport. They
    // are independent members, so whoever builds the result has to fill both.
    static const json::Record<Result> record{
        "BoardProfileQualificationResult",
        {member<&Result::board_id>("board_id"), member<&Result::status>("status"),
         member<&Result::core>("core"), member<&Result::profiles>("profiles"),
         member<&Result::passport>("passport")}};
    return record;
}

const json::Record<Success>& json_record(json::Tag<Success>) {
    // These keys are stored in the history file, so changing a text here affects entries already
    // on disk as well as new ones.
    static const json::Record<Success> record{
        "Success",
        {member<&Success::board_package_id>("boardPackageId"), member<&Success::fqbn>("fqbn"),
         member<&Success::core_version>("coreVersion"), member<&Success::operation>("operation"),
         member<&Success::completed_at>("completedAt")}};
    return record;
}

const json::Record<History>& json_record(json::Tag<History>) {
    // schema_version starts at 0 in the struct, so code that creates a new History has to set it
    // before writing. Each element of records goes through the Success table above.
    static const json::Record<History> record{
        "History", {member<&History::schema_version>("schemaVersion"), member<&History::records>("records")}};
    return record;
}

}  // namespace zarn::app::records
