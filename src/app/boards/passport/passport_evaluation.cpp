/*
 * Re-rates a stored passport against what is installed now. evaluate_board_passport first gathers
 * the reasons that void all recorded results, then asks about the installed core. An unusable core
 * blocks every profile, an earlier reason expires the recorded ones, and otherwise the profiles
 * are re-rated one by one, with verify_profile_evidence deciding whether a recorded status is
 * still backed. The passport is taken by value, changed on the way and returned, so nothing
 * persists until a caller writes it.
 */
#include "app/boards/passport/passport_evaluation.hpp"

#include <algorithm>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "base/hash/sha256.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/toolchain_identity/identity.hpp"

namespace zarn::app::boards::passport {

namespace {

using records::BoardPassport;
using records::BoardPassportProfile;

// These statuses are the outcome of a run, so they can expire or be re-checked. A status such as
// pending_compile has no result to lose and passes through both steps unchanged.
bool is_recorded_result(const std::string& status) {
    return status == "failed" || status == "compile_passed" || status == "device_verified";
}

// A failed profile is a recorded result but not a certified one: it can expire, yet it keeps the
// passport from full certification.
bool is_certified(const std::string& status) {
    return status == "compile_passed" || status == "device_verified";
}

// A missing member and one of another kind both count as no match, so the result of find can be
// passed in unchecked.
bool is_text(const json::Value* value, std::string_view expected) {
    return value != nullptr && value->kind() == json::Kind::string && value->as_string() == expected;
}

// A text equal to the key, or no text when the profile has no key.
bool matches_key(const json::Value* value, const std::optional<std::string>& key) {
    // Without a key, a null or a number matches just as a missing member does; only a string is
    // refused.
    const bool text = value != nullptr && value->kind() == json::Kind::string;
    return key ? text && value->as_string() == *key : !text;
}

// Either sign is enough: a board of another architecture that has a PartitionScheme option must
// also show a partition hash in its smoke results.
bool is_esp32_like(const BoardPassportProfile& profile) {
    return engine::fqbn::architecture_token(profile.fqbn) == "esp32" ||
           profile.options.contains("PartitionScheme");
}

// Requires at least one compile-only entry and no bad one among them. Entries of another mode, or
// that are not objects, are skipped, so an empty array or one without compile-only entries gives
// false. With one passed and one failed compile-only entry, the second ends the loop with false.
bool smoke_results_pass(const BoardPassportProfile& profile, const json::Value* results) {
    if (results == nullptr || results->kind() != json::Kind::array) {
        return false;
    }
    bool passed = false;
    for (const json::Value& result : results->as_array()) {
        if (result.kind() != json::Kind::object ||
            !is_text(result.as_object().find("mode"), "compile-only")) {
            continue;
        }
        const json::Object& smoke = result.as_object();
        if (!is_text(smoke.find("status"), "passed") ||
            !matches_key(smoke.find("toolchain_key"), profile.toolchain_key)) {
            return false;
        }
        const json::Value* partition = smoke.find("partition_sha256");
        if (is_esp32_like(profile) && (partition == nullptr || partition->kind() != json::Kind::string ||
                                       !is_hex_sha256(partition->as_string()))) {
            return false;
        }
        passed = true;
    }
    return passed;
}

// Holds references into the passport being rated, so it must not outlive that passport, and a
// change to those two fields shows through at once.
struct ProfileCheck {
    const std::optional<std::string>& installed_core_version;
    const std::string& installed_content_sha256;
};

// All conditions must hold, and two absent core versions count as equal. The evidence check reads
// profile.status, so this has to run before the status is overwritten.
bool still_holds(const BoardPassportProfile& profile, const ProfileCheck& check,
                 const std::string& toolchain) {
    return profile.core_version == check.installed_core_version &&
           profile.installed_content_sha256 == check.installed_content_sha256 &&
           profile.toolchain_key == toolchain && verify_profile_evidence(profile);
}

void add_reason(BoardPassport& passport, std::string reason) {
    passport.invalidated_reasons.push_back(std::move(reason));
}

// Fields that are missing or unusable in board.json become empty texts and are compared like the
// rest. A mismatch is an error rather than an invalidation reason, so the caller gets no passport
// back.
Result<void> check_identity(const BoardPassport& passport, const json::Object& board) {
    const records::BoardPassportIdentity current{
        .id = usable_text(board, "id").value_or(""),
        .name = usable_text(board, "name").value_or(""),
        .version = usable_text(board, "version").value_or(""),
        .vendor = board_vendor(board),
        .fqbn_base = usable_text(board, "fqbn_base").value_or(""),
    };
    if (current != passport.board) {
        return fail("Board passport identity does not match the installed board.json");
    }
    return {};
}

// Derives the profiles again with the function that filled the passport at generation. The status
// passed in has no effect here, because the comparison below leaves statuses out.
Result<void> check_profiles(const BoardPassport& passport, const json::Value& board_json) {
    const std::vector<BoardPassportProfile> declared =
        ZARN_TRY(collect_validation_profiles(board_json, "pending_compile"));
    // Compares only what board.json declares. Status, evidence, toolchain key and core version
    // change as results are recorded and must not count as a broken contract.
    const auto same = [](const BoardPassportProfile& a, const BoardPassportProfile& b) {
        return a.id == b.id && a.name == b.name && a.hardware_variant == b.hardware_variant &&
               a.options == b.options && a.smoke_tests == b.smoke_tests && a.fqbn == b.fqbn;
    };
    // The comparison goes pair by pair, so adding, removing or merely reordering profiles in
    // board.json makes the evaluation fail.
    if (passport.profiles.empty() || !std::ranges::equal(passport.profiles, declared, same)) {
        return fail("Board passport profiles do not match the installed validation_profiles contract");
    }
    return {};
}

// Runs only with a usable core and no earlier reason. A changed core version is added as a reason
// here, after the expiry decision, so it does not expire the whole passport: still_holds demotes
// just the recorded profiles whose own core version differs.
void rate_unchanged_installation(BoardPassport& passport, bool core_version_changed,
                                 const std::filesystem::path& toolchain_root) {
    if (core_version_changed) {
        add_reason(passport, "core_version_changed");
    }
    // passport.core already holds the fresh report at this point, so profiles are measured against
    // the core installed now, not the one stored earlier.
    const ProfileCheck check{passport.core.installed_version, passport.installed_content_sha256};
    bool toolchain_changed = false;
    bool all_certified = !passport.profiles.empty();
    for (BoardPassportProfile& profile : passport.profiles) {
        // The core is usable again, but the status from before the block was overwritten, so the
        // profile can only ask for revalidation.
        if (profile.status == "blocked_core") {
            profile.status = "revalidation_required";
        } else if (is_recorded_result(profile.status)) {
            const std::string toolchain =
                profile_toolchain_key(toolchain_root, profile.fqbn);
            // Failed profiles are compared too, so a toolchain change is reported even when
            // nothing was certified.
            toolchain_changed = toolchain_changed || profile.toolchain_key != toolchain;
            if (!still_holds(profile, check, toolchain)) {
                profile.status = "revalidation_required";
            }
        }
        // What survived the re-check above still holds; everything else breaks full certification.
        all_certified = all_certified && is_certified(profile.status);
    }
    if (toolchain_changed) {
        add_reason(passport, "toolchain_changed");
    }
    const auto any = [&](auto predicate) { return std::ranges::any_of(passport.profiles, predicate); };
    // The order of the branches sets the priority. One device_verified and one compile_passed give
    // compile_certified; compile_passed with failed gives failed; compile_passed with
    // pending_compile gives partially_certified. If no branch applies, the stored status stays, as
    // with structure_checked when all profiles are still pending_compile.
    if (all_certified) {
        const bool devices = std::ranges::all_of(
            passport.profiles, [](const BoardPassportProfile& p) { return p.status == "device_verified"; });
        passport.certification_status = devices ? "device_verified" : "compile_certified";
    } else if (any([](const BoardPassportProfile& p) { return p.status == "failed"; })) {
        passport.certification_status = "failed";
    } else if (any([](const BoardPassportProfile& p) { return is_certified(p.status); })) {
        passport.certification_status = "partially_certified";
    } else if (core_version_changed || passport.core.requires_revalidation ||
               any([](const BoardPassportProfile& p) { return p.status == "revalidation_required"; })) {
        passport.certification_status = "revalidation_required";
    }
}

}  // namespace

// Looks only at the reasons already listed, so its answer is as fresh as the last
// evaluate_board_passport call. Changes of engine contract, core or toolchain do not count.
bool has_content_change_reason(const BoardPassport& passport) {
    return std::ranges::any_of(passport.invalidated_reasons, [](const std::string& reason) {
        return reason == "installed_content_changed" || reason == "menu_schema_changed" ||
               reason == "manifest_version_changed";
    });
}

std::string profile_toolchain_key(const std::filesystem::path& toolchain_root, std::string_view fqbn) {
    const auto board = engine::fqbn::BoardTarget::decode(fqbn);
    if (!board) {
        // The hash of the text keeps keys of different malformed texts apart, while the same text
        // gives the same key each time.
        return "unknown|unknown|malformed|" + hash::sha256_hex(fqbn);
    }
    return engine::toolchain_identity::compute_toolchain_identity(toolchain_root, *board).text;
}

// Checks the evidence against the profile's own fields, with demands that depend on the status.
// Local provenance and an unsigned integer duration are required in every case.
bool verify_profile_evidence(const BoardPassportProfile& profile) {
    if (!profile.evidence || profile.evidence->kind() != json::Kind::object) {
        return false;
    }
    const json::Object& evidence = profile.evidence->as_object();
    const json::Value* duration = evidence.find("duration_ms");
    if (!is_text(evidence.find("provenance"), "local") || duration == nullptr ||
        !(duration->kind() == json::Kind::u64 || duration->kind() == json::Kind::u128)) {
        return false;
    }
    const json::Value* kind = evidence.find("kind");
    // A failure may come from any of three kinds of run and needs no stage, FQBN or engine
    // contract, unlike the two certifying statuses.
    if (profile.status == "failed") {
        return is_text(kind, "device-result") || is_text(kind, "compile-result") ||
               is_text(kind, "environment-result");
    }
    if (profile.status == "device_verified") {
        return is_text(kind, "device-result") &&
               (is_text(evidence.find("stage"), "runtime") || is_text(evidence.find("stage"), "device")) &&
               is_text(evidence.find("canonical_fqbn"), profile.fqbn);
    }
    if (profile.status == "compile_passed") {
        // There must be exactly one key and it must match the profile's. The size test has to come
        // before front(), which must not be called on an empty array.
        const json::Value* keys = evidence.find("toolchain_keys");
        return is_text(evidence.find("certification_engine_contract"), k_certification_engine_contract) &&
               is_text(kind, "compile-result") && is_text(evidence.find("stage"), "compile") &&
               is_text(evidence.find("canonical_fqbn"), profile.fqbn) && keys != nullptr &&
               keys->kind() == json::Kind::array && keys->as_array().size() == 1 &&
               matches_key(&keys->as_array().front(), profile.toolchain_key) &&
               smoke_results_pass(profile, evidence.find("smoke_results"));
    }
    return true;
}

Result<BoardPassport> evaluate_board_passport(BoardPassport passport, const json::Value& board_json,
                                              const std::filesystem::path& board_folder,
                                              const std::optional<std::filesystem::path>& libraries_folder,
                                              const std::filesystem::path& toolchain_root) {
    // Static, so the reference below can bind to it. A board.json that is not an object reads as
    // empty and ends in an error at the identity check or at the missing arduino_core.
    static const json::Object empty;
    const json::Object& board = board_json.kind() == json::Kind::object ? board_json.as_object() : empty;
    // Reasons left from an earlier evaluation would otherwise set reasons_found and expire the
    // passport again.
    passport.invalidated_reasons.clear();
    // The stored contract is brought up to date, so once the passport is saved this reason does
    // not return; the expired profile statuses keep its effect.
    if (passport.certification_engine_contract != k_certification_engine_contract) {
        add_reason(passport, "certification_engine_changed");
        passport.certification_engine_contract = k_certification_engine_contract;
    }
    ZARN_TRY(check_identity(passport, board));
    const json::Value* core_member = board.find("arduino_core");
    if (core_member == nullptr) {
        return fail("Installed board.json has no arduino_core contract");
    }
    records::ArduinoCoreRequirement requirement = ZARN_TRY(parse_arduino_core_requirement(*core_member));
    // The new requirement must be stored before check_core_requirement runs, so that the core is
    // tested against what board.json asks for now.
    if (requirement != passport.core_requirement) {
        add_reason(passport, "core_requirement_changed");
        passport.core_requirement = std::move(requirement);
    }
    ZARN_TRY(check_profiles(passport, board_json));
    // Unlike the engine contract, the stored hash is left alone, so this reason comes back on each
    // evaluation while the content differs.
    if (ZARN_TRY(hash_board_package_content(board_folder, libraries_folder)) !=
        passport.installed_content_sha256) {
        add_reason(passport, "installed_content_changed");
    }
    if (ZARN_TRY(encode_board_menu_schema(board_json)) != passport.menu_schema_sha256) {
        add_reason(passport, "menu_schema_changed");
    }
    const json::Value* version = board.find("version");
    if (version == nullptr || version->kind() != json::Kind::string ||
        version->as_string() != passport.board.version) {
        add_reason(passport, "manifest_version_changed");
    }
    // Taken before any core reason is added: a different core version alone leads to the re-rating
    // at the end, not to expiry.
    const bool reasons_found = !passport.invalidated_reasons.empty();
    records::CoreCompatibilityReport report =
        check_core_requirement(toolchain_root, passport.core_requirement);
    // The comparison needs the old report, so it must come before the move that replaces it.
    const bool core_version_changed = report.installed_version != passport.core.installed_version;
    passport.core = std::move(report);
    // A blocked core outranks expiry. Reasons found earlier stay in the list, but every profile
    // becomes blocked_core, including those with recorded results.
    if (!passport.core.usable) {
        passport.certification_status = "blocked_core";
        add_reason(passport, "core_" + passport.core.status);
        for (BoardPassportProfile& profile : passport.profiles) {
            profile.status = "blocked_core";
        }
        return passport;
    }
    if (reasons_found) {
        passport.certification_status = "expired";
        for (BoardPassportProfile& profile : passport.profiles) {
            // Only results of a run expire; a pending profile keeps its status. The evidence
            // itself is not removed.
            if (is_recorded_result(profile.status)) {
                profile.status = "expired";
            }
        }
        return passport;
    }
    rate_unchanged_installation(passport, core_version_changed, toolchain_root);
    return passport;
}

}  // namespace zarn::app::boards::passport
