/*
 * Judges one board package folder and gathers the findings in a PackageQualityReport.
 * build_board_quality_report parses board.json, runs the manifest checks on the resulting object,
 * then inspects the folder itself, which happens even when the manifest is unusable. The checks
 * append passed, warning or error entries and mostly carry on after a failure, so one run can show
 * many problems. Some results steer later steps: the split FQBN feeds the core check, and the menu
 * map and id sets feed the cross-references of the validation contract. The final status is
 * settled after the last entry has been pushed.
 */
#include "app/boards/package/board_quality_report.hpp"

#include "app/boards/package/board_store.hpp"
#include "app/boards/package/manifest_reading.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/observation/resource_claims/resource_claims.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/board_platform.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::boards::package {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using manifest_reading::as_object;
using manifest_reading::collect_menu_map;
using manifest_reading::is_safe_token;
using manifest_reading::is_string;
using manifest_reading::member;
using manifest_reading::MenuMap;
using manifest_reading::sorted_names;
using manifest_reading::text_or_empty;
using quality::push_quality_check;
using quality::push_quality_check_owned;
using records::PackageQualityReport;

// 16 << 20 is 16,777,216 bytes, the bound handed to the reader so that board.json cannot take an
// arbitrary amount of memory.
constexpr std::size_t k_max_manifest_bytes = 16u << 20;
// 1 << 20 is 1,048,576 bytes; smoke_sketch_is_safe still accepts a sketch of exactly this size.
constexpr std::uint64_t k_max_smoke_sketch_bytes = 1u << 20;

// Gives a trimmed copy, so the result does not depend on the manifest staying alive. A key that
// holds no text and a key that holds just white space look the same to the caller: "  Uno " gives
// "Uno", "   " gives none.
std::optional<std::string> non_empty_text(const json::Object& object, std::string_view key) {
    const std::string* found = json::find_string(object, key);
    if (found == nullptr || text::trim_white_space(*found).empty()) {
        return std::nullopt;
    }
    return std::string(text::trim_white_space(*found));
}

// White space around the version is forgiven: " 1.0.0 " is judged as "1.0.0". The messages print
// the text as written, so the blanks can still show up there.
bool is_semver(std::string_view text) {
    return text::is_semantic_version(text::trim_white_space(text));
}

// is_string has to come first, since as_string is meant for text values and `value` is null when a
// key is absent.
bool is_semver_string(const json::Value* value) {
    return is_string(value) && is_semver(value->as_string());
}

// Null counts as "not unsigned", so callers can pass the result of member directly and read as_u64
// behind the && without a check of their own. A quoted number such as "900" is text and fails.
bool is_unsigned(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::u64;
}

bool is_identifier(std::string_view text) {
    return quality::is_valid_package_identifier(text, false);
}

// Names an element in error messages. It is called for elements that have just failed a check, so
// it has to cope with one that is no object or has no textual id.
std::string element_label(const json::Value& element) {
    const json::Value* id =
        element.kind() == json::Kind::object ? member(element.as_object(), "id") : nullptr;
    return is_string(id) ? id->as_string() : "<unknown>";
}

// The result is a reference, so the fallback must outlive the call; hence the static empty array.
// A missing key and a value of the wrong type both read as empty, which lets callers loop without
// a check. The non-empty case points into `manifest`, which must outlive the reference.
const json::Array& array_or_empty(const json::Object& manifest, std::string_view key) {
    static const json::Array k_empty;
    const json::Value* value = member(manifest, key);
    return value != nullptr && value->kind() == json::Kind::array ? value->as_array() : k_empty;
}

// The manifest as a JSON value, or the finding that it is none.
std::optional<json::Value> read_manifest(const fs::path& root, PackageQualityReport& report) {
    auto bytes = platform::fs::read_file_following_links_bounded(root / "board.json", k_max_manifest_bytes);
    // Bad UTF-8 is turned into a failed read, so the branch below reports both cases under the one
    // code missing-board-manifest.
    if (bytes && !text::is_valid_utf8(*bytes)) {
        bytes = fail("stream did not contain valid UTF-8");
    }
    if (!bytes) {
        push_quality_check_owned(report, "missing-board-manifest", "error",
                                 fmt::format("Cannot read board.json: {}", bytes.error().message));
        return std::nullopt;
    }
    // A byte order mark at the start is dropped before parsing, so a file saved with one is judged
    // by its JSON alone.
    auto parsed = json::parse(text::strip_utf8_bom(*bytes));
    if (!parsed) {
        push_quality_check_owned(report, "invalid-board-manifest", "error",
                                 fmt::format("board.json is invalid: {}", parsed.error().message));
        return std::nullopt;
    }
    // Text such as [] or 42 is valid JSON and gets this far. build_board_quality_report calls
    // as_object on the result without asking again, so nothing but an object may leave this
    // function.
    if (parsed->kind() != json::Kind::object) {
        push_quality_check(report, "invalid-board-manifest", "error", "board.json must be a JSON object.");
        return std::nullopt;
    }
    push_quality_check(report, "board-manifest", "passed", "board.json is valid JSON.");
    return std::move(*parsed);
}

// The parts are judged independently: a bad id does not stop the version or owner checks, so the
// report lists these problems together.
void check_identity(const json::Object& manifest, PackageQualityReport& report) {
    // is_unsigned guards the as_u64 call; the number 1 passes, while "1" in quotes or a missing
    // key ends in the error branch.
    if (is_unsigned(member(manifest, "schema_version")) &&
        member(manifest, "schema_version")->as_u64() == 1) {
        push_quality_check(report, "schema-version", "passed", "Board package schema_version is 1.");
    } else {
        push_quality_check(report, "invalid-schema-version", "error",
                           "board.json requires schema_version: 1.");
    }
    if (const auto id = non_empty_text(manifest, "id")) {
        // The trimmed id is recorded before it is judged, so the report can name the package even
        // when the id is then refused.
        report.package_id = *id;
        if (is_identifier(*id)) {
            push_quality_check_owned(report, "package-id", "passed",
                                     fmt::format("Board package id '{}' is path-safe.", *id));
        } else {
            push_quality_check_owned(report, "invalid-package-id", "error",
                                     fmt::format("Board id '{}' must start with an ASCII letter or digit and "
                                                 "contain only letters, digits, '_' or '-'.",
                                                 *id));
        }
    } else {
        push_quality_check(report, "missing-package-id", "error", "board.json requires a non-empty id.");
    }
    // Only gaps are reported here; a present name, version or description adds no passed entry.
    // Three missing keys give three findings with the same code, told apart by the message.
    for (const std::string_view key : {"name", "version", "description"}) {
        if (!non_empty_text(manifest, key)) {
            push_quality_check_owned(report, "missing-board-metadata", "error",
                                     fmt::format("board.json requires a non-empty '{}'.", key));
        }
    }
    // A version that is absent or not text is skipped, because the loop above has already reported
    // it. This step is about the form of a version that is there.
    if (const json::Value* version = member(manifest, "version"); is_string(version)) {
        if (is_semver(version->as_string())) {
            push_quality_check_owned(report, "semantic-version", "passed",
                                     fmt::format("Version {} is valid SemVer.", version->as_string()));
        } else {
            push_quality_check_owned(
                report, "invalid-version", "error",
                fmt::format("board.json version '{}' is not valid SemVer.", version->as_string()));
        }
    }
    // One of the two keys is enough, and having neither costs a warning, not an error.
    if (non_empty_text(manifest, "vendor") || non_empty_text(manifest, "author")) {
        push_quality_check(report, "package-owner", "passed", "Board vendor or author is present.");
    } else {
        push_quality_check(report, "missing-owner", "warning",
                           "Add vendor or author metadata so third-party ownership is traceable.");
    }
}

// The base FQBN's parts as split when it is valid.
std::optional<std::vector<std::string>> check_fqbn(const json::Object& manifest,
                                                   PackageQualityReport& report) {
    // From here on the canonical form is used, not the text in the manifest. Without it there are
    // no parts to hand on, and the empty result tells check_core that it has nothing to compare
    // with.
    const std::optional<std::string> base = canonical_base_fqbn(text_or_empty(member(manifest, "fqbn_base")));
    if (!base) {
        push_quality_check(report, "invalid-fqbn", "error",
                           "fqbn_base must be a base vendor:architecture:board FQBN without menu options.");
        return std::nullopt;
    }
    push_quality_check_owned(report, "fqbn", "passed", fmt::format("Base FQBN '{}' is well-formed.", *base));
    const engine::fqbn::WrittenFqbn written(*base);
    // The fields are copied into strings because `written` and `base` end with this function.
    // "arduino:avr:uno" becomes {"arduino", "avr", "uno"}; check_core reads [0] and [1], so a
    // returned vector must hold at least these two.
    const std::vector<std::string> parts(written.fields().begin(), written.fields().end());
    // `architecture` is optional and yields a finding just on conflict: "samd" beside
    // "arduino:avr:uno" is an error, "avr" is silent. The parts are returned either way, since the
    // FQBN itself is sound.
    if (const json::Value* architecture = member(manifest, "architecture");
        is_string(architecture) && architecture->as_string() != parts[1]) {
        push_quality_check_owned(report, "architecture-mismatch", "error",
                                 fmt::format("Board architecture '{}' does not match FQBN architecture '{}'.",
                                             architecture->as_string(), parts[1]));
    }
    return parts;
}

// One bound is enough, but an empty object is refused explicitly because all_of over no entries
// would be true. Any other key fails the range, so {"minimum":"1.8.0"} passes and {"min":"1.8.0"}
// does not.
bool is_version_range(const json::Value* value) {
    const json::Object* range = as_object(value);
    return range != nullptr && !range->empty() && std::ranges::all_of(*range, [](const auto& entry) {
               return (entry.key == "minimum" || entry.key == "maximum_exclusive") &&
                      is_semver_string(&entry.value);
           });
}

bool is_known_incompatible_entry(const json::Value& value) {
    const json::Object* entry = as_object(&value);
    if (entry == nullptr || entry->empty() || !non_empty_text(*entry, "reason")) {
        return false;
    }
    // An unknown key fails the entry, so a misspelt field is reported and not silently ignored.
    for (const auto& item : *entry) {
        if (item.key != "reason" && item.key != "version" && item.key != "version_range" &&
            item.key != "reference_url") {
            return false;
        }
    }
    // The != works as an exclusive or on two bools: one valid `version` or one valid
    // `version_range` passes, while two valid ones or none give equal sides and fail. With a
    // reason, {"version":"1.8.5"} gives true != false, which is true.
    return is_semver_string(member(*entry, "version")) != is_version_range(member(*entry, "version_range"));
}

// `version` is the older alias of `recommended_version`. The steps below do not stop each other,
// so a mismatch of the two is reported and the chosen one is still judged.
void check_core_versions(const json::Object& core, PackageQualityReport& report) {
    const json::Value* version = member(core, "version");
    const json::Value* recommended = member(core, "recommended_version");
    // The texts are compared as written, without trimming or version rules, and just when both
    // keys hold text.
    if (is_string(version) && is_string(recommended) && version->as_string() != recommended->as_string()) {
        push_quality_check(report, "core-version-alias-mismatch", "error",
                           "arduino_core.version and recommended_version must match when both are present.");
    }
    // `recommended_version` wins when both are given; the alias steps in when the first is absent
    // or not text. With neither, `chosen` is null and the first branch must catch it before
    // as_string is called.
    const json::Value* chosen = is_string(recommended) ? recommended : is_string(version) ? version : nullptr;
    if (chosen == nullptr) {
        push_quality_check(
            report, "missing-core-recommended-version", "error",
            "arduino_core must declare recommended_version or the legacy version alias so Zarn "
            "can present a best supported choice.");
    } else if (is_semver(chosen->as_string())) {
        push_quality_check_owned(report, "core-recommended-version", "passed",
                                 fmt::format("Arduino core {} is the recommended version (not a hard lock).",
                                             chosen->as_string()));
    } else {
        push_quality_check_owned(
            report, "invalid-core-recommended-version", "error",
            fmt::format("Arduino core recommended version '{}' is not valid SemVer.", chosen->as_string()));
    }
    // These bounds are optional, so one that is absent or not text is passed over without a
    // finding.
    for (const std::string_view key : {"min_version", "max_version", "maximum_exclusive"}) {
        const json::Value* bound = member(core, key);
        if (!is_string(bound)) {
            continue;
        }
        std::string code(key);
        // Report codes use dashes where the manifest keys use underscores: "min_version" becomes
        // "core-min-version" when valid and "invalid-core-min-version" when not.
        std::ranges::replace(code, '_', '-');
        if (is_semver(bound->as_string())) {
            push_quality_check_owned(
                report, "core-" + code, "passed",
                fmt::format("Arduino core {} is valid SemVer: {}.", key, bound->as_string()));
        } else {
            push_quality_check_owned(
                report, "invalid-core-" + code, "error",
                fmt::format("arduino_core.{} '{}' is not valid SemVer.", key, bound->as_string()));
        }
    }
    if (const json::Value* range = member(core, "version_range")) {
        if (is_version_range(range)) {
            push_quality_check(report, "core-version-range", "passed",
                               "Arduino core tested version range is valid.");
        } else {
            push_quality_check(report, "invalid-core-version-range", "error",
                               "arduino_core.version_range must be an object containing only "
                               "minimum/maximum_exclusive SemVer values.");
        }
    }
    if (const json::Value* tested = member(core, "tested_versions")) {
        // The kind is tested before as_array is called. An empty list passes, since all_of holds
        // for no elements; one element that is not a SemVer string fails the whole list with a
        // single finding.
        if (tested->kind() == json::Kind::array &&
            std::ranges::all_of(tested->as_array(),
                                [](const json::Value& v) { return is_semver_string(&v); })) {
            push_quality_check(report, "core-tested-versions", "passed",
                               "arduino_core.tested_versions contains valid SemVer values.");
        } else {
            push_quality_check(report, "invalid-core-tested-versions", "error",
                               "arduino_core.tested_versions must be an array of SemVer versions.");
        }
    }
    if (const json::Value* known = member(core, "known_incompatible")) {
        // One entry without a reason, or with an unknown key, fails the whole list. Bare version
        // strings fail too, because is_known_incompatible_entry wants an object.
        if (known->kind() == json::Kind::array &&
            std::ranges::all_of(known->as_array(), is_known_incompatible_entry)) {
            push_quality_check(report, "core-known-incompatible", "passed",
                               "arduino_core.known_incompatible declarations are valid.");
        } else {
            push_quality_check(
                report, "invalid-core-known-incompatible", "error",
                "known_incompatible entries require a version/range object and a concrete reason; "
                "unexplained version strings are not auditable.");
        }
    }
}

void check_core_index(const json::Object& core, std::string_view package, PackageQualityReport& report) {
    const json::Value* index = member(core, "index_url");
    // The second key is consulted when the first is not found, not when its content is poor: an
    // `index_url` of blank text does not fall through to `platform_index_url`.
    if (index == nullptr) {
        index = member(core, "platform_index_url");
    }
    const std::string_view url = text::trim_white_space(text_or_empty(index));
    // The branches run from best to worst and depend on their order: https passes, http warns, any
    // other non-empty text is an error. Only an empty URL reaches the package test, where an
    // Arduino package needs no index of its own and another one does.
    if (url.starts_with("https://")) {
        push_quality_check(report, "core-index-url", "passed", "Arduino core index URL is well-formed.");
    } else if (url.starts_with("http://")) {
        push_quality_check_owned(report, "insecure-core-index-url", "warning",
                                 fmt::format("Arduino core index '{}' uses unencrypted HTTP; import remains "
                                             "available but HTTPS is recommended.",
                                             url));
    } else if (!url.empty()) {
        push_quality_check_owned(report, "invalid-core-index-url", "error",
                                 fmt::format("Unsupported Arduino core index URL '{}'.", url));
    } else if (engine::fqbn::is_arduino_package(package)) {
        push_quality_check(report, "core-index-url", "passed",
                           "Official Arduino package uses the built-in package index.");
    } else {
        push_quality_check(report, "missing-core-index-url", "error",
                           "Third-party Arduino cores require index_url or platform_index_url.");
    }
}

void check_core(const json::Object& manifest, const std::optional<std::vector<std::string>>& fqbn,
                PackageQualityReport& report) {
    const json::Object* core = as_object(member(manifest, "arduino_core"));
    // Everything below reads from this object, so without it one error stands for the whole
    // section.
    if (core == nullptr) {
        push_quality_check(report, "missing-core-contract", "error",
                           "board.json requires an arduino_core object.");
        return;
    }
    const json::Value* package_value = member(*core, "package");
    const std::string package(text::trim_white_space(text_or_empty(package_value)));
    // Vendor and architecture make up the core package: the parts of "arduino:avr:uno" give
    // "arduino:avr". Without a valid FQBN this stays empty.
    const std::string expected = fqbn ? (*fqbn)[0] + ":" + (*fqbn)[1] : std::string();
    // When the FQBN was refused there is nothing to compare, so a non-empty package is accepted
    // here and the invalid-fqbn error already stands in the report. An empty package fails in both
    // cases.
    if (!package.empty() && (!fqbn || package == expected)) {
        push_quality_check_owned(report, "core-package", "passed",
                                 fmt::format("Arduino core package '{}' matches the board FQBN.", package));
    } else {
        push_quality_check_owned(
            report, "core-package-mismatch", "error",
            fmt::format("arduino_core.package '{}' must match FQBN package '{}'.", package, expected));
    }
    check_core_versions(*core, report);
    // The passport parser judges the core object as a whole, in addition to the field checks
    // above, so a faulty field can lead to findings from both. It takes a JSON value, so the
    // object is wrapped in a new one.
    const auto requirement = passport::parse_arduino_core_requirement(json::Value(*core));
    if (!requirement) {
        push_quality_check_owned(report, "invalid-core-compatibility-policy", "error",
                                 requirement.error().message);
    } else if (requirement->recommended_version) {
        // Catches a manifest that contradicts itself, for example one recommending 1.8.5 while its
        // known_incompatible list names 1.8.5. The text returned is the reason, and no text means
        // no conflict.
        if (const auto reason =
                passport::describe_known_incompatible(*requirement, *requirement->recommended_version)) {
            push_quality_check_owned(
                report, "blocked-recommended-core-version", "error",
                fmt::format("Recommended core version {} contradicts the compatibility policy: {}.",
                            *requirement->recommended_version, *reason));
        }
    }
    check_core_index(*core, package, report);
}

void check_artwork(const json::Object& manifest, const fs::path& root, PackageQualityReport& report) {
    // A logo that is not declared is fine. One that is declared but is not text, or that
    // resolve_package_file cannot resolve, costs a warning, so artwork of this kind does not count
    // as an error.
    if (const json::Value* logo = member(manifest, "vendor_logo");
        logo != nullptr && (!is_string(logo) || !quality::resolve_package_file(root, logo->as_string()))) {
        push_quality_check(
            report, "invalid-vendor-logo", "warning",
            "The optional vendor logo is unavailable. Use a local PNG, SVG, WebP or JPEG inside the "
            "board package (up to 256 KiB).");
    }
    const json::Value* icon_value = member(manifest, "icon");
    const std::string icon(text::trim_white_space(text_or_empty(icon_value)));
    // Leaving the icon out is a warning, while an icon that is declared but unusable is an error
    // in the steps below. Blank text counts as not declared.
    if (icon.empty()) {
        push_quality_check(report, "missing-icon", "warning", "No board icon is declared.");
        return;
    }
    // Web addresses are sorted out before the path handling, so they get their own code and advice
    // and are not judged as odd file names.
    if (icon.starts_with("https://") || icon.starts_with("http://")) {
        push_quality_check(
            report, "remote-icon", "error",
            "Remote board icons are not accepted by the offline package contract; bundle the asset "
            "and use a package-relative path.");
        return;
    }
    // The join with `root` needs the normalised path. With std::filesystem the / operator drops
    // the left side when the right side is absolute, so joining raw manifest text could point
    // outside the package.
    const auto relative = engine::libraries::normalize_slashes(icon);
    if (!relative) {
        push_quality_check_owned(
            report, "unsafe-icon-path", "error",
            fmt::format("Board icon path '{}' is not a safe package-relative path.", icon));
        return;
    }
    if (disk::is_file(root / *relative)) {
        push_quality_check(report, "board-icon", "passed", "Board icon exists inside the package.");
    } else {
        push_quality_check_owned(report, "missing-icon-file", "error",
                                 fmt::format("Board icon '{}' was not found in the package.", icon));
    }
}

}  // namespace

// Searches the value depth first and returns the first offending key as it is spelled in the JSON.
// Keys count, values do not: {"Shell":1} is found, {"mode":"shell"} is not. The whole name must
// match after lowercasing, so "scripts" is no hit. The recursion goes as deep as the JSON is
// nested.
std::optional<std::string> find_command_like_key(const json::Value& value) {
    static constexpr std::array<std::string_view, 10> k_command_keys{
        "env",    "args",    "hook",     "hooks",      "shell",
        "script", "command", "commands", "powershell", "environment"};
    if (value.kind() == json::Kind::array) {
        for (const json::Value& element : value.as_array()) {
            if (auto found = find_command_like_key(element)) {
                return found;
            }
        }
    } else if (value.kind() == json::Kind::object) {
        // Walking the names in sorted order makes the reported key independent of the order in the
        // file.
        for (const std::string_view name : sorted_names(value.as_object())) {
            // The name is tested before its value is entered, so for {"args":{"env":1}} the answer
            // is "args", the outer key.
            if (std::ranges::find(k_command_keys, text::to_ascii_lowercase(name)) != k_command_keys.end()) {
                return std::string(name);
            }
            if (auto found = find_command_like_key(*value.as_object().find(name))) {
                return found;
            }
        }
    }
    return std::nullopt;
}

namespace {

// A menu needs a token-like id, a non-empty option list and distinct, token-like values. The tests
// on `options` stand in this order because each relies on the one before it.
bool menu_passes(std::string_view id, const json::Value& menu) {
    const json::Object* object = as_object(&menu);
    const json::Value* options = object ? member(*object, "options") : nullptr;
    if (!is_safe_token(id) || options == nullptr || options->kind() != json::Kind::array ||
        options->as_array().empty()) {
        return false;
    }
    std::set<std::string, std::less<>> accepted;
    for (const json::Value& option : options->as_array()) {
        const json::Value* value =
            option.kind() == json::Kind::object ? member(option.as_object(), "value") : nullptr;
        const std::string_view trimmed = is_string(value) ? text::trim_white_space(value->as_string()) : "";
        // The set does two jobs: emplace reports a repeated value through .second, and the filled
        // set is what the default is looked up in. Values are compared trimmed, so "16" and "16 "
        // count as the same value and fail the menu.
        if (!is_safe_token(trimmed) || !accepted.emplace(trimmed).second) {
            return false;
        }
    }
    const json::Value* selected = member(*object, "selected");
    // `selected` is optional. When it is text it must equal one of the collected values: with
    // options "8" and "16", "16" passes and "32" fails. The untrimmed text is looked up among
    // trimmed ones, so "16 " fails as well.
    return !is_string(selected) || accepted.contains(selected->as_string());
}

void check_custom_menus(const json::Object& manifest, PackageQualityReport& report) {
    const json::Object* menus = as_object(member(manifest, "custom_menus"));
    if (menus == nullptr) {
        return;
    }
    bool passes = true;
    for (const std::string_view id : sorted_names(*menus)) {
        // One finding covers the whole section, so a single bad menu turns the result for good:
        // `passes` is and-ed in and cannot become true again. An empty custom_menus object passes.
        passes = menu_passes(id, *menus->find(id)) && passes;
    }
    if (passes) {
        push_quality_check(report, "custom-menus", "passed",
                           "Custom board menu defaults and values are consistent.");
    } else {
        push_quality_check(report, "invalid-custom-menus", "error",
                           "Custom menus require non-empty unique values and a valid selected default.");
    }
}

bool menu_options_are_safe_tokens(const json::Object& options, const MenuMap& menus, bool require_all) {
    // The loop below accepts known menu names only, so with distinct names an equal count means
    // that no menu was left out. With two menus, an option map of one entry fails when
    // `require_all` is set but may pass without it.
    if (require_all && options.size() != menus.size()) {
        return false;
    }
    for (const std::string_view name : sorted_names(options)) {
        const json::Value* value = options.find(name);
        const auto menu = menus.find(name);
        // The order matters: `menu` is compared with end() before it is dereferenced, and `value`
        // is known to be text before as_string is called. The value must be one the menu offers,
        // not just a well-formed token.
        if (!is_safe_token(name) || !is_string(value) || !is_safe_token(value->as_string()) ||
            menu == menus.end() || !menu->second.contains(value->as_string())) {
            return false;
        }
    }
    return true;
}

// The trimmed ids of a contract list; none when one is missing, unsafe or repeated.
std::optional<std::set<std::string, std::less<>>> collect_manifest_ids(const json::Array& list) {
    std::set<std::string, std::less<>> ids;
    for (const json::Value& element : list) {
        const json::Value* id =
            element.kind() == json::Kind::object ? member(element.as_object(), "id") : nullptr;
        // emplace().second is false for a repeated id, and trimming comes first, so ids that
        // differ in outer blanks alone count as repeated. An empty list gives an empty set, which
        // callers must tell apart from the "none" of a bad list.
        if (!is_string(id) || !is_identifier(id->as_string()) ||
            !ids.emplace(text::trim_white_space(id->as_string())).second) {
            return std::nullopt;
        }
    }
    return ids;
}

// A reference list has to name something: an empty one fails, though all_of alone would accept it.
// If `ids` is empty, because its own list was missing or refused, no reference can pass.
bool all_ids_in(const json::Value* list, const std::set<std::string, std::less<>>& ids) {
    return list != nullptr && list->kind() == json::Kind::array && !list->as_array().empty() &&
           !ids.empty() && std::ranges::all_of(list->as_array(), [&](const json::Value& v) {
               return is_string(&v) && ids.contains(v.as_string());
           });
}

bool smoke_sketch_is_safe(const json::Value* sketch, const fs::path& root) {
    if (!is_string(sketch)) {
        return false;
    }
    const auto relative = engine::libraries::normalize_slashes(sketch->as_string());
    // The extension is compared in lower case, so Blink.INO is accepted. A file called just ".ino"
    // is not, since std::filesystem sees no extension in such a name.
    if (!relative || text::to_ascii_lowercase(fs::path(*relative).extension().string()) != ".ino") {
        return false;
    }
    const disk::Entry entry = disk::entry(root / *relative, disk::Links::own);
    // An empty file is refused, and so is anything but a plain file; sizes from 1 to 1,048,576
    // bytes pass.
    return entry.kind == disk::Kind::file && entry.size >= 1 && entry.size <= k_max_smoke_sketch_bytes;
}

// The ids that cross-references are checked against. check_validation_contract fills the sets
// before it looks at any single element. A set stays empty when its list had a bad id, and
// references into it then fail as well, so one bad id can bring several findings. std::less<>
// allows lookups by string_view without a copy.
struct ContractIds {
    std::set<std::string, std::less<>> variants;
    std::set<std::string, std::less<>> profiles;
    std::set<std::string, std::less<>> smoke_tests;
};

bool smoke_test_passes(const json::Value& test, const fs::path& root, const ContractIds& ids) {
    const json::Object* object = as_object(&test);
    if (object == nullptr) {
        return false;
    }
    const json::Value* mode = member(*object, "mode");
    const std::string mode_text = std::string(text_or_empty(mode));
    if (mode_text != "compile-only" && mode_text != "device-upload" && mode_text != "serial-runtime") {
        return false;
    }
    const json::Value* consent = member(*object, "requires_user_consent");
    // Modes other than compile-only need an explicit boolean true; a missing key, false or the
    // text "true" is refused. Compile-only tests are not asked for consent.
    if (mode_text != "compile-only" &&
        !(consent != nullptr && consent->kind() == json::Kind::boolean && consent->as_bool())) {
        return false;
    }
    const json::Value* profiles = member(*object, "profiles");
    // The list is optional here, but when it is given it must be non-empty and name known
    // profiles.
    if (profiles != nullptr && profiles->kind() == json::Kind::array && !all_ids_in(profiles, ids.profiles)) {
        return false;
    }
    const json::Value* timeout = member(*object, "timeout_seconds");
    // The timeout is required, from 1 to 900 inclusive. is_unsigned comes first so that as_u64 is
    // not called on a missing or textual value.
    if (!is_unsigned(timeout) || timeout->as_u64() < 1 || timeout->as_u64() > 900) {
        return false;
    }
    if (const json::Object* limits = as_object(member(*object, "resource_limits"))) {
        for (const auto& [key, value] : *limits) {
            // Limits are a closed set: an unknown key falls to the last `false` and fails the
            // test. max_warnings may be 0 and goes up to 10000, while the two byte limits must be
            // at least 1.
            const bool valid = key == "max_warnings" ? is_unsigned(&value) && value.as_u64() <= 10000
                               : key == "max_ram_bytes" || key == "max_flash_bytes"
                                   ? is_unsigned(&value) && value.as_u64() >= 1
                                   : false;
            if (!valid) {
                return false;
            }
        }
    }
    // The file is looked at last, after the cheaper tests on the JSON. The key search covers the
    // whole test object including nested parts, so a "command" key inside resource_limits or an
    // unknown member is caught as well.
    return smoke_sketch_is_safe(member(*object, "sketch"), root) && !find_command_like_key(test);
}

bool variant_passes(const json::Value& variant, const json::Array& profiles, const MenuMap& menus) {
    const json::Object* object = as_object(&variant);
    if (object == nullptr) {
        return false;
    }
    const json::Value* id = member(*object, "id");
    const std::string variant_id = is_string(id) ? id->as_string() : "<unknown>";
    const json::Value* default_profile = member(*object, "default_profile");
    const std::string wanted = std::string(text_or_empty(default_profile));
    // The link must hold in both directions. A variant "rev3" with default_profile "base" passes
    // this step only if a profile has the id "base" and its own hardware_variant is "rev3"; a
    // "base" profile that belongs to "rev2" does not count.
    const bool has_default = std::ranges::any_of(profiles, [&](const json::Value& profile) {
        const json::Object* p = as_object(&profile);
        const json::Value* pid = p ? member(*p, "id") : nullptr;
        const json::Value* hv = p ? member(*p, "hardware_variant") : nullptr;
        return is_string(pid) && pid->as_string() == wanted && is_string(hv) && hv->as_string() == variant_id;
    });
    const json::Object* hardware = as_object(member(*object, "expected_hardware"));
    // flash_bytes is required and must be at least 1024, while psram_bytes may be left out, or be
    // 0. The is_unsigned test precedes as_u64, and the null test on `hardware` precedes the
    // dereferences.
    const bool hardware_ok =
        hardware != nullptr && !hardware->empty() && non_empty_text(*hardware, "chip") &&
        is_unsigned(member(*hardware, "flash_bytes")) && member(*hardware, "flash_bytes")->as_u64() >= 1024 &&
        (member(*hardware, "psram_bytes") == nullptr || is_unsigned(member(*hardware, "psram_bytes")));
    bool fixed_ok = true;
    if (const json::Object* fixed = as_object(member(*object, "fixed_options"))) {
        // `false` lets the variant fix some of the menus and leave the rest open. Each profile of
        // this variant must then hold the same value for each fixed menu: if the variant fixes
        // "cpu" to "a", a profile of it with "cpu":"b", or without "cpu", fails the variant.
        fixed_ok = menu_options_are_safe_tokens(*fixed, menus, false) &&
                   std::ranges::all_of(profiles, [&](const json::Value& profile) {
                       const json::Object* p = as_object(&profile);
                       const json::Value* hv = p ? member(*p, "hardware_variant") : nullptr;
                       if (!is_string(hv) || hv->as_string() != variant_id) {
                           // True here means "not concerned": a profile of another variant is not
                           // bound by these fixed options.
                           return true;
                       }
                       const json::Object* options = as_object(member(*p, "options"));
                       return options != nullptr && std::ranges::all_of(*fixed, [&](const auto& entry) {
                                  const json::Value* held = options->find(entry.key);
                                  return held != nullptr && *held == entry.value;
                              });
                   });
    }
    return has_default && hardware_ok && fixed_ok;
}

// The matrix is judged as a whole with one yes or no. A known strategy and a case limit from 1 to
// 64 are required; the lists of groups, includes and excludes are optional.
bool matrix_passes(const json::Object& matrix, const ContractIds& ids, const MenuMap& menus) {
    const json::Value* strategy = member(matrix, "strategy");
    const json::Value* max_cases = member(matrix, "max_cases");
    if (matrix.empty() || !is_string(strategy) ||
        (strategy->as_string() != "bounded-pairwise" && strategy->as_string() != "include-only") ||
        !is_unsigned(max_cases) || max_cases->as_u64() < 1 || max_cases->as_u64() > 64) {
        return false;
    }
    // A list of smoke tests may be left out, but one that is given must be non-empty and name
    // known tests.
    const auto smoke_ok = [&](const json::Object& entry) {
        const json::Value* tests = member(entry, "smoke_tests");
        return tests == nullptr || tests->kind() != json::Kind::array || all_ids_in(tests, ids.smoke_tests);
    };
    const auto profile_ok = [&](const json::Object& entry, std::string_view key) {
        const json::Value* profile = member(entry, key);
        return is_string(profile) && ids.profiles.contains(profile->as_string());
    };
    // Applies `rule` to the entries of one list. A missing list passes, and an entry that is no
    // object fails before the rule runs, so the rules can take an object for granted.
    const auto each = [&](std::string_view key, const auto& rule) {
        const json::Value* list = member(matrix, key);
        return list == nullptr || list->kind() != json::Kind::array ||
               std::ranges::all_of(list->as_array(), [&](const json::Value& entry) {
                   return entry.kind() == json::Kind::object && rule(entry.as_object());
               });
    };
    // Each dimension must be an existing menu with a non-empty list of values that this menu
    // offers. For a menu "cpu" offering "a" and "b", {"cpu":["a"]} passes and {"cpu":["c"]} fails
    // the group.
    const bool groups_ok = each("groups", [&](const json::Object& group) {
        const json::Object* dimensions = as_object(member(group, "dimensions"));
        return profile_ok(group, "base_profile") && smoke_ok(group) && dimensions != nullptr &&
               !dimensions->empty() && !menus.empty() &&
               std::ranges::all_of(*dimensions, [&](const auto& dimension) {
                   const auto menu = menus.find(dimension.key);
                   return menu != menus.end() && !menu->second.empty() &&
                          dimension.value.kind() == json::Kind::array &&
                          !dimension.value.as_array().empty() &&
                          std::ranges::all_of(dimension.value.as_array(), [&](const json::Value& v) {
                              return is_string(&v) && menu->second.contains(v.as_string());
                          });
               });
    });
    // An include entry may name its profile under either key, and its options may cover just some
    // of the menus.
    const bool include_ok = each("include", [&](const json::Object& entry) {
        const json::Object* options = as_object(member(entry, "options"));
        return (profile_ok(entry, "profile") || profile_ok(entry, "base_profile")) && smoke_ok(entry) &&
               (options == nullptr || menu_options_are_safe_tokens(*options, menus, false));
    });
    // An exclusion may leave out base_profile, but if it holds text there it must be a known
    // profile. `when` and a written reason are required.
    const bool exclude_ok = each("exclude", [&](const json::Object& entry) {
        const json::Object* when = as_object(member(entry, "when"));
        return (!is_string(member(entry, "base_profile")) || profile_ok(entry, "base_profile")) &&
               when != nullptr && menu_options_are_safe_tokens(*when, menus, false) &&
               non_empty_text(entry, "reason");
    });
    return groups_ok && include_ok && exclude_ok;
}

void check_validation_contract(const json::Object& manifest, const fs::path& root,
                               PackageQualityReport& report) {
    const MenuMap menus = collect_menu_map(manifest);
    const json::Array& variants = array_or_empty(manifest, "hardware_variants");
    const json::Array& profiles = array_or_empty(manifest, "validation_profiles");
    const json::Array& smoke_tests = array_or_empty(manifest, "smoke_tests");
    // Goes false with the first call of `error` and stays so. The checks still run to the end, and
    // the flag just keeps the passed summary below from appearing beside the errors.
    bool contract = true;
    const auto error = [&](std::string_view code, std::string message) {
        push_quality_check_owned(report, code, "error", std::move(message));
        contract = false;
    };
    const bool declared = std::ranges::any_of(
        std::array{"hardware_variants", "validation_profiles", "smoke_tests", "validation_matrix"},
        [&](std::string_view key) { return member(manifest, key) != nullptr; });
    // The four keys stand or fall together: declaring one of them, even only the matrix, makes the
    // three lists mandatory and non-empty. A manifest with none of the four gets no finding from
    // this function.
    if (declared && (variants.empty() || profiles.empty() || smoke_tests.empty())) {
        error("incomplete-board-validation-contract",
              "Passport extensions require non-empty hardware_variants, validation_profiles, and smoke_tests "
              "together.");
    }
    // These sets must be complete before the loops below, because profiles, variants and smoke
    // tests refer to one another.
    ContractIds ids;
    // Each tuple pairs a list with the set it fills and the word used in messages. The pointers
    // let one loop write into `ids` for the three lists.
    const std::array lists{std::tuple{&variants, &ids.variants, "hardware variant"},
                           std::tuple{&profiles, &ids.profiles, "validation profile"},
                           std::tuple{&smoke_tests, &ids.smoke_tests, "smoke test"}};
    for (const auto& [list, set, label] : lists) {
        if (auto collected = collect_manifest_ids(*list)) {
            *set = std::move(*collected);
        } else if (!list->empty()) {
            // A refused list leaves its set empty, so elements that refer to it are reported too.
            error("invalid-validation-id", fmt::format("Every {} requires a unique path-safe id.", label));
        }
    }
    for (const json::Value& profile : profiles) {
        const json::Object* object = as_object(&profile);
        const json::Value* variant = object ? member(*object, "hardware_variant") : nullptr;
        const json::Object* options = object ? as_object(member(*object, "options")) : nullptr;
        const json::Value* complete = object ? member(*object, "options_complete") : nullptr;
        // A profile that is no object leaves these pointers null and fails here like any other bad
        // one. `true` asks for a value for each custom menu, and options_complete must say so as a
        // boolean; with no menus defined, only an empty options object fits.
        if (!is_string(variant) || !ids.variants.contains(variant->as_string()) || options == nullptr ||
            complete == nullptr || complete->kind() != json::Kind::boolean || !complete->as_bool() ||
            !menu_options_are_safe_tokens(*options, menus, true)) {
            error("invalid-validation-profile",
                  fmt::format(
                      "Profile '{}' requires an existing hardware_variant, options_complete: true, and a "
                      "complete valid menu option map.",
                      element_label(profile)));
        }
        // Unlike the list inside a smoke test, this one is required: a missing or empty list is an
        // error. It is judged separately, so one profile can bring both findings.
        if (!all_ids_in(object ? member(*object, "smoke_tests") : nullptr, ids.smoke_tests)) {
            error(
                "invalid-profile-smoke-reference",
                fmt::format("Profile '{}' references missing or empty smoke tests.", element_label(profile)));
        }
    }
    for (const json::Value& variant : variants) {
        if (!variant_passes(variant, profiles, menus)) {
            error(
                "invalid-hardware-variant",
                fmt::format("Hardware variant '{}' has an invalid default profile or fixed_options mismatch.",
                            element_label(variant)));
        }
    }
    for (const json::Value& test : smoke_tests) {
        if (!smoke_test_passes(test, root, ids)) {
            error("invalid-smoke-test",
                  fmt::format("Smoke test '{}' violates path, mode, consent, profile-reference, "
                              "size, or no-command rules.",
                              element_label(test)));
        }
    }
    // The matrix comes last, as it draws on the ids of profiles and smoke tests. Its error is
    // pushed directly and not through `error`, so the return is what keeps the passed summary out.
    if (const json::Object* matrix = as_object(member(manifest, "validation_matrix"))) {
        if (!matrix_passes(*matrix, ids, menus)) {
            push_quality_check(
                report, "invalid-validation-matrix", "error",
                "Validation matrix exceeds 64 cases or references unknown profiles/smoke tests.");
            return;
        }
    }
    // `contract` is also true when nothing was declared, so the second half is needed to avoid a
    // passed entry about zero elements.
    if (contract && (!variants.empty() || !profiles.empty() || !smoke_tests.empty())) {
        push_quality_check_owned(
            report, "board-validation-contract", "passed",
            fmt::format("{} hardware variant(s), {} profile(s), and {} controlled smoke test(s) "
                        "passed the import gate.",
                        variants.size(), profiles.size(), smoke_tests.size()));
    }
}

void check_extends(const json::Object& manifest, const fs::path& root, PackageQualityReport& report) {
    const json::Value* extends = member(manifest, "extends");
    if (!is_string(extends)) {
        return;
    }
    const auto relative = engine::libraries::normalize_slashes(extends->as_string());
    if (!relative) {
        push_quality_check(report, "unsafe-extends-path", "error",
                           "Board extends must be a package-relative path and cannot contain '..'.");
    } else if (disk::is_folder(root / *relative)) {
        push_quality_check(report, "board-extends", "passed",
                           "Extended board assets exist inside the package.");
    } else {
        push_quality_check_owned(
            report, "missing-extends-path", "error",
            fmt::format("Board extends path '{}' does not exist.", extends->as_string()));
    }
}

void check_manifest(const json::Object& manifest, const fs::path& root, PackageQualityReport& report) {
    check_identity(manifest, report);
    // Has to run before check_core, which compares the core package with these parts.
    const auto fqbn = check_fqbn(manifest, report);
    check_core(manifest, fqbn, report);
    check_artwork(manifest, root, report);
    check_board_pin_catalog(manifest, report);
    if (const json::Value* graph = member(manifest, "resource_graph")) {
        // The validator returns a text when something is wrong, so a value is the failure case.
        // The graph is optional, and its absence leaves no entry.
        if (const auto problem = observation::validate_board_resources(*graph)) {
            push_quality_check_owned(report, "invalid-resource-graph", "error", *problem);
        } else {
            push_quality_check(report, "resource-graph", "passed",
                               "Resource graph passed the shared contract.");
        }
    }
    check_custom_menus(manifest, report);
    check_validation_contract(manifest, root, report);
    check_extends(manifest, root, report);
}

void check_bundled_libraries(const fs::path& root, PackageQualityReport& report) {
    // Bundled libraries are optional, so a package without the folder gets no finding at all.
    if (!disk::is_folder(root / "libraries")) {
        return;
    }
    const auto entries = platform::fs::folder_entries(root / "libraries");
    if (!entries) {
        push_quality_check_owned(report, "unreadable-bundled-libraries", "error",
                                 fmt::format("Cannot read bundled libraries: {}", entries.error().text()));
        return;
    }
    std::size_t count = 0;
    for (const platform::fs::FolderEntry& entry : *entries) {
        // Loose files beside the library folders are neither judged nor counted.
        if (platform::fs::followed_kind(entry) != disk::Kind::folder) {
            continue;
        }
        // Counted before any check, so the closing entry states how many were inspected, not how
        // many were good; it can stand next to errors about the same libraries.
        ++count;
        // Folder names come from the file system and need not be valid UTF-8, so the name is
        // repaired before it goes into codes and messages.
        const std::string name = text::to_valid_utf8(entry.path.filename().string());
        if (!disk::is_file(entry.path / "library.json")) {
            push_quality_check_owned(report, "invalid-bundled-library", "error",
                                     fmt::format("Bundled library '{}' is missing library.json.", name));
            continue;
        }
        // A library that ships zarn-blocks.json is held to it, while one without the file is
        // judged with the block manifest as optional.
        const bool blocks = disk::is_file(entry.path / "zarn-blocks.json");
        const PackageQualityReport library = quality::run_package_quality_gate(
            entry.path, blocks ? quality::BlockManifest::required : quality::BlockManifest::optional);
        for (const records::QualityCheck& check : library.checks) {
            if (check.status == "warning" || check.status == "error") {
                // Passed entries of the library stay out of the board's report. The rest keep
                // their status and get a prefixed code: a finding "x" in ZarnBlink becomes
                // "bundled-library/ZarnBlink/x", so it cannot be mistaken for a finding about the
                // board itself.
                push_quality_check_owned(report, fmt::format("bundled-library/{}/{}", name, check.code),
                                         check.status,
                                         fmt::format("Bundled library '{}': {}", name, check.message));
            }
        }
    }
    if (count > 0) {
        push_quality_check_owned(report, "bundled-libraries", "passed",
                                 fmt::format("{} bundled library package(s) were inspected.", count));
    }
}

void check_package_tree(const fs::path& root, PackageQualityReport& report) {
    check_bundled_libraries(root, report);
    // Only the package root is searched, so a licence inside a bundled library does not count for
    // the board. One of the four names is enough.
    const bool licensed =
        std::ranges::any_of(std::array{"LICENSE", "LICENSE.txt", "LICENSE.md", "COPYING"},
                            [&](const char* name) { return disk::is_file(root / name); });
    if (licensed) {
        push_quality_check(report, "license", "passed", "A package license file is present.");
    } else {
        push_quality_check(report, "missing-license", "warning",
                           "No LICENSE or COPYING file was found at the board package root.");
    }
    // The fingerprint is stored in the report together with its passed entry. When hashing fails,
    // source_content_sha256 is left untouched and the error carries the reason.
    if (auto digest = quality::compute_package_content_sha256(root)) {
        report.source_content_sha256 = std::move(*digest);
        push_quality_check(report, "content-hash", "passed",
                           "Board package contents were fingerprinted with SHA-256.");
    } else {
        push_quality_check_owned(report, "content-hash-failed", "error", digest.error().message);
    }
}

}  // namespace

PackageQualityReport build_board_quality_report(const fs::path& package_root) {
    PackageQualityReport report = quality::new_package_quality_report("board");
    // `manifest` owns the JSON that the checks hold pointers and references into, so it has to
    // live until check_manifest returns. If there is none, read_manifest has already pushed the
    // reason.
    if (const auto manifest = read_manifest(package_root, report)) {
        check_manifest(manifest->as_object(), package_root, report);
    }
    // Runs with or without a manifest, so a package with broken JSON still gets its library,
    // licence and hash findings.
    check_package_tree(package_root, report);
    // Must stay behind the last push, since entries added later would not be part of the status.
    quality::finalize_quality_status(report);
    return report;
}

}  // namespace zarn::app::boards::package
