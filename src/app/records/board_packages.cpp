/*
 * Ties the structs for board packages, cores and compile targets to their JSON form. Each
 * json_record or json_enumeration overload returns a table that pairs members or enumerators with
 * their texts, and the codec works from that table. The unnamed Tag parameter only selects the
 * overload, which argument-dependent lookup finds in the namespace of the described type. The
 * tables are function-local statics, built on first use and shared by later callers. Apart from
 * the tables, make_core_version_list turns an already ordered version list and a clock reading
 * into a CoreVersionList, with pre_release_tag deciding which versions may count as latest.
 */
#include "app/records/board_packages.hpp"

#include <algorithm>
#include <string_view>

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// The SemVer pre-release tag: after the first "-" of the version without its "+" build part.
std::optional<std::string_view> pre_release_tag(std::string_view version) {
    // The build part is cut first because it may itself contain a dash: "1.0.0+a-b" has no
    // pre-release tag. Without a "+", find returns npos and substr keeps the whole text.
    version = version.substr(0, version.find('+'));
    const std::size_t dash = version.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    // The result is a view into the caller's characters, so it is valid only while that string
    // lives. "2.0.0-rc.1+b7" gives "rc.1"; a bare trailing dash gives an empty tag, which is still
    // not nullopt.
    return version.substr(dash + 1);
}

}  // namespace

CoreVersionList make_core_version_list(std::string core_id, std::string index_url,
                                       std::vector<std::string> versions,
                                       std::chrono::system_clock::time_point now) {
    // The vector moves into the result here, so the search below has to run on list.versions and
    // not on the parameter. The initialisers follow the declaration order of CoreVersionList.
    CoreVersionList list{std::move(core_id), std::move(index_url), std::move(versions), std::nullopt, 0};
    // Takes the first match and compares no version numbers, so the order passed in decides the
    // outcome. For "3.1.0-rc1", "3.0.7-cn", "3.0.7" it stops at "3.0.7-cn".
    const auto found =
        std::find_if(list.versions.begin(), list.versions.end(), [](const std::string& version) {
            const auto tag = pre_release_tag(version);
            // The comparison is exact: "CN" and "cn.1" count as ordinary pre-releases and are
            // passed over.
            return !tag || *tag == "cn";
        });
    // For an empty list, or one with nothing but other pre-releases, latest stays nullopt. The
    // text is copied, so the entry also remains in versions.
    if (found != list.versions.end()) {
        list.latest = *found;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The sign is tested before the cast because a negative count would wrap to a huge unsigned
    // number. The fraction is already gone by then: 12.9 s gives 12.
    list.checked_at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    return list;
}

const json::Record<BoardPackageEntry>& json_record(json::Tag<BoardPackageEntry>) {
    using Entry = BoardPackageEntry;
    // resource_graph alone uses k_optional_omitted, which drops its key when there is no value;
    // the other optional members use k_optional.
    static const json::Record<Entry> record{
        "BoardPackageEntry",
        {member<&Entry::resource_graph>("resource_graph", k_optional_omitted),
         member<&Entry::id>("id"),
         member<&Entry::name>("name"),
         member<&Entry::version>("version"),
         member<&Entry::vendor>("vendor"),
         member<&Entry::author>("author", k_optional),
         member<&Entry::vendor_logo_path>("vendor_logo_path", k_optional),
         member<&Entry::fqbn_base>("fqbn_base"),
         member<&Entry::pins>("pins"),
         member<&Entry::icon>("icon"),
         member<&Entry::group>("group"),
         member<&Entry::description>("description"),
         member<&Entry::path>("path"),
         member<&Entry::arduino_core>("arduino_core", k_optional),
         member<&Entry::config_options>("config_options", k_optional),
         member<&Entry::quality_report>("quality_report", k_optional),
         member<&Entry::core_status>("core_status", k_optional),
         member<&Entry::passport>("passport", k_optional),
         member<&Entry::usable>("usable"),
         member<&Entry::availability_error>("availability_error", k_optional)}};
    return record;
}

const json::Record<InstalledCoreEntry>& json_record(json::Tag<InstalledCoreEntry>) {
    using Entry = InstalledCoreEntry;
    static const json::Record<Entry> record{
        "InstalledCoreEntry",
        {member<&Entry::id>("id"), member<&Entry::installed>("installed"), member<&Entry::name>("name"),
         member<&Entry::latest>("latest", k_optional)}};
    return record;
}

const json::Record<BoardPackageSearchHit>& json_record(json::Tag<BoardPackageSearchHit>) {
    using Hit = BoardPackageSearchHit;
    static const json::Record<Hit> record{
        "BoardPackageSearchHit",
        {member<&Hit::id>("id"), member<&Hit::name>("name"), member<&Hit::description>("description"),
         member<&Hit::fqbn_base>("fqbn_base"), member<&Hit::subdir>("subdir"),
         member<&Hit::tree_url>("tree_url"), member<&Hit::source_repo_url>("source_repo_url")}};
    return record;
}

const json::Record<CoreVersionList>& json_record(json::Tag<CoreVersionList>) {
    using List = CoreVersionList;
    static const json::Record<List> record{
        "CoreVersionList",
        {member<&List::core_id>("core_id"), member<&List::index_url>("index_url"),
         member<&List::versions>("versions"), member<&List::latest>("latest", k_optional),
         member<&List::checked_at>("checked_at")}};
    return record;
}

namespace package_index {

// This overload and the next two sit in package_index because lookup through the Tag argument
// searches the namespace of the described type.
const json::Record<Platform>& json_record(json::Tag<Platform>) {
    static const json::Record<Platform> record{
        "Platform", {member<&Platform::architecture>("architecture"), member<&Platform::version>("version")}};
    return record;
}

const json::Record<Package>& json_record(json::Tag<Package>) {
    static const json::Record<Package> record{
        "Package", {member<&Package::name>("name"), member<&Package::platforms>("platforms", k_defaulted)}};
    return record;
}

const json::Record<Index>& json_record(json::Tag<Index>) {
    static const json::Record<Index> record{"Index", {member<&Index::packages>("packages")}};
    return record;
}

}  // namespace package_index

const json::Record<PrewarmBoardSync>& json_record(json::Tag<PrewarmBoardSync>) {
    static const json::Record<PrewarmBoardSync> record{
        "PrewarmBoardSync",
        {member<&PrewarmBoardSync::count>("count"), member<&PrewarmBoardSync::boards>("boards")}};
    return record;
}

const json::Enumeration<PreproofSource>& json_enumeration(json::Tag<PreproofSource>) {
    // The texts use hyphens where the enumerators use underscores, so each pair is spelled out. A
    // new enumerator has no text until it gets a pair here.
    static const json::Enumeration<PreproofSource> enumeration{
        "PreproofSource",
        {{PreproofSource::process_memory, "process-memory"},
         {PreproofSource::persistent_metadata, "persistent-metadata"},
         {PreproofSource::strong_content, "strong-content"}}};
    return enumeration;
}

const json::Record<CompileTargetPreproof>& json_record(json::Tag<CompileTargetPreproof>) {
    using Preproof = CompileTargetPreproof;
    // The keys are camelCase although the members are not. Renaming a member leaves the JSON
    // unchanged; changing a key text changes what the UI receives.
    static const json::Record<Preproof> record{
        "CompileTargetPreproof",
        {member<&Preproof::fqbn>("fqbn"), member<&Preproof::core_version>("coreVersion"),
         member<&Preproof::toolchain_key>("toolchainKey"), member<&Preproof::source>("source"),
         member<&Preproof::elapsed_ms>("elapsedMs"), member<&Preproof::cache_hit>("cacheHit")}};
    return record;
}

const json::Record<BoardBuildIdentity>& json_record(json::Tag<BoardBuildIdentity>) {
    using Identity = BoardBuildIdentity;
    // Keep the keys in byte order when adding one. Capitals sort before small letters, so "fCpu"
    // comes before "fqbn": "C" is 0x43 and "q" is 0x71.
    static const json::Record<Identity> record{
        "BoardBuildIdentity",
        {member<&Identity::core_version>("coreVersion"), member<&Identity::f_cpu>("fCpu"),
         member<&Identity::fqbn>("fqbn"), member<&Identity::mcu>("mcu"),
         member<&Identity::options>("options"), member<&Identity::variant>("variant")}};
    return record;
}

}  // namespace zarn::app::records
