/*
 * Checks the enabled block packages given at save time against what is installed, and records them
 * in the project document under `zarn_block_packages`. Each inventory entry is matched with the
 * manifests and quality report in its folder and reduced to a version and a normalised hash, keyed
 * by package id. The new record is then built from these and from what the document already held.
 * The document is set only in the last step, so an error on the way leaves it unchanged.
 */
#include "app/projects/inventory/project_inventory.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "app/projects/document/project_document.hpp"
#include "app/quality/block_packages/block_entrypoints.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "base/time/utc_time.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Counted before repeated ids are merged: 256 entries pass and 257 fail, even if some repeat.
constexpr std::size_t k_max_inventory_entries = 256;

// The version is already trimmed and the hash is in the form `check_block_package_hash` answers,
// so plain equality compares them.
struct CheckedPackage {
    std::string version;
    std::string content_sha256;
};

// Uses plain comparisons, since `std::isxdigit` is undefined for negative `char` values, which
// non-ASCII text can hold.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A package manifest read as one JSON value after any leading byte-order marks. `what` names it in
// the package's messages ("manifest", "declarative manifest").
Result<json::Value> read_package_manifest(const fs::path& file, std::string_view id, std::string_view what) {
    const auto text = read_project_utf8_text(file);
    if (!text) {
        return fail("Cannot verify enabled block package {} {}: {}", id, what, text.error().message);
    }
    auto value = json::parse(without_byte_order_marks(*text));
    if (!value) {
        return fail("Enabled block package {} {} is invalid: {}", id, what, value.error().message);
    }
    return std::move(*value);
}

bool has_string(const json::Value& object, std::string_view key, std::string_view expected) {
    const std::string* text = json::find_string(object, key);
    return text != nullptr && *text == expected;
}

bool is_complete_declarative_runtime(const json::Value& manifest, const json::Object& entrypoints,
                                     std::string_view id) {
    if (!has_string(manifest, "id", id)) {
        return false;
    }
    // These three entrypoints must all be present, as strings that `entrypoint_kind_of` accepts
    // for that name; the kind is checked before `as_string` reads the value. Further entrypoints
    // are not looked at.
    for (const std::string_view name : {"blocks", "generator", "toolbox"}) {
        const json::Value* path = entrypoints.find(name);
        if (path == nullptr || path->kind() != json::Kind::string ||
            !quality::entrypoint_kind_of(name, path->as_string())) {
            return false;
        }
    }
    return true;
}

// The installed package behind one declared entry, proven to be the certified declarative package
// the entry names; answers the normal form of its content hash.
Result<std::string> check_installed_package(std::string_view id, std::string_view version,
                                            const dispatch::BlockPackageInventoryInput& input) {
    if (!quality::is_valid_package_identifier(id, true)) {
        return fail("Enabled block package id '{}' is unsafe", id);
    }
    if (!text::is_semantic_version(version)) {
        return fail("Enabled block package {} has invalid SemVer '{}'", id, version);
    }
    const std::string declared_hash = ZARN_TRY(check_block_package_hash(input.content_sha256));
    std::error_code error;
    // `canonical` fails for a path that does not exist and resolves links, so the reads and the
    // quality check below work on one resolved folder.
    const fs::path folder =
        fs::canonical(fs::path(std::string(text::trim_white_space(input.package_path))), error);
    if (error) {
        return fail("Enabled block package {} is unavailable: {}", id, error.message());
    }
    if (!disk::is_folder(folder)) {
        return fail("Enabled block package {} path is not a directory", id);
    }
    const json::Value library = ZARN_TRY(read_package_manifest(folder / "library.json", id, "manifest"));
    // The folder may have been updated since the inventory was gathered, so the installed id and
    // version must equal the declared ones exactly.
    if (!has_string(library, "id", id) || !has_string(library, "version", version)) {
        return fail("Enabled block package {} identity/version changed before save", id);
    }
    const json::Value blocks =
        ZARN_TRY(read_package_manifest(folder / "zarn-blocks.json", id, "declarative manifest"));
    const json::Value* entrypoints = json::find_member(blocks, "entrypoints");
    if (entrypoints == nullptr || entrypoints->kind() != json::Kind::object) {
        return fail("Enabled block package {} has no declarative entrypoints", id);
    }
    if (!is_complete_declarative_runtime(blocks, entrypoints->as_object(), id)) {
        return fail("Enabled block package {} is not a complete data-only declarative runtime", id);
    }
    const auto report = quality::verify_installed_package_quality(folder);
    if (!report) {
        return fail("Enabled block package {} has no intact quality report", id);
    }
    if (!quality::is_quality_content_certified(report, "block-library", id)) {
        return fail("Enabled block package {} no longer passes the declarative runtime quality gate", id);
    }
    if (!report->source_content_sha256) {
        return fail("Enabled block package {} has no certified hash", id);
    }
    // Both sides are in normal form, so a prefix or upper-case digits in either make no
    // difference. A mismatch means the certified content is not what the inventory declared.
    if (ZARN_TRY(check_block_package_hash(*report->source_content_sha256)) != declared_hash) {
        return fail("Enabled block package {} content changed before save", id);
    }
    return declared_hash;
}

Result<std::map<std::string, CheckedPackage>> check_inventory_entries(
    const std::vector<dispatch::BlockPackageInventoryInput>& inventory) {
    if (inventory.size() > k_max_inventory_entries) {
        return fail("Enabled block package inventory exceeds {} entries", k_max_inventory_entries);
    }
    std::map<std::string, CheckedPackage> checked;
    for (const dispatch::BlockPackageInventoryInput& input : inventory) {
        const std::string id(text::trim_white_space(input.package_id));
        const std::string version(text::trim_white_space(input.version));
        const std::string hash = ZARN_TRY(check_installed_package(id, version, input));
        // `try_emplace` keeps the first entry of an id. The same version and hash again is
        // accepted; 1.0.0 followed by 1.1.0 under one id fails, as the record holds one version
        // per package.
        const auto [earlier, added] = checked.try_emplace(id, CheckedPackage{version, hash});
        if (!added && (earlier->second.version != version || earlier->second.content_sha256 != hash)) {
            return fail("Enabled block package inventory has conflicting entries for {}", id);
        }
    }
    return checked;
}

// The earlier entry of a package, kept (with its first-recorded time) only while it records the same
// version and content.
json::Object reusable_entry(const json::Object* old_packages, const std::string& id,
                            const CheckedPackage& package) {
    const json::Value* old = old_packages != nullptr ? old_packages->find(id) : nullptr;
    if (old == nullptr || old->kind() != json::Kind::object ||
        !has_string(*old, "version", package.version)) {
        return json::Object();
    }
    const json::Value* hash = old->as_object().find("content_sha256");
    if (hash == nullptr || hash->kind() != json::Kind::string) {
        return json::Object();
    }
    // The old hash is normalised too, so one stored with a prefix or in upper case still matches.
    // A malformed one counts as changed instead of failing the save.
    const auto normal = check_block_package_hash(hash->as_string());
    return normal && *normal == package.content_sha256 ? old->as_object() : json::Object();
}

}  // namespace

// Accepts 64 hex digits, with optional white space around them and an optional lower-case
// `sha256:` prefix, and answers the digits in lower case. A `SHA256:` prefix is not taken off, so
// the length is 71 and the check fails.
Result<std::string> check_block_package_hash(std::string_view text) {
    std::string_view digits = text::trim_white_space(text);
    if (digits.starts_with("sha256:")) {
        digits.remove_prefix(7);
    }
    if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
        return fail("Enabled block package content hash must be SHA-256");
    }
    return text::to_ascii_lowercase(digits);
}

Result<void> check_enabled_block_package_inventory(
    json::Object& document,
    const std::optional<std::vector<dispatch::BlockPackageInventoryInput>>& inventory) {
    // No inventory leaves the existing record untouched, whereas an empty one goes on and writes
    // an empty `packages` object.
    if (!inventory) {
        return {};
    }
    const std::map<std::string, CheckedPackage> checked = ZARN_TRY(check_inventory_entries(*inventory));
    const json::Value now(time::format_utc_rfc3339_millis(disk::wall_now()));

    json::Object record;
    if (const json::Value* old = document.find("zarn_block_packages")) {
        if (old->kind() != json::Kind::object) {
            return fail("Project zarn_block_packages record is malformed");
        }
        // Starting from the old record keeps members that this function does not set.
        record = old->as_object();
    }
    // A record without a schema version is accepted. One that has it must hold the unsigned
    // integer 1, so the text "1" is refused.
    if (const json::Value* schema = record.find("schema_version");
        schema != nullptr && !(schema->kind() == json::Kind::u64 && schema->as_u64() == 1)) {
        return fail("Project zarn_block_packages schema is unsupported");
    }
    // This points into `record`, so it must be used before the `set` calls on `record` below,
    // which could replace what it points to.
    const json::Value* old_packages = record.find("packages");
    if (old_packages != nullptr && old_packages->kind() != json::Kind::object) {
        return fail("Project zarn_block_packages.packages record is malformed");
    }

    // Built afresh from the checked packages, so those no longer in the inventory drop out of the
    // record.
    json::Object packages;
    for (const auto& [id, package] : checked) {
        json::Object entry =
            reusable_entry(old_packages != nullptr ? &old_packages->as_object() : nullptr, id, package);
        entry.set("version", json::Value(package.version));
        entry.set("content_sha256", json::Value(package.content_sha256));
        // A package with unchanged version and content keeps its first `recorded_at`; a changed
        // one starts from an empty entry and gets the current time. `last_inventory_observed_at`
        // is renewed either way.
        if (entry.find("recorded_at") == nullptr) {
            entry.set("recorded_at", now);
            entry.set("provenance", json::Value("enabled-runtime-inventory"));
        }
        entry.set("last_inventory_observed_at", now);
        packages.set(id, json::Value(std::move(entry)));
    }
    record.set("schema_version", json::Value(1));
    record.set("inventory_semantics", json::Value("enabled-declarative-runtime-packages"));
    record.set("inventory_recorded_at", now);
    record.set("packages", json::Value(std::move(packages)));
    document.set("zarn_block_packages", json::Value(std::move(record)));
    return {};
}

}  // namespace zarn::app::projects
