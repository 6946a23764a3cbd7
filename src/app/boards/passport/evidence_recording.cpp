/*
 * Records the result of a local compile or device check in a board's stored passport. The evidence
 * is validated first, then the passport is read and evaluated against the current board files and
 * toolchain, and only then is the matching profile updated. The overall status is derived again
 * from all profiles before the passport is written and read back. Every refusal comes before the
 * write, so a rejected result does not reach the stored file through this code.
 */
#include "app/boards/passport/evidence_recording.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "base/json/members.hpp"
#include "base/time/utc_time.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::boards::passport {

namespace disk = platform::fs::disk;

namespace {

using records::BoardPassport;
using records::BoardPassportProfile;

// A null text, meaning the member was not found as a string, is simply not in the list, so callers
// need no separate null check.
bool is_one_of(const std::string* text, std::initializer_list<std::string_view> words) {
    return text != nullptr && std::ranges::find(words, *text) != words.end();
}

// Needs at least one compile-only entry, and every such entry must have passed. Entries of other
// modes are skipped whatever their status, so a compile-only pass beside a failed run in another
// mode still counts. An empty list does not pass.
bool smoke_results_passed(const json::Value* results) {
    if (results == nullptr || results->kind() != json::Kind::array) {
        return false;
    }
    bool passed = false;
    for (const json::Value& result : results->as_array()) {
        if (result.kind() != json::Kind::object) {
            continue;
        }
        const std::string* mode = json::find_string(result.as_object(), "mode");
        if (mode == nullptr || *mode != "compile-only") {
            continue;
        }
        const std::string* status = json::find_string(result.as_object(), "status");
        // A missing status counts as a failure, and one failure outweighs any earlier pass.
        if (status == nullptr || *status != "passed") {
            return false;
        }
        passed = true;
    }
    return passed;
}

// The evidence checked for `status`; its single toolchain key, when it names one.
Result<std::optional<std::string>> check_evidence(const json::Object& evidence, std::string_view status,
                                                  std::string_view profile_fqbn) {
    const std::string* kind = json::find_string(evidence, "kind");
    // Has to come before the next check, whose error message dereferences kind.
    if (kind == nullptr) {
        return fail("Board profile evidence requires kind");
    }
    if (!is_one_of(kind, {"compile-result", "device-result", "environment-result"})) {
        return fail("Unsupported board profile evidence kind '{}'.", *kind);
    }
    const std::string* stage = json::find_string(evidence, "stage");
    if (!is_one_of(stage, {"compile", "runtime", "device", "environment"})) {
        return fail("Board profile evidence requires a supported stage");
    }
    // Both pointers are known to be non-null by now. The pairing of kind and stage is tied to the
    // claimed status; a "failed" result may carry any supported combination.
    if (status == "compile_passed" && (*kind != "compile-result" || *stage != "compile")) {
        return fail("compile_passed requires compile-result evidence at compile stage");
    }
    if (status == "device_verified" &&
        (*kind != "device-result" || (*stage != "runtime" && *stage != "device"))) {
        return fail("device_verified requires dedicated device-result evidence from a device/runtime stage");
    }
    const std::string* fqbn = json::find_string(evidence, "canonical_fqbn");
    // A failed result may leave out the FQBN or name another one; the profile to update is chosen
    // by the caller's argument, not by the evidence.
    if (status != "failed" && (fqbn == nullptr || *fqbn != profile_fqbn)) {
        return fail("Board profile evidence canonical_fqbn does not match the profile");
    }
    std::optional<std::string> key;
    // A list of two keys gives no key, just like a missing list. That is fatal for compile_passed
    // below, while for the other statuses the caller computes a key instead.
    if (const json::Value* keys = evidence.find("toolchain_keys");
        keys != nullptr && keys->kind() == json::Kind::array && keys->as_array().size() == 1 &&
        keys->as_array()[0].kind() == json::Kind::string) {
        key = keys->as_array()[0].as_string();
    }
    if (status == "compile_passed") {
        const std::string* contract = json::find_string(evidence, "certification_engine_contract");
        if (contract == nullptr || *contract != k_certification_engine_contract) {
            return fail("compile_passed evidence does not match the current certification engine contract");
        }
        if (!key || !smoke_results_passed(evidence.find("smoke_results"))) {
            return fail(
                "compile_passed requires one toolchain key and successful compile-only smoke evidence");
        }
    }
    const json::Value* duration = evidence.find("duration_ms");
    // Accepts just the two unsigned integer kinds, so a duration given as text is refused.
    if (duration == nullptr ||
        (duration->kind() != json::Kind::u64 && duration->kind() != json::Kind::u128)) {
        return fail("Board profile evidence requires duration_ms");
    }
    const json::Value* provenance = evidence.find("provenance");
    // An absent or non-string provenance passes, because the caller overwrites the member with
    // "local" afterwards.
    if (provenance != nullptr && provenance->kind() == json::Kind::string &&
        provenance->as_string() != "local") {
        return fail("Local profile recording cannot issue publisher or Zarn certification evidence.");
    }
    return key;
}

// The order of the tests matters. Any failure decides the result; then device_verified needs every
// profile, and one device_verified beside one compile_passed gives "compile_certified". A profile
// with any other status leaves "partially_certified". An empty list would satisfy all_of and read
// as device_verified, but the caller has already found a profile in it.
std::string overall_status(const std::vector<BoardPassportProfile>& profiles) {
    const auto all = [&](auto predicate) { return std::ranges::all_of(profiles, predicate); };
    if (std::ranges::any_of(profiles, [](const auto& p) { return p.status == "failed"; })) {
        return "failed";
    }
    if (all([](const auto& p) { return p.status == "device_verified"; })) {
        return "device_verified";
    }
    if (all([](const auto& p) { return p.status == "compile_passed" || p.status == "device_verified"; })) {
        return "compile_certified";
    }
    return "partially_certified";
}

}  // namespace

Result<BoardPassport> record_qualification_evidence(
    const std::filesystem::path& board_folder, const std::optional<std::filesystem::path>& libraries_folder,
    const std::filesystem::path& toolchain_root, const json::Value& board_json, std::string_view profile_fqbn,
    std::string_view status, std::optional<json::Value> evidence) {
    if (status != "failed" && status != "device_verified" && status != "compile_passed") {
        return fail("Unsupported board profile result status '{}'.", status);
    }
    if (!evidence) {
        return fail("Board profile results require local evidence metadata");
    }
    if (evidence->kind() != json::Kind::object) {
        return fail("Board profile evidence must be a JSON object");
    }
    // The key is a copy, so it stays valid when the evidence is changed and moved further down.
    const std::optional<std::string> key =
        ZARN_TRY(check_evidence(evidence->as_object(), status, profile_fqbn));
    evidence->as_object().set("provenance", "local");
    BoardPassport passport = ZARN_TRY(read_board_passport(board_folder));
    // The checks below use the evaluated passport, so they judge the present content and core and
    // not the state at the last write.
    passport = ZARN_TRY(evaluate_board_passport(std::move(passport), board_json, board_folder,
                                                libraries_folder, toolchain_root));
    if (has_content_change_reason(passport)) {
        return fail(
            "Board passport content changed; re-import or regenerate it before recording certification: {}",
            fmt::join(passport.invalidated_reasons, ", "));
    }
    // The gate applies to all three statuses, so even a failure cannot be recorded with an
    // unusable core. A core that needs revalidation may pass, since only usable is tested.
    if (!passport.core.usable) {
        return fail("Board profile cannot be certified with core status '{}': {}", passport.core.status,
                    passport.core.message);
    }
    // The iterator points into passport.profiles, so the vector must not grow or be replaced until
    // the edits below are done.
    const auto profile = std::ranges::find(passport.profiles, profile_fqbn, &BoardPassportProfile::fqbn);
    if (profile == passport.profiles.end()) {
        return fail("FQBN '{}' is not declared in this board passport.", profile_fqbn);
    }
    profile->status = status;
    profile->checked_at = time::format_utc_rfc3339_offset(disk::wall_now());
    profile->core_version = passport.core.installed_version;
    // The key named by the evidence wins; otherwise it is worked out from the toolchain root and
    // the FQBN.
    profile->toolchain_key =
        key ? *key
            : profile_toolchain_key(toolchain_root, profile->fqbn);
    profile->installed_content_sha256 = passport.installed_content_sha256;
    profile->evidence = std::move(evidence);
    // Clears the reasons for the whole passport, not just for this profile.
    passport.invalidated_reasons.clear();
    // Must follow the status assignment above, or the summary would reflect the profile's previous
    // result.
    passport.certification_status = overall_status(passport.profiles);
    ZARN_TRY(write_board_passport(board_folder, passport));
    // Returns what was stored instead of the copy in memory. If this read fails, the caller gets
    // an error although the write has already happened.
    return read_board_passport(board_folder);
}

}  // namespace zarn::app::boards::passport
