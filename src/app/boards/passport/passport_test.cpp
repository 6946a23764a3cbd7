/*
 * Takes a board passport through its whole life in a temporary directory: generated from
 * board.json, stored as zarn.lock, evaluated again after the package or the core has changed, and
 * extended with qualification evidence. One fixture lays out the package and the toolchain root; a
 * test then alters a file, a folder or a passport member and checks the status, reason or error
 * text that follows. Evaluation is given a passport in memory, whereas recording works on the
 * zarn.lock in the board folder, so the recording tests write that file first. Error texts and
 * reason names are compared literally, so rewording one in the passport code needs the same change
 * here.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/evidence_recording.hpp"
#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::passport {
namespace {

namespace stdfs = std::filesystem;
using records::BoardPassport;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// For texts that are known to parse: the result is unwrapped without a check, so malformed JSON
// has to go through a call that returns the error.
json::Value parse(std::string_view text) {
    return json::parse(text).value();
}

// Replaces the first occurrence only. A `from` that is not found is reported as a test failure and
// the text comes back unchanged, so a case whose pattern has drifted from the serialized form
// cannot pass unnoticed.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Has the shape of a SHA-256 text, 64 hexadecimal digits, and serves for the two source
// identities, which no test here derives from content.
const std::string k_sha(64, 'a');

// Several details are relied on below: the blanks around the vendor show trimming, the `cpu` menu
// names no selection so its first option `16m` is the default, and the second profile has no id,
// so it is numbered `profile-2` and overrides the menu with `8m`. Other tests replace pieces of
// this text literally, so its spacing matters too.
constexpr std::string_view k_board_json = R"({
  "id": "zb", "name": "Zarn Board", "version": "1.0.0", "vendor": " Zarn ", "fqbn_base": "arduino:avr:uno",
  "arduino_core": {"package": "arduino:avr", "recommended_version": "1.8.7", "tested_versions": ["1.8.7"]},
  "custom_menus": {"cpu": {"options": [{"value": "16m"}, {"value": "8m"}]}},
  "validation_profiles": [{"id": "blink", "smoke_tests": ["smoke/blink.ino"]},
                          {"name": "Fast", "options": {"cpu": "8m"}}]
})";

// An installed board package, its toolchain root with arduino:avr 1.8.7 and its first passport.
struct InstalledBoard {
    // Has to stay the first member: the three paths below are initialized from it, and members are
    // initialized in the order of their declaration.
    TempDir temp;
    stdfs::path board = temp / "boards/zb";
    stdfs::path libraries = temp / "board-package-libraries/zb";
    stdfs::path root = temp / "toolchain";

    // The core is present merely as an empty folder named after its version, which is enough for
    // the core check to find 1.8.7. The libraries folder is deliberately not created, so that a
    // test can tell an absent one from an empty one.
    InstalledBoard(std::string_view board_json = k_board_json) {
        write_tree_file(board / "board.json", board_json);
        write_tree_file(board / "smoke/blink.ino", "void setup() {}\nvoid loop() {}\n");
        stdfs::create_directories(root / "packages/arduino/hardware/avr/1.8.7");
    }

    // Read from disk at each call, so a test that rewrites board.json gets the new text in the
    // next generate or evaluate.
    json::Value manifest() const { return read_installed_board_manifest(board).value(); }

    // The core report and the installed content identity are taken from the folders as they are at
    // the time of the call, so removing the core first yields a blocked passport.
    BoardPassport generate() const {
        const json::Value board_json = manifest();
        const auto requirement =
            parse_arduino_core_requirement(*board_json.as_object().find("arduino_core")).value();
        return generate_board_passport(board_json, k_sha, k_sha,
                                       hash_board_package_content(board, libraries).value(),
                                       check_core_requirement(root, requirement))
            .value();
    }

    // Takes the passport by value: the caller keeps its own copy and can evaluate the same
    // passport again after changing the disk.
    Result<BoardPassport> evaluate(BoardPassport passport) const {
        return evaluate_board_passport(std::move(passport), manifest(), board, libraries, root);
    }
};

TEST(BoardPassportFile, WritesIndentedTextAndReadsItBackEqual) {
    InstalledBoard installed;
    BoardPassport passport = installed.generate();
    passport.profiles[0].checked_at = "2026-12-18T10:00:00+00:00";
    // Members are given out of order at two depths, `z` before `a` and `d` before `c`, so that the
    // sorting expected of the written file can be seen.
    passport.profiles[0].evidence = parse(R"({"z":1,"a":{"y":true,"b":[{"d":1,"c":2}]}})");
    ASSERT_TRUE(write_board_passport(installed.board, passport).has_value());
    const std::string text = read_file(installed.board / "zarn.lock");
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"generated_by\": \"Zarn\",\n")) << text;
    // The file ends with the closing brace, with no line break after it.
    EXPECT_TRUE(text.ends_with("\n}")) << text;
    EXPECT_NE(text.find("\"invalidated_reasons\": [],"), std::string::npos) << text;
    // The expected indentation is two blanks a level: `a` lies inside root, profile list, profile
    // and evidence, hence eight, and `c` three levels further in, hence fourteen.
    EXPECT_NE(text.find("\"evidence\": {\n        \"a\": {\n          \"b\": [\n            {\n"
                        "              \"c\": 2,"),
              std::string::npos)
        << text;

    const BoardPassport read = read_board_passport(installed.board).value();
    EXPECT_EQ(json::serialize(read), json::serialize(read_board_passport(installed.board).value()));
    std::string compact;
    board_passport_to_compact_json(read, compact);
    std::string written;
    board_passport_to_compact_json(passport, written);
    // The two compact texts must agree although one passport holds the evidence as it was set and
    // the other as it was read back from the sorted file.
    EXPECT_EQ(compact, written);
    // The passport's own members keep a fixed order that starts with the schema version, unlike
    // the generic value checked further down, which starts with `board`.
    EXPECT_TRUE(compact.starts_with(R"({"schema_version":1,"generated_by":"Zarn","generated_at":")"))
        << compact;
    EXPECT_EQ(read.profiles[0].evidence, parse(R"({"a":{"b":[{"c":2,"d":1}],"y":true},"z":1})"));
    // The generic value lists every object's members by name.
    EXPECT_TRUE(json::write(board_passport_to_value(read)).starts_with(R"({"board":{"fqbn_base":)"));

    // Rewriting replaces the file and leaves no temporary file beside it.
    passport.certification_status = "failed";
    // The second write meets an existing zarn.lock, so it covers replacement where the first one
    // covered creation.
    ASSERT_TRUE(write_board_passport(installed.board, passport).has_value());
    EXPECT_EQ(read_board_passport(installed.board).value().certification_status, "failed");
    for (const auto& entry : stdfs::directory_iterator(installed.board)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zarn-lock-")) << entry.path();
    }
}

// Each case starts from a compact passport that reads and edits it, so the outcome can be put down
// to the edit. The accepted cases matter as much as the refused ones: they fix how tolerant the
// reader is.
TEST(BoardPassportFile, RefusesMalformedDocuments) {
    InstalledBoard installed;
    std::string good;
    board_passport_to_compact_json(installed.generate(), good);
    const auto replaced = [&](std::string_view from, std::string_view to) {
        return replaced_once(good, from, to);
    };
    // Follows directly after the opening brace, at offset 1. The case that changes both the
    // identity and the schema relies on this when it calls replace(1, schema.size(), ...).
    const std::string schema = R"("schema_version":1,)";
    const std::string identity = R"("source_content_sha256":")" + k_sha + "\"";
    // The cases fix these rules: the schema number is judged before the identities, so a text
    // wrong in both reports the schema; 1.0 is no substitute for 1; an identity has 64 hexadecimal
    // digits in either case. A repeated `schema_version` is refused, a repeated name inside
    // `options` is not. A null `evidence_provenance` is refused though an absent one is fine,
    // unknown members are ignored, and blanks may follow the document but other text may not.
    const struct {
        std::string text;
        std::string error_start;  // empty: the document reads
    } cases[] = {
        {"\xEF\xBB\xBF" + good, "Invalid board passport "},
        {replaced(schema, R"("schema_version":2,)"), "Unsupported board passport schema 2 (expected 1)."},
        {replaced(identity, R"("source_content_sha256":"xyz")")
             .replace(1, schema.size(), R"("schema_version":2,)"),
         "Unsupported board passport schema 2 (expected 1)."},
        {replaced(schema, R"("schema_version":1.0,)"), "Invalid board passport "},
        {replaced(schema, R"("schema_version":-1,)"), "Invalid board passport "},
        {replaced(identity, R"("source_content_sha256":")" + std::string(63, 'a') + "\""),
         "Board passport contains an invalid SHA-256 identity"},
        {replaced(identity, R"("source_content_sha256":")" + std::string(63, 'a') + "g\""),
         "Board passport contains an invalid SHA-256 identity"},
        {replaced(identity, R"("source_content_sha256":")" + std::string(64, 'A') + "\""), ""},
        {replaced(schema, schema + schema), "Invalid board passport "},
        {good + " x", "Invalid board passport "},
        {good + " \r\n\t", ""},
        {replaced(R"("evidence_provenance":"local")", R"("evidence_provenance":null)"),
         "Invalid board passport "},
        {replaced(R"("evidence_provenance":"local",)", ""), ""},
        {replaced(R"("invalidated_reasons":[],)", R"("comment":{"kept":"out"},)"), ""},
        {replaced(R"("smoke_tests":["smoke/blink.ino"])",
                  R"("smoke_tests":["smoke/blink.ino"],"checked_at":null)"),
         ""},
        {replaced(R"("options":{"cpu":"16m"})", R"("options":{"cpu":"16m","cpu":"8m"})"), ""},
        {replaced(R"("profiles":[)", R"("profiles":[],"x":[)"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zarn::testing::write_file(installed.board / "zarn.lock", c.text);
        const Result<BoardPassport> read = read_board_passport(installed.board);
        // The error may be read only on a failed result, so the two outcomes take separate
        // branches.
        if (c.error_start.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error().message;
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_TRUE(read.error().message.starts_with(c.error_start)) << read.error().message;
        }
    }
    // Later duplicates inside `options` win; a null optional member reads as absent.
    zarn::testing::write_file(
        installed.board / "zarn.lock",
        replaced(R"("options":{"cpu":"16m"})", R"("options":{"cpu":"16m","cpu":"8m"},"checked_at":null)"));
    const BoardPassport read = read_board_passport(installed.board).value();
    EXPECT_EQ(read.profiles[0].options.at("cpu"), "8m");
    EXPECT_FALSE(read.profiles[0].checked_at.has_value());
}

TEST(BoardPassportFile, RefusesLinksOversizeFilesAndMissingFolders) {
    InstalledBoard installed;
    ASSERT_TRUE(write_board_passport(installed.board, installed.generate()).has_value());
    // The valid passport is moved away and linked back under its old name, so the refusal can only
    // come from the link and not from the content.
    stdfs::rename(installed.board / "zarn.lock", installed.temp / "real.lock");
    stdfs::create_symlink(installed.temp / "real.lock", installed.board / "zarn.lock");
    EXPECT_TRUE(
        read_board_passport(installed.board).error().message.starts_with("Cannot read board passport "));
    // The link goes first, so that the next write creates a plain file in the board folder.
    stdfs::remove(installed.board / "zarn.lock");
    zarn::testing::write_file(installed.board / "zarn.lock", "");
    // One byte above 16 MiB, 16777217 bytes, reached by extending an empty file. The expected
    // message is the one for a file that cannot be read, not the one for invalid JSON, so the size
    // is refused before any parsing.
    stdfs::resize_file(installed.board / "zarn.lock", (16u << 20) + 1);
    EXPECT_TRUE(
        read_board_passport(installed.board).error().message.starts_with("Cannot read board passport "));
    // Writing does not create a missing board folder; the failure already shows at the temporary
    // file.
    const Result<void> written = write_board_passport(installed.temp / "absent", installed.generate());
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().message.starts_with("Cannot write temporary board passport "))
        << written.error().message;
}

TEST(BoardPassportFile, ReadsBoardJsonAfterByteOrderMarks) {
    TempDir temp;
    // Two marks in a row are skipped in board.json, whereas zarn.lock is refused with a single
    // one.
    write_tree_file(temp / "board.json", "\xEF\xBB\xBF\xEF\xBB\xBF[1]");
    EXPECT_EQ(read_installed_board_manifest(temp.path()).value(), parse("[1]"));
    write_tree_file(temp / "board.json", "{");
    EXPECT_TRUE(
        read_installed_board_manifest(temp.path()).error().message.starts_with("Invalid board.json at "));
}

TEST(BoardPassportGeneration, BuildsTheFirstPassportFromBoardJson) {
    InstalledBoard installed;
    const BoardPassport passport = installed.generate();
    // With the core in place and nothing compiled yet, the passport says no more than that the
    // structure was checked, and its profiles wait for a compile.
    EXPECT_EQ(passport.certification_status, "structure_checked");
    EXPECT_EQ(passport.board.vendor, "Zarn");
    EXPECT_EQ(passport.core.status, "recommended");
    EXPECT_EQ(passport.certification_engine_contract, k_certification_engine_contract);
    // The time is given in UTC with a numeric offset, not with a `Z`.
    EXPECT_TRUE(passport.generated_at.ends_with("+00:00")) << passport.generated_at;
    ASSERT_EQ(passport.profiles.size(), 2u);
    EXPECT_EQ(passport.profiles[0].id, "blink");
    // This profile declares no options, so the menu's first option fills in `cpu=16m`; the second
    // profile's own option replaces that default.
    EXPECT_EQ(passport.profiles[0].fqbn, "arduino:avr:uno:cpu=16m");
    EXPECT_EQ(passport.profiles[0].status, "pending_compile");
    EXPECT_EQ(passport.profiles[1].id, "profile-2");
    EXPECT_EQ(passport.profiles[1].name, "Fast");
    EXPECT_EQ(passport.profiles[1].fqbn, "arduino:avr:uno:cpu=8m");
    // Without the core every profile is blocked.
    stdfs::remove_all(installed.root / "packages");
    const BoardPassport blocked = installed.generate();
    EXPECT_EQ(blocked.certification_status, "blocked_core");
    EXPECT_TRUE(
        std::ranges::all_of(blocked.profiles, [](const auto& p) { return p.status == "blocked_core"; }));
}

TEST(BoardPassportGeneration, ExpandsDeclaredProfiles) {
    // A `validation_profiles` that is present but empty or no array gives the default profile;
    // `profiles` is consulted only when it is absent. Ids are trimmed, and entries without one,
    // even the number 3, are named by position. Options are sorted by name and one that is no text
    // is dropped, so b=2, a=1, c=5 becomes `a=1,b=2`. An explicit FQBN is trimmed but must then
    // equal the derived one. Among menus, an empty `selected` still counts, giving `m=`, and a
    // menu without options is left out.
    const struct {
        const char* extra;
        const char* expected;  // "id fqbn|id fqbn", or the error text
    } cases[] = {
        {R"("validation_profiles":[],"profiles":[{"id":"x"}])", "default z:a:b"},
        {R"("validation_profiles":"x","profiles":[{"id":"x"}])", "default z:a:b"},
        {R"("profiles":[{"id":" p "}])", "p z:a:b"},
        {R"("validation_profiles":[{},{},3])", "profile-1 z:a:b|profile-2 z:a:b|profile-3 z:a:b"},
        {R"("validation_profiles":[{"options":{"b":"2","a":"1","c":5}}])", "profile-1 z:a:b:a=1,b=2"},
        {R"("validation_profiles":[{"options":{"b":"2","a":"1"},"fqbn":" z:a:b:a=1,b=2 "}])",
         "profile-1 z:a:b:a=1,b=2"},
        {R"("validation_profiles":[{"options":{"b":"2","a":"1"},"fqbn":"z:a:b:b=2,a=1"}])",
         "Board profile 'profile-1' explicit FQBN is not canonical or does not match its options (expected "
         "'z:a:b:a=1,b=2')."},
        {R"("custom_menus":{"m":{"selected":""},"n":{"options":[]},"o":{"options":[{"value":"v"}]}})",
         "default z:a:b:m=,o=v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const json::Value board = parse(std::string(R"({"fqbn_base":" z:a:b ",)") + c.extra + "}");
        const auto profiles = collect_validation_profiles(board, "pending_compile");
        std::string described;
        // Flattens the profiles to one text so that a single comparison covers their number,
        // order, ids and FQBNs; two profiles give `p1 fqbn|p2 fqbn`.
        if (profiles) {
            for (const auto& profile : *profiles) {
                described += (described.empty() ? "" : "|") + profile.id + " " + profile.fqbn;
            }
        }
        EXPECT_EQ(profiles ? described : profiles.error().message, c.expected);
    }
    EXPECT_EQ(collect_validation_profiles(parse("{}"), "x").error().message, "board.json requires fqbn_base");
}

TEST(BoardPassportGeneration, IdentitiesOfMenusAndInstalledContent) {
    // The four members are hashed even when absent, as null, and other members such as `id` have
    // no influence on the identity.
    EXPECT_EQ(
        encode_board_menu_schema(parse(R"({"id":"x"})")).value(),
        hash::sha256_hex(
            R"({"custom_menus":null,"profiles":null,"validation_matrix":null,"validation_profiles":null})"));
    // Equal numbers must hash alike however they are spelled: 1e3 is written as 1000.0 before
    // hashing. The members `b` and `a` come out sorted.
    EXPECT_EQ(
        encode_board_menu_schema(parse(R"({"custom_menus":{"b":1,"a":[1e3]}})")).value(),
        hash::sha256_hex(
            R"({"custom_menus":{"a":[1000.0],"b":1},"profiles":null,"validation_matrix":null,"validation_profiles":null})"));

    InstalledBoard installed;
    const std::string without = hash_board_package_content(installed.board, installed.libraries).value();
    stdfs::create_directories(installed.libraries);
    const std::string empty = hash_board_package_content(installed.board, installed.libraries).value();
    // An absent libraries folder and an empty one give different identities, so creating the
    // folder alone changes the installed content.
    EXPECT_NE(without, empty);
    // The passport itself is not part of the content it certifies.
    ASSERT_TRUE(write_board_passport(installed.board, installed.generate()).has_value());
    // Were zarn.lock counted, storing a passport would at once invalidate the content identity
    // inside it.
    EXPECT_EQ(hash_board_package_content(installed.board, installed.libraries).value(), empty);

    EXPECT_EQ(stream_file_sha256_hex(installed.board / "smoke/blink.ino").value(),
              hash::sha256_hex("void setup() {}\nvoid loop() {}\n"));
    EXPECT_TRUE(
        stream_file_sha256_hex(installed.temp / "none").error().message.starts_with("Failed to open "));
    // The first identity is no SHA-256 text and is refused as such; the default core report plays
    // no part in the outcome.
    EXPECT_EQ(generate_board_passport(installed.manifest(), "x", k_sha, k_sha, {}).error().message,
              "Board passport content identities must be SHA-256 values");
}

// A profile as evidence recording leaves it after a passing compile-only smoke test.
void record_compile_pass(BoardPassport& passport, records::BoardPassportProfile& profile,
                         const stdfs::path& root) {
    // The same key goes into the profile, the evidence's key list and the smoke result. It is
    // computed once so that the three agree.
    const std::string key = profile_toolchain_key(root, profile.fqbn);
    profile.status = "compile_passed";
    // Version, key and content identity tie the evidence to the installation it was gathered on;
    // evaluation compares the passport with what is installed later.
    profile.core_version = passport.core.installed_version;
    profile.toolchain_key = key;
    profile.installed_content_sha256 = passport.installed_content_sha256;
    json::Object evidence;
    // Verification depends on this member: the evaluation test below changes it to another text
    // and the evidence no longer verifies.
    evidence.set("provenance", "local");
    evidence.set("duration_ms", 12);
    evidence.set("kind", "compile-result");
    evidence.set("stage", "compile");
    evidence.set("canonical_fqbn", profile.fqbn);
    evidence.set("certification_engine_contract", std::string(k_certification_engine_contract));
    // Exactly one key is expected here; evidence that lists two is refused for a compile pass in
    // the recording tests.
    evidence.set("toolchain_keys", json::Array{json::Value(key)});
    json::Object smoke;
    smoke.set("mode", "compile-only");
    smoke.set("status", "passed");
    smoke.set("toolchain_key", key);
    evidence.set("smoke_results", json::Array{json::Value(std::move(smoke))});
    profile.evidence = json::Value(std::move(evidence));
}

TEST(BoardPassportEvaluation, FollowsTheInstallationUnderneath) {
    InstalledBoard installed;
    BoardPassport passport = installed.generate();
    // Both profiles need a pass, because `compile_certified` stands for the whole passport; with
    // one of two it would be `partially_certified`.
    for (auto& profile : passport.profiles) {
        record_compile_pass(passport, profile, installed.root);
        EXPECT_TRUE(verify_profile_evidence(profile));
    }
    EXPECT_EQ(installed.evaluate(passport).value().certification_status, "compile_certified");

    // Evidence without provenance or with two toolchain keys no longer verifies.
    BoardPassport weak = passport;
    // Only the first profile's evidence is spoiled. The second still holds, which is why the
    // passport drops to `partially_certified` and not lower.
    weak.profiles[0].evidence->as_object().set("provenance", "imported");
    EXPECT_FALSE(verify_profile_evidence(weak.profiles[0]));
    const BoardPassport rated = installed.evaluate(weak).value();
    EXPECT_EQ(rated.profiles[0].status, "revalidation_required");
    EXPECT_EQ(rated.certification_status, "partially_certified");

    // An older engine contract expires certified profiles.
    BoardPassport older = passport;
    older.certification_engine_contract = "zarn-fast-build-contract-v8";
    const BoardPassport expired = installed.evaluate(older).value();
    EXPECT_EQ(expired.invalidated_reasons, std::vector<std::string>{"certification_engine_changed"});
    EXPECT_EQ(expired.certification_status, "expired");
    EXPECT_EQ(expired.profiles[0].status, "expired");
    // The evaluated passport carries the current contract although its profiles have expired, so
    // the reason list is what still tells of the change.
    EXPECT_EQ(expired.certification_engine_contract, k_certification_engine_contract);

    // One changed byte of the package.
    write_tree_file(installed.board / "smoke/blink.ino", "void setup() {}\nvoid loop() {}\n ");
    // The same in-memory passport is evaluated against the altered folder; its stored content
    // identity still describes the sketch without the added blank.
    const BoardPassport changed = installed.evaluate(passport).value();
    EXPECT_EQ(changed.invalidated_reasons, std::vector<std::string>{"installed_content_changed"});
    EXPECT_TRUE(has_content_change_reason(changed));
    EXPECT_EQ(changed.certification_status, "expired");

    // The core removed: blocked whatever else changed.
    stdfs::remove_all(installed.root / "packages/arduino/hardware/avr/1.8.7");
    // The sketch is still changed at this point, so two causes meet. The missing core decides the
    // status, and its reason is looked for at the end of the list because others may come before
    // it.
    const BoardPassport blocked = installed.evaluate(passport).value();
    EXPECT_EQ(blocked.certification_status, "blocked_core");
    EXPECT_EQ(blocked.invalidated_reasons.back(), "core_missing");
    EXPECT_TRUE(
        std::ranges::all_of(blocked.profiles, [](const auto& p) { return p.status == "blocked_core"; }));
}

TEST(BoardPassportEvaluation, ReinstalledCoreAsksForRevalidation) {
    InstalledBoard installed;
    // The passport is generated while the core is absent and evaluated once it is back, with the
    // package untouched. Going from no installed version to 1.8.7 counts as a version change,
    // which asks for revalidation and does not expire the passport.
    stdfs::remove_all(installed.root / "packages");
    const BoardPassport blocked = installed.generate();
    stdfs::create_directories(installed.root / "packages/arduino/hardware/avr/1.8.7");
    const BoardPassport passport = installed.evaluate(blocked).value();
    EXPECT_EQ(passport.invalidated_reasons, std::vector<std::string>{"core_version_changed"});
    EXPECT_EQ(passport.certification_status, "revalidation_required");
    EXPECT_TRUE(std::ranges::all_of(passport.profiles,
                                    [](const auto& p) { return p.status == "revalidation_required"; }));
}

// A profile's board is decoded where the passport's text is read: a board gets its toolchain's identity,
// a text that is no board the malformed key passports have always stored for it.
TEST(BoardPassportEvaluation, KeysAProfileByItsDecodedBoardAndAMalformedTextByItsDigest) {
    InstalledBoard installed;
    // The digest of the text follows this fixed start, so two different malformed boards still get
    // two different keys.
    const std::string malformed = "unknown|unknown|malformed|";
    // In order: no text at all, an empty board part, a package part of two dots, two parts where
    // three are needed, and a fifth part after the options.
    for (const std::string_view text : {"", "arduino:avr:", "..:avr:uno", "arduino:avr", "arduino:avr:uno:cpu=x:extra"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(profile_toolchain_key(installed.root, text), malformed + hash::sha256_hex(text));
    }
    // The second board is well-formed but its package is not installed under the root. It still
    // gets a computed identity and not the malformed key, because only the form of the text
    // decides between the two.
    for (const std::string_view text : {"arduino:avr:uno:cpu=16m", "vendor:avr:uno"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(profile_toolchain_key(installed.root, text),
                  engine::toolchain_identity::compute_toolchain_identity(
                      installed.root, engine::fqbn::BoardTarget::decode(text).value())
                      .text);
    }
}

TEST(BoardPassportEvaluation, RefusesAPassportOfAnotherPackage) {
    InstalledBoard installed;
    const BoardPassport passport = installed.generate();
    // Some differences mean that the passport belongs to another package and refuse it: a new id,
    // a changed set of profile FQBNs, a missing `arduino_core`. Others only add a reason and
    // expire it. The version is compared untrimmed, so a leading blank counts as a change, and a
    // menu label changes the schema although every FQBN stays the same.
    const struct {
        std::string from;
        std::string to;
        std::string error;  // empty: the reason added instead
    } cases[] = {
        {R"("id": "zb")", R"("id": "zc")", "Board passport identity does not match the installed board.json"},
        {R"("version": "1.0.0")", R"("version": " 1.0.0")", "manifest_version_changed"},
        {R"("options": {"cpu": "8m"})", R"("options": {"cpu": "16m"})",
         "Board passport profiles do not match the installed validation_profiles contract"},
        {R"("custom_menus": {"cpu": {"options")", R"("custom_menus": {"cpu": {"label": "CPU", "options")",
         "menu_schema_changed"},
        {R"("arduino_core": {)", R"("arduino_core": {"max_version": "2.0.0", )", "core_requirement_changed"},
        {R"("arduino_core": {"package": "arduino:avr", )", R"("core": {)",
         "Installed board.json has no arduino_core contract"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // Each case is built from the original text and overwrites the file, so edits do not add
        // up from one case to the next.
        write_tree_file(installed.board / "board.json",
                        replaced_once(std::string(k_board_json), c.from, c.to));
        const Result<BoardPassport> evaluated = evaluate_board_passport(
            passport, installed.manifest(), installed.board, installed.libraries, installed.root);
        // Error texts contain blanks and reason names do not, which is how one member can hold
        // either. A reason with a blank in its name would be taken for a refusal.
        if (c.error.find(' ') != std::string::npos) {
            ASSERT_FALSE(evaluated.has_value());
            EXPECT_EQ(evaluated.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(evaluated.has_value()) << evaluated.error().message;
        // The reason is searched for and not compared with the whole list, so a case does not
        // depend on which other reasons the edited board.json brings along.
        EXPECT_NE(std::ranges::find(evaluated->invalidated_reasons, c.error),
                  evaluated->invalidated_reasons.end());
        EXPECT_EQ(evaluated->certification_status, "expired");
    }
}

// Evidence of a passing compile-only run of `fqbn`, as qualification hands it over.
json::Value compile_evidence(const std::string& fqbn, const std::string& key, std::string_view extra = "") {
    // `extra` is placed directly before the closing brace and so has to begin with a comma, as in
    // `,"provenance":7`. The skipped device upload has no toolchain key and must not stand in the
    // way of a compile pass; a duration of 0 is acceptable.
    return parse(R"({"kind":"compile-result","stage":"compile","canonical_fqbn":")" + fqbn +
                 R"(","certification_engine_contract":")" + std::string(k_certification_engine_contract) +
                 R"(","toolchain_keys":[")" + key +
                 R"("],"duration_ms":0,"smoke_results":[{"mode":"compile-only",)"
                 R"("status":"passed","toolchain_key":")" +
                 key + R"("},{"mode":"device-upload","status":"skipped"}])" + std::string(extra) + "}");
}

TEST(BoardPassportRecording, RefusesEvidenceThatCannotCertify) {
    InstalledBoard installed;
    ASSERT_TRUE(write_board_passport(installed.board, installed.generate()).has_value());
    // Kept to show at the end that no refused attempt has touched the stored passport.
    const std::string before = read_file(installed.board / "zarn.lock");
    const std::string fqbn = "arduino:avr:uno:cpu=16m";
    // Each entry is valid up to the point its error names, which also fixes the order of the
    // checks: status, presence and type of the evidence, kind, stage, then whether the kind and
    // stage suit the status. A device result without a duration is refused for its FQBN, so the
    // FQBN is compared before the duration. The duration has to be a whole number of at least 0:
    // both 12.5 and -1 are refused.
    const struct {
        const char* status;
        std::string evidence;  // empty: none
        const char* error;
    } cases[] = {
        {"passed", "{}", "Unsupported board profile result status 'passed'."},
        {"failed", "", "Board profile results require local evidence metadata"},
        {"failed", "[]", "Board profile evidence must be a JSON object"},
        {"failed", R"({"stage":"compile"})", "Board profile evidence requires kind"},
        {"failed", R"({"kind":"lint-result"})", "Unsupported board profile evidence kind 'lint-result'."},
        {"failed", R"({"kind":"compile-result","stage":"link"})",
         "Board profile evidence requires a supported stage"},
        {"compile_passed", R"({"kind":"compile-result","stage":"device"})",
         "compile_passed requires compile-result evidence at compile stage"},
        {"device_verified", R"({"kind":"device-result","stage":"compile"})",
         "device_verified requires dedicated device-result evidence from a device/runtime stage"},
        {"device_verified", R"({"kind":"device-result","stage":"device","canonical_fqbn":"x"})",
         "Board profile evidence canonical_fqbn does not match the profile"},
        {"compile_passed",
         replaced_once(json::write(compile_evidence(fqbn, "k")), R"(["k"])", R"(["k","b"])"),
         "compile_passed requires one toolchain key and successful compile-only smoke evidence"},
        {"compile_passed",
         replaced_once(json::write(compile_evidence(fqbn, "k")), R"("status":"passed")",
                       R"("status":"failed")"),
         "compile_passed requires one toolchain key and successful compile-only smoke evidence"},
        {"failed", R"({"kind":"environment-result","stage":"environment","duration_ms":12.5})",
         "Board profile evidence requires duration_ms"},
        {"failed", R"({"kind":"environment-result","stage":"environment","duration_ms":-1})",
         "Board profile evidence requires duration_ms"},
        {"failed",
         R"({"kind":"environment-result","stage":"environment","duration_ms":1,"provenance":"publisher"})",
         "Local profile recording cannot issue publisher or Zarn certification evidence."},
        {"failed",
         R"({"kind":"environment-result","stage":"environment","duration_ms":1,"canonical_fqbn":"a:b:c"})",
         "FQBN 'a:b:c' is not declared in this board passport."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.evidence);
        // The expected error text selects the target: only the undeclared board case starts with
        // `FQBN`. Its evidence names `a:b:c` as well, otherwise the mismatch between evidence and
        // profile would be reported first.
        const std::string target = std::string(c.error).starts_with("FQBN") ? "a:b:c" : fqbn;
        // An empty text means that no evidence is passed at all, which is a different case from
        // `{}`, evidence that lacks its members.
        const auto recorded = record_qualification_evidence(
            installed.board, installed.libraries, installed.root, installed.manifest(), target, c.status,
            c.evidence.empty() ? std::nullopt : std::optional(parse(c.evidence)));
        ASSERT_FALSE(recorded.has_value());
        EXPECT_EQ(recorded.error().message, c.error);
    }
    EXPECT_EQ(read_file(installed.board / "zarn.lock"), before);
}

TEST(BoardPassportRecording, StoresLocalEvidenceAndRecomputesTheStatus) {
    InstalledBoard installed;
    ASSERT_TRUE(write_board_passport(installed.board, installed.generate()).has_value());
    // Goes through the stored file each time: a call builds on what the previous one wrote, so the
    // order of the recordings below matters.
    const auto record = [&](const std::string& fqbn, std::string_view status, const json::Value& evidence) {
        return record_qualification_evidence(installed.board, installed.libraries, installed.root,
                                             installed.manifest(), fqbn, status, evidence);
    };
    const std::string first = "arduino:avr:uno:cpu=16m";
    const std::string second = "arduino:avr:uno:cpu=8m";
    const std::string key = profile_toolchain_key(installed.root, first);
    // The evidence brings a provenance of 7, which is no text. It is overwritten with `local`,
    // whereas the text `publisher` is refused in the test above.
    const BoardPassport partial =
        record(first, "compile_passed", compile_evidence(first, key, R"(,"provenance":7)")).value();
    EXPECT_EQ(partial.certification_status, "partially_certified");
    EXPECT_EQ(partial.profiles[0].status, "compile_passed");
    EXPECT_EQ(partial.profiles[0].core_version, "1.8.7");
    EXPECT_EQ(partial.profiles[0].toolchain_key, key);
    EXPECT_EQ(*partial.profiles[0].evidence->as_object().find("provenance"), json::Value("local"));
    // What the call returns and what it stored must be the same passport.
    EXPECT_EQ(read_board_passport(installed.board).value(), partial);

    const BoardPassport failed =
        record(second, "failed",
               parse(R"({"kind":"environment-result","stage":"environment","duration_ms":3})"))
            .value();
    // One failed profile outweighs the other's pass: the whole passport is `failed`, not
    // `partially_certified`.
    EXPECT_EQ(failed.certification_status, "failed");
    EXPECT_EQ(failed.profiles[1].toolchain_key,
              profile_toolchain_key(installed.root, second));
    // A failed run stores its toolchain key too; the passing evidence that follows is built with
    // that key.
    const std::string second_key = *failed.profiles[1].toolchain_key;
    // A later pass replaces the failure, and with both profiles passed the passport is certified.
    const BoardPassport certified =
        record(second, "compile_passed", compile_evidence(second, second_key)).value();
    EXPECT_EQ(certified.certification_status, "compile_certified");
    EXPECT_EQ(installed.evaluate(certified).value().certification_status, "compile_certified");

    // A changed package refuses further evidence and names every reason.
    write_tree_file(installed.board / "smoke/blink.ino", "void setup() {}\nvoid loop() {}\n\n");
    // Adding a label alters the menu schema but no FQBN, so the profiles still match and the
    // refusal is about content. Together with the longer sketch this gives the two reasons, joined
    // in the order in which they are listed.
    write_tree_file(installed.board / "board.json",
                    replaced_once(std::string(k_board_json), R"({"options": [{"value": "16m"})",
                                  R"({"label": "CPU", "options": [{"value": "16m"})"));
    EXPECT_EQ(record(first, "compile_passed", compile_evidence(first, key)).error().message,
              "Board passport content changed; re-import or regenerate it before recording certification: "
              "installed_content_changed, menu_schema_changed");
}

}  // namespace
}  // namespace zarn::app::boards::passport
