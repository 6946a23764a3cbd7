/*
 * Builds a fresh passport from a board.json, the content hashes and the core report handed in by
 * the caller. The functions that derive the vendor, the profiles, the menu hash and the package
 * hash are also used by the evaluation, which compares their output with the stored passport. A
 * change to what any of them returns therefore makes existing passports fail or expire. Profiles
 * get their FQBN from the base and their options; a declared FQBN is only checked against that.
 */
#include "app/boards/passport/passport_generation.hpp"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/quality/content/package_content.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::boards::passport {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::BoardPassport;
using records::BoardPassportProfile;

// Has static storage because object_of returns references to it.
const json::Object k_empty_object;

// Missing values and values of another kind both read as an empty object, so lookups can be
// chained without checks. Otherwise the reference points into the given value, which must stay
// alive.
const json::Object& object_of(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::object ? value->as_object() : k_empty_object;
}

// Generation insists on these fields, while the evaluation replaces a missing one with an empty
// text and lets the identity comparison fail.
Result<std::string> required_text(const json::Object& object, std::string_view key) {
    if (auto text = usable_text(object, key)) {
        return std::move(*text);
    }
    return fail("board.json requires '{}'", key);
}

// Takes a menu's "selected" text, or else the "value" of its first option; a menu with neither is
// left out. With speed selected as "80" and flash offering "4M" then "8M", the result is flash=4M
// and speed=80.
std::map<std::string, std::string> default_options(const json::Object& board) {
    std::map<std::string, std::string> options;
    for (const json::Member& menu : object_of(board.find("custom_menus"))) {
        const json::Object& entry = object_of(&menu.value);
        if (const json::Value* selected = entry.find("selected");
            selected && selected->kind() == json::Kind::string) {
            options[menu.key] = selected->as_string();
            continue;
        }
        const json::Value* choices = entry.find("options");
        if (choices != nullptr && choices->kind() == json::Kind::array && !choices->as_array().empty()) {
            const json::Value* value = object_of(&choices->as_array().front()).find("value");
            if (value != nullptr && value->kind() == json::Kind::string) {
                options[menu.key] = value->as_string();
            }
        }
    }
    return options;
}

// The first option follows a colon and later ones a comma: base "a:b:c" with flash=4M and speed=80
// gives "a:b:c:flash=4M,speed=80". The map's key order makes the text independent of the order in
// board.json. Without options the base comes back unchanged.
std::string compose_fqbn(std::string_view base, const std::map<std::string, std::string>& options) {
    std::string fqbn(base);
    char separator = ':';
    for (const auto& [key, value] : options) {
        fqbn += separator;
        fqbn += key + "=" + value;
        separator = ',';
    }
    return fqbn;
}

// An element that is not an object reads as empty and still yields a profile, with a numbered id
// and the default options. The number counts from 1, so an unnamed second element becomes
// "profile-2".
Result<BoardPassportProfile> declared_profile(const json::Value& element, std::size_t number,
                                              std::string_view base, const json::Object& board,
                                              std::string_view status) {
    const json::Object& declared = object_of(&element);
    BoardPassportProfile profile;
    profile.id = usable_text(declared, "id").value_or(fmt::format("profile-{}", number));
    profile.name = usable_text(declared, "name").value_or(profile.id);
    if (const json::Value* variant = declared.find("hardware_variant");
        variant != nullptr && variant->kind() == json::Kind::string) {
        profile.hardware_variant = variant->as_string();
    }
    // A declared options object replaces the menu defaults entirely; nothing is merged. An empty
    // object therefore means no options, and the FQBN is the bare base. Values that are not
    // strings are dropped.
    if (const json::Value* options = declared.find("options");
        options && options->kind() == json::Kind::object) {
        for (const json::Member& option : options->as_object()) {
            if (option.value.kind() == json::Kind::string) {
                profile.options[option.key] = option.value.as_string();
            }
        }
    } else {
        profile.options = default_options(board);
    }
    if (const json::Value* smoke = declared.find("smoke_tests");
        smoke && smoke->kind() == json::Kind::array) {
        for (const json::Value& test : smoke->as_array()) {
            if (test.kind() == json::Kind::string) {
                profile.smoke_tests.push_back(test.as_string());
            }
        }
    }
    // This composed text is what the passport stores, even when the profile declares its own FQBN.
    profile.fqbn = compose_fqbn(base, profile.options);
    // A declared FQBN can only confirm the composed one. With base "a:b:c" and speed=80,
    // "a:b:c:speed=80" is accepted, while a different speed is an error that stops the whole
    // collection.
    if (const json::Value* fqbn = declared.find("fqbn"); fqbn && fqbn->kind() == json::Kind::string) {
        // Field by field, white space around the whole text aside: the declared text is the composed one.
        if (engine::fqbn::WrittenFqbn::trimmed(fqbn->as_string()).fields() !=
            engine::fqbn::WrittenFqbn(profile.fqbn).fields()) {
            return fail(
                "Board profile '{}' explicit FQBN is not canonical or does not match its options (expected "
                "'{}').",
                profile.id, profile.fqbn);
        }
    }
    profile.status = status;
    return profile;
}

}  // namespace

// The author is used only when there is no vendor member at all; a vendor that is not a string
// gives "Unknown vendor" without a look at the author.
std::string board_vendor(const json::Object& board) {
    const json::Value* vendor = board.find("vendor");
    if (vendor == nullptr) {
        vendor = board.find("author");
    }
    if (vendor == nullptr || vendor->kind() != json::Kind::string) {
        return "Unknown vendor";
    }
    return std::string(text::trim_white_space(vendor->as_string()));
}

// Hashes the parsed values of four members, so new spacing in board.json or edits to other members
// leave the result as it is.
Result<std::string> encode_board_menu_schema(const json::Value& board_json) {
    const json::Object& board = object_of(&board_json);
    json::Object schema;
    for (const std::string_view key :
         {"custom_menus", "profiles", "validation_profiles", "validation_matrix"}) {
        const json::Value* member = board.find(key);
        // A missing member is entered with a default value, so the hashed object has the same four
        // keys for every board.
        schema.set(std::string(key), member != nullptr ? *member : json::Value());
    }
    return hash::sha256_hex(json::write(json::Value(std::move(schema)), json::Layout::compact_sorted));
}

// On success the list has at least one profile, and the order follows board.json, which the
// evaluation relies on when it compares pair by pair.
Result<std::vector<BoardPassportProfile>> collect_validation_profiles(const json::Value& board_json,
                                                                      std::string_view initial_status) {
    const json::Object& board = object_of(&board_json);
    const std::optional<std::string> base = usable_text(board, "fqbn_base");
    if (!base) {
        return fail("board.json requires fqbn_base");
    }
    const json::Value* declared = board.find("validation_profiles");
    // The older-looking choice is made by presence alone: an empty validation_profiles array leads
    // to the default profile below, even if "profiles" has entries.
    if (declared == nullptr) {
        declared = board.find("profiles");
    }
    std::vector<BoardPassportProfile> profiles;
    if (declared == nullptr || declared->kind() != json::Kind::array || declared->as_array().empty()) {
        BoardPassportProfile profile;
        profile.id = "default";
        profile.name = "Default";
        profile.options = default_options(board);
        profile.fqbn = compose_fqbn(*base, profile.options);
        profile.status = initial_status;
        profiles.push_back(std::move(profile));
        return profiles;
    }
    std::size_t number = 0;
    for (const json::Value& element : declared->as_array()) {
        // The counter is raised before use, so numbering starts at 1. The first profile that fails
        // ends the collection with its error.
        profiles.push_back(ZARN_TRY(declared_profile(element, ++number, *base, board, initial_status)));
    }
    return profiles;
}

Result<BoardPassport> generate_board_passport(const json::Value& board_json,
                                              std::string source_package_sha256,
                                              std::string source_content_sha256,
                                              std::string installed_content_sha256,
                                              records::CoreCompatibilityReport core) {
    // Applies the same test as read_board_passport, so a passport with a malformed content hash is
    // refused here rather than when it is next read.
    for (const std::string* identity :
         {&source_package_sha256, &source_content_sha256, &installed_content_sha256}) {
        if (!is_hex_sha256(*identity)) {
            return fail("Board passport content identities must be SHA-256 values");
        }
    }
    const json::Object& board = object_of(&board_json);
    const json::Value* core_member = board.find("arduino_core");
    if (core_member == nullptr) {
        return fail("board.json requires arduino_core");
    }
    BoardPassport passport;
    passport.schema_version = 1;
    passport.generated_by = "Zarn";
    passport.core_requirement = ZARN_TRY(parse_arduino_core_requirement(*core_member));
    passport.generated_at = time::format_utc_rfc3339_offset(disk::wall_now());
    passport.board.id = ZARN_TRY(required_text(board, "id"));
    passport.board.name = ZARN_TRY(required_text(board, "name"));
    passport.board.version = ZARN_TRY(required_text(board, "version"));
    passport.board.vendor = board_vendor(board);
    passport.board.fqbn_base = ZARN_TRY(required_text(board, "fqbn_base"));
    passport.menu_schema_sha256 = ZARN_TRY(encode_board_menu_schema(board_json));
    // An unusable core gives blocked_core for both the passport and its profiles. A usable one
    // gives structure_checked with pending_compile, or revalidation_required with
    // pending_core_revalidation if the core asks for it.
    std::string_view profile_status = "blocked_core";
    passport.certification_status = "blocked_core";
    if (core.usable) {
        passport.certification_status =
            core.requires_revalidation ? "revalidation_required" : "structure_checked";
        profile_status = core.requires_revalidation ? "pending_core_revalidation" : "pending_compile";
    }
    passport.profiles = ZARN_TRY(collect_validation_profiles(board_json, profile_status));
    passport.certification_engine_contract = k_certification_engine_contract;
    passport.evidence_provenance = "local";
    passport.source_package_sha256 = std::move(source_package_sha256);
    passport.source_content_sha256 = std::move(source_content_sha256);
    passport.installed_content_sha256 = std::move(installed_content_sha256);
    // Moved only now because the status choice above still reads the report.
    passport.core = std::move(core);
    return passport;
}

// Combines one hash for the board folder and one for its libraries, so a change in either alters
// the result.
Result<std::string> hash_board_package_content(const stdfs::path& board_folder,
                                               const std::optional<stdfs::path>& libraries_folder) {
    const std::string board = ZARN_TRY(quality::compute_package_content_sha256(board_folder));
    // Stands in when no libraries path is given or the path is not a folder, so removing the
    // libraries folder later changes the combined hash.
    std::string libraries = "none";
    if (libraries_folder && disk::is_folder(*libraries_folder)) {
        libraries = ZARN_TRY(quality::compute_package_content_sha256(*libraries_folder));
    }
    hash::Sha256 digest;
    // Each part is framed as label, zero byte, hash, 0xFF byte, which keeps the two parts
    // distinct. These bytes and their order are part of the stored value: altering them would make
    // every existing passport report changed content.
    digest.update("board");
    // The explicit length is needed: a string_view made from the plain literal would stop at the
    // zero byte and be empty.
    digest.update(std::string_view("\0", 1));
    digest.update(board);
    digest.update("\xFF");
    digest.update("board-package-libraries");
    digest.update(std::string_view("\0", 1));
    digest.update(libraries);
    digest.update("\xFF");
    return digest.finish_hex();
}

Result<std::string> stream_file_sha256_hex(const stdfs::path& path) {
    // Follows a final link, unlike the reader for the passport and board.json, which refuses one.
    auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::follow);
    if (!file) {
        return fail("Failed to open {} for hashing: {}", path.string(),
                    platform::fs::open_error_text(file.error()));
    }
    // Hashes the file already opened instead of opening the path again, so a path replaced in
    // between does not switch the content.
    auto digest = platform::fs::sha256_of_open_file(*file);
    if (!digest) {
        return fail("Failed to hash {}: {}", path.string(), digest.error().system.text());
    }
    return std::move(*digest);
}

}  // namespace zarn::app::boards::passport
