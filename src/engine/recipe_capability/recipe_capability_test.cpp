/*
 * Exercises the recipe checks from the bottom up: splitting command lines and normalizing paths,
 * then property and compile database analysis, response files, artifact roles, the capability
 * candidate and last the evidence read from disk. Expected messages are compared word for word and
 * in order, so rewording or reordering an error breaks a test. The artifact and capability tests
 * share one fixture with build folder /b: its properties, compile database and artifact list must
 * agree on paths for the roles to resolve. There the data runs from manifest to capability result
 * to candidate to JSON text. The last test writes real files, inside a temporary folder.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/recipe_capability/artifact_roles.hpp"
#include "engine/recipe_capability/capability_check.hpp"
#include "engine/recipe_capability/recipe_ccdb.hpp"
#include "engine/recipe_capability/recipe_observation.hpp"
#include "engine/recipe_capability/recipe_properties.hpp"
#include "engine/recipe_capability/recipe_text.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::recipe_capability {
namespace {

namespace fs = std::filesystem;

// An empty quoted argument gives no token, so a line holding nothing but empty quotes fails just
// like an empty line. Touching pieces join into one token, as "a b"c becomes a bc, and a no-break
// space separates tokens like a plain one.
TEST(RecipeText, TokenizesQuotesEscapesAndWindowsPaths) {
    struct Case {
        std::string text;
        bool escape;
        std::vector<std::string> tokens;
        std::string error;
    };
    // The flag decides what a backslash before a quote does outside quotes. For x\"y, false lets
    // the quote open a string that never closes, while true gives the token x"y. Inside double
    // quotes a doubled backslash becomes one even with false, but \n stays two characters. With
    // true, the single backslashes of C:\x\y.o survive, so Windows paths are not eaten.
    const std::vector<Case> cases{
        {"a \"\" b", false, {"a", "b"}, ""},
        {"\"a b\"c", false, {"a bc"}, ""},
        {"'a\"b' \"c'd\"", false, {"a\"b", "c'd"}, ""},
        {"x\\\"y", false, {}, "command line has an unterminated quote"},
        {"x\\\"y", true, {"x\"y"}, ""},
        {"\"a\\\\b\\n\"", false, {"a\\b\\n"}, ""},
        {"\"a\\", false, {}, "command line has an unterminated quote"},
        {"  \"\" ''\t", false, {}, "command line has no tokens"},
        {"", true, {}, "command line has no tokens"},
        {"C:\\x\\y.o", true, {"C:\\x\\y.o"}, ""},
        {"a\u00a0b", false, {"a", "b"}, ""},
    };
    for (const Case& c : cases) {
        const auto tokens = tokenize_command_line(c.text, c.escape);
        // An empty error text marks a case that must succeed.
        if (c.error.empty()) {
            // Must be an ASSERT: the next check dereferences the result, which holds no tokens
            // after a failure.
            ASSERT_TRUE(tokens) << c.text << ": " << tokens.error().message;
            EXPECT_EQ(*tokens, c.tokens) << c.text;
        } else {
            ASSERT_FALSE(tokens) << c.text;
            EXPECT_EQ(tokens.error().message, c.error) << c.text;
        }
    }
}

// Normalizing works on the text alone, so none of these paths has to exist.
TEST(RecipeText, NormalizesPathsLexically) {
    struct Case {
        std::string base;
        std::string raw;
        std::optional<std::string> normalized;
    };
    // A drive path comes out in lower case with forward slashes: C:\Build plus ..\core\core.a
    // climbs one folder and gives c:/core/core.a. An absolute raw path ignores the base. Climbing
    // above the root, or ending at the root itself, gives no path. Blanks and nested quotes around
    // the path are stripped, and the long-path prefixes are dropped, a UNC share becoming
    // /srv/share/f with a single leading slash.
    const std::vector<Case> cases{
        {"C:\\Build", "..\\core\\core.a", "c:/core/core.a"},
        {"", "./x/../y", "y"},
        {"", "/..", std::nullopt},
        {"/base", "/abs/./f.o", "/abs/f.o"},
        {"", "\\\\?\\C:\\a\\.\\b", "c:/a/b"},
        {"", "\\\\?\\UNC\\srv\\share\\f", "/srv/share/f"},
        {"", "/", std::nullopt},
        {"", " \"'/a//b'\" ", "/a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_recipe_path(c.base, c.raw), c.normalized) << c.base << " + " << c.raw;
    }
    // The key folds case for a drive path but not for a POSIX one, where /A/B and /a/b can be
    // different files.
    EXPECT_EQ(recipe_path_key("c:/A/B"), "c:/a/b");
    EXPECT_EQ(recipe_path_key("/A/B"), "/A/B");
    // Blanks and quotes between the @ and the path are dropped; a reference with nothing left
    // after that is no reference at all.
    EXPECT_EQ(response_file_reference("@  \"/tmp/a.rsp\""), "/tmp/a.rsp");
    EXPECT_EQ(response_file_reference("@"), std::nullopt);
    EXPECT_EQ(response_file_reference("@''"), std::nullopt);
}

TEST(RecipeProperties, PlaceholdersPathsAndOutputs) {
    // Each entry after the first isolates one shape: a placeholder that is not allowed, a blank
    // recipe, unbalanced, nested or empty braces, a path inside a linker option, and paths that
    // merely begin like the one searched for.
    const PlatformPropertyMap properties{
        {"recipe.ar.pattern", "\"avr-gcc-ar\" rcs \"{archive_file_path}\" \"{object_file}\""},
        {"recipe.ar.pattern.bad", "ar rcs {build.path}/core.a {object_file}"},
        {"blank", "   "},
        {"stray", "a } b"},
        {"nested", "{a{b}}"},
        {"empty", "{ }"},
        {"map", "gcc -Wl,-Map=/b/s.map \"/b/s.elf\""},
        {"longer", "cp /b/s.elfx /b/s.elf/more"},
        {"objcopy", "objcopy -O ihex /b/s.elf /b/s.hex"},
        {"trailing_o", "objcopy /b/s.hex -o"},
        {"win", "tool C:\\Build\\a.hex"},
    };
    EXPECT_TRUE(recipe_uses_only_placeholders(properties, "recipe.ar.pattern", k_core_archive_placeholders));
    // The last key is not in the map at all; an absent recipe is refused in the same way as a
    // blank or malformed one.
    for (const char* key : {"recipe.ar.pattern.bad", "blank", "stray", "nested", "empty", "missing"}) {
        EXPECT_FALSE(recipe_uses_only_placeholders(properties, key, k_core_archive_placeholders)) << key;
    }
    // The path is found even inside -Wl,-Map=/b/s.map, so it need not be a token of its own.
    EXPECT_TRUE(recipe_names_path(properties, "map", "/b/s.map"));
    EXPECT_TRUE(recipe_names_path(properties, "map", "/b/s.elf"));
    // A match must end where the path ends: /b/s.elfx and /b/s.elf/more both start with /b/s.elf
    // but name other files.
    EXPECT_FALSE(recipe_names_path(properties, "longer", "/b/s.elf"));
    EXPECT_TRUE(recipe_names_path(properties, "win", "c:/build/a.hex"));
    // With false the hex counts as claimed, even though the -o at the end has no value after it.
    // With true the hex in the objcopy recipe is not claimed: it is a plain operand there, with no
    // -o before it.
    EXPECT_TRUE(recipe_claims_artifact(properties, "trailing_o", "/b/s.hex", false));
    EXPECT_FALSE(recipe_claims_artifact(properties, "objcopy", "/b/s.hex", true));

    const PlatformPropertyMap hooks{{"recipe.hooks.prebuild.1.pattern", "a"},
                                    {"recipe.hooks.prebuild.1.pattern.windows", " "},
                                    {"recipe.hooks.prebuild.2.pattern", "b"},
                                    {"recipe.hooks.prebuild.2.pattern.windows", "c"},
                                    {"recipe.hooks.prebuild.10.pattern", "d"}};
    // A blank windows variant leaves the base recipe in place, as for hook 1; a filled one
    // replaces it, as for hook 2, so a hook is never listed twice. The order is by text and not by
    // number, which puts 10 before 2.
    EXPECT_EQ(list_prebuild_hook_recipes(hooks),
              (std::vector<std::string>{"recipe.hooks.prebuild.1.pattern", "recipe.hooks.prebuild.10.pattern",
                                        "recipe.hooks.prebuild.2.pattern.windows"}));
}

const PlatformPropertyMap k_project{{"build.project_name", "Blink.ino"}};

// The texts go into the JSON unescaped, so a backslash in a path must already be doubled for JSON,
// which makes four in a plain C++ literal. The extra text lands right after an argument and must
// bring its own leading comma.
std::string row(std::string_view file, std::string_view output, std::string_view extra = "") {
    return fmt::format(R"({{"directory":"/b","file":"{}","arguments":["g++","-c","{}"{},"-o","{}"]}})", file,
                       file, extra, output);
}

TEST(RecipeCcdb, AnalysisCountsSketchRowsAndRefusesUnusableRows) {
    const std::string ccdb =
        "[" + row("/b/sketch/Blink.ino.cpp", "/b/sketch/Blink.ino.cpp.o", ",\"@x.rsp\"") + "," +
        row("C:\\\\Docs\\\\Arduino\\\\libraries\\\\Servo\\\\src\\\\Servo.cpp", "lib/Servo.o") + "]";
    // The Servo row counts as a library source and not as a sketch entry, so two rows give a
    // sketch count of one.
    const auto analysis = analyze_recipe_ccdb(ccdb, k_project);
    ASSERT_TRUE(analysis) << analysis.error().message;
    EXPECT_EQ(analysis->sketch_entry_count, 1u);
    EXPECT_EQ(analysis->library_sources,
              std::set<std::string>{"c:/docs/arduino/libraries/servo/src/servo.cpp"});
    // Relative outputs are joined to the row's directory, so lib/Servo.o becomes /b/lib/servo.o.
    // These outputs are lower case even for POSIX paths, unlike the result of recipe_path_key.
    EXPECT_EQ(analysis->outputs, (std::set<std::string>{"/b/lib/servo.o", "/b/sketch/blink.ino.cpp.o"}));
    ASSERT_EQ(analysis->response_files.size(), 1u);
    EXPECT_EQ(analysis->response_files[0].path, "x.rsp");

    struct Case {
        std::string ccdb;
        std::string error;
    };
    // One unusable row fails the whole analysis. A key given twice in one object makes the JSON
    // invalid, a trailing -o is not an output, and ../a.o under the directory / would climb above
    // the root. Messages name the file where it is known, but a tokenizer error comes through
    // unchanged.
    const std::vector<Case> cases{
        {" ", "compile_commands.json evidence is missing"},
        {"[]", "compile_commands.json has no entries"},
        {R"([{"file":"a","file":"b"}])", "compile_commands.json is invalid"},
        {R"([{"file":"a.cpp","command":"   "}])", "CCDB command for a.cpp is missing"},
        {R"([{"file":"a.cpp","command":"g++ \"a"}])", "command line has an unterminated quote"},
        {R"([{"file":"a.cpp","arguments":["g++","-o"]}])", "CCDB command for a.cpp has no concrete output"},
        {R"([{"file":"a.cpp","arguments":["g++","{x}","-o","a.o"]}])",
         "CCDB command for a.cpp contains unresolved placeholders"},
        {R"([{"directory":"/","file":"a.cpp","arguments":["g++"],"output":"../a.o"}])",
         "CCDB command for a.cpp has an invalid output path"},
    };
    for (const Case& c : cases) {
        const auto failed = analyze_recipe_ccdb(c.ccdb, k_project);
        ASSERT_FALSE(failed) << c.ccdb;
        EXPECT_EQ(failed.error().message, c.error) << c.ccdb;
    }
    // The row data is good here; without the project name the analysis refuses to go on.
    EXPECT_EQ(analyze_recipe_ccdb(ccdb, {}).error().message, "expanded build.project_name is missing");
}

ResponseFileEvidence evidence(std::string path, std::string contents) {
    // The digest has to be taken before the return statement moves the contents away.
    std::string digest = hash::sha256_hex(contents);
    return {std::move(path), std::move(contents), std::move(digest)};
}

TEST(RecipeCcdb, ResponseFilesBindNestedReferencesAndFindCycles) {
    const std::string ccdb = "[" + row("/b/Blink.ino.cpp", "/b/Blink.ino.cpp.o", ",\"@r/a.rsp\"") + "]";
    const auto analysis = analyze_recipe_ccdb(ccdb, k_project);
    ASSERT_TRUE(analysis) << analysis.error().message;
    using List = std::vector<std::string>;
    EXPECT_EQ(check_response_file_evidence(analysis, std::nullopt),
              List{"response-file contents were not captured"});
    // A nested reference resolves against the folder of the file that holds it: @b.rsp inside
    // /b/r/a.rsp means /b/r/b.rsp, not /b/b.rsp. A response file with only blanks is accepted,
    // although a blank command line is an error.
    EXPECT_EQ(check_response_file_evidence(
                  analysis, std::vector{evidence("/b/r/a.rsp", "-DX @b.rsp"), evidence("/b/r/b.rsp", "  ")}),
              List{});
    // The file refers to itself, the shortest cycle; following references must stop there and
    // report it.
    EXPECT_EQ(check_response_file_evidence(analysis, std::vector{evidence("/b/r/a.rsp", "-DX @a.rsp")}),
              List{"response-file cycle detected at /b/r/a.rsp"});
    EXPECT_EQ(check_response_file_evidence(analysis, std::vector{evidence("/b/r/a.rsp", "@b.rsp")}),
              List{"response-file evidence is missing for /b/r/b.rsp"});
    // The digest still belongs to the old text x, so the changed text no longer matches it and
    // both hash errors are expected.
    ResponseFileEvidence changed = evidence("/b/r/a.rsp", "x");
    changed.text = "y";
    EXPECT_EQ(check_response_file_evidence(analysis, std::vector{changed}),
              (List{"response-file hash is invalid for /b/r/a.rsp",
                    "response-file evidence changed for /b/r/a.rsp"}));
    EXPECT_EQ(check_response_file_evidence(analysis, std::vector{evidence("/b/r/a.rsp", "\"open")}),
              List{"response-file /b/r/a.rsp is invalid: command line has an unterminated quote"});
}

// An Uno-like platform: archive, link, objcopy and upload recipes over one build folder.
const PlatformPropertyMap k_uno{
    {"build.project_name", "Blink.ino"},
    {"recipe.ar.pattern", "\"/t/avr-gcc-ar\" rcs \"{archive_file_path}\" \"{object_file}\""},
    {"recipe.c.combine.pattern",
     "\"/t/avr-gcc\" -Os -o \"/b/Blink.ino.elf\" {object_files} \"/b/{archive_file}\" -L/b -lm"},
    {"recipe.objcopy.eep.pattern", "\"/t/avr-objcopy\" -O ihex \"/b/Blink.ino.elf\" \"/b/Blink.ino.eep\""},
    {"recipe.objcopy.hex.pattern",
     "\"/t/avr-objcopy\" -O ihex -R .eeprom \"/b/Blink.ino.elf\" \"/b/Blink.ino.hex\""},
    {"tools.avrdude.upload.pattern", "\"/t/avrdude\" -P{serial.port} -i \"/b/Blink.ino.hex\""},
};
// Its object file lies under /b/sketch and is not in the artifact list below; an artifact that is
// also a compile output is an error.
const std::string k_uno_ccdb = "[" + row("/b/sketch/Blink.ino.cpp", "/b/sketch/Blink.ino.cpp.o") + "]";
// Has the length and characters of a SHA-256 hex digest but belongs to no real contents.
const std::string k_digest(64, 'a');

// Artifact paths are relative to the build folder. The archive names its producer outright,
// because the archive recipe holds only placeholders and no path to match; the others are matched
// through the concrete paths in their recipes.
RecipeArtifactSet uno_artifacts() {
    return {.primary = "Blink.ino.elf",
            .artifacts = {{"Blink.ino.eep", k_digest, 10, std::nullopt},
                          {"Blink.ino.elf", k_digest, 10, std::nullopt},
                          {"Blink.ino.hex", k_digest, 10, std::nullopt},
                          {"core/core.a", k_digest, 10, "recipe.ar.pattern"}},
            .schema_version = 1};
}

TEST(ArtifactRoles, AnUnoBuildGetsOneRoleAndProducerPerArtifact) {
    const RecipeArtifactManifest manifest =
        build_recipe_artifact_manifest(k_uno, k_uno_ccdb, "/b", uno_artifacts());
    ASSERT_TRUE(manifest.complete) << fmt::format("{}", fmt::join(manifest.errors, "\n"));
    std::vector<std::string> roles;
    for (const RecipeArtifactEntry& entry : manifest.entries) {
        roles.push_back(fmt::format("{} {} {} {}", entry.path, recipe_artifact_role_text(entry.role),
                                    entry.producer_property, entry.upload_required));
    }
    // The elf is an input of both objcopy recipes, yet its producer is the link recipe, which
    // writes it. The hex is the file the avrdude recipe names, and it is the one entry that must
    // be uploaded.
    EXPECT_EQ(roles, (std::vector<std::string>{
                         "/b/Blink.ino.eep post-link-auxiliary recipe.objcopy.eep.pattern false",
                         "/b/Blink.ino.elf link-output recipe.c.combine.pattern false",
                         "/b/Blink.ino.hex firmware-image recipe.objcopy.hex.pattern true",
                         "/b/core/core.a core-archive recipe.ar.pattern false",
                     }));
}

TEST(ArtifactRoles, AmbiguitiesAndUnsafePathsAreErrors) {
    using List = std::vector<std::string>;
    // The set is taken by value, so a test can pass the same one again; the compile database stays
    // fixed, which leaves properties, build path and artifacts as the things that vary.
    const auto errors = [](const PlatformPropertyMap& properties, std::string build, RecipeArtifactSet set) {
        return build_recipe_artifact_manifest(properties, k_uno_ccdb, build, std::move(set)).errors;
    };
    // The two build paths fail for different reasons: b is relative, while / is absolute but has
    // no normalized form.
    EXPECT_EQ(errors(k_uno, "b", uno_artifacts()), List{"build path is not absolute"});
    EXPECT_EQ(errors(k_uno, "/", uno_artifacts()), List{"build path is not a normalized absolute path"});
    PlatformPropertyMap twice = k_uno;
    // Now two recipes name the hex file, so neither is chosen, and the artifact is also reported
    // as having no unique producer.
    twice["recipe.objcopy.hex2.pattern"] = "objcopy -O ihex /b/Blink.ino.elf /b/Blink.ino.hex";
    EXPECT_EQ(errors(twice, "/b", uno_artifacts()),
              (List{"artifact /b/Blink.ino.hex has 2 possible post-link producers",
                    "artifact has no unique recipe-derived producer: /b/Blink.ino.hex"}));
    PlatformPropertyMap both = k_uno;
    // The reverse ambiguity: one recipe names two outputs. The elf already belongs to the link
    // recipe, which leaves the eep and the hex, 2 unassigned artifacts, and neither gets this
    // recipe as its producer.
    both["recipe.objcopy.eep.pattern"] = "objcopy -o /b/Blink.ino.eep -o /b/Blink.ino.hex /b/Blink.ino.elf";
    both.erase("recipe.objcopy.hex.pattern");
    EXPECT_EQ(errors(both, "/b", uno_artifacts()),
              (List{"artifact has no unique recipe-derived producer: /b/Blink.ino.eep",
                    "artifact has no unique recipe-derived producer: /b/Blink.ino.hex",
                    "post-link recipe recipe.objcopy.eep.pattern mentions 2 unassigned manifest artifacts"}));
    RecipeArtifactSet unsafe = uno_artifacts();
    // Each added artifact breaks its own rule and yields two errors: the first leaves the build
    // folder, the second is the sketch's object file, already a compile output.
    unsafe.artifacts.push_back({"../x.hex", k_digest, 1, std::nullopt});
    unsafe.artifacts.push_back({"sketch/Blink.ino.cpp.o", k_digest, 1, std::nullopt});
    EXPECT_EQ(errors(k_uno, "/b", unsafe),
              (List{"artifact has no unique recipe-derived producer: /b/sketch/Blink.ino.cpp.o",
                    "artifact path cannot be normalized: ../x.hex",
                    "artifact path is also a CCDB compile output and has no unique final role: "
                    "/b/sketch/Blink.ino.cpp.o",
                    "artifact relative path is unsafe: ../x.hex"}));
}

std::string candidate_for(const std::string& ccdb, RecipeCapabilityCandidateIntent intent) {
    const RecipeArtifactManifest manifest =
        build_recipe_artifact_manifest(k_uno, ccdb, "/b", uno_artifacts());
    // An incomplete manifest is passed on as no entries at all, so a partial list cannot prove a
    // capability. The response files are an empty list and not none, since nothing in the fixture
    // refers to one.
    const RecipeCapabilityResult result = check_recipe_capability(
        {.properties = k_uno,
         .current_ccdb = ccdb,
         .previous_ccdb = std::nullopt,
         .artifact_entries = manifest.complete ? std::optional(manifest.entries) : std::nullopt,
         .response_files = std::vector<ResponseFileEvidence>{}});
    RecipeCapabilityCandidate candidate = recipe_capability_flags(result, manifest.complete, intent);
    if (!manifest.complete) {
        // The manifest's errors are not part of the result, so they are added by hand. Inserting
        // at the end keeps the reasons already stored under this key in front.
        auto& blockers = candidate.blockers[std::string(k_artifact_roles_complete)];
        blockers.insert(blockers.end(), manifest.errors.begin(), manifest.errors.end());
    }
    return json::write(candidate_json(candidate));
}

TEST(CapabilityCheck, TheUnoCandidatePassesUploadReadyAndADuplicatedSketchRowBlocksIt) {
    const std::string passed = candidate_for(k_uno_ccdb, RecipeCapabilityCandidateIntent::upload_ready);
    // A second run without artifact entries and response files. It is needed to read the blockers
    // directly, as candidate_for returns nothing but JSON text.
    const RecipeCapabilityResult result = check_recipe_capability({.properties = k_uno,
                                                                   .current_ccdb = k_uno_ccdb,
                                                                   .previous_ccdb = std::nullopt,
                                                                   .artifact_entries = std::nullopt,
                                                                   .response_files = std::nullopt});
    // The expected digest is cut out of the output itself, so this compares everything except the
    // digest's value. It starts at offset 37 because the text before it, from the opening brace to
    // the digest's quote, is 37 characters long. The gate passes with three capabilities false,
    // since upload_ready does not require them, and the blockers stay empty too.
    EXPECT_EQ(passed,
              fmt::format(R"({{"schemaVersion":2,"baselineSha256":"{}","intent":"upload-ready",)"
                          R"("capabilities":{{"sketchCompile":true,"libraryGraphTransition":false,)"
                          R"("coreArchiveReuse":true,"directLink":true,"postLinkArtifacts":true,)"
                          R"("uploadReady":true,"responseFiles":false,"prebuildHooks":false}},)"
                          R"("observedResponseFiles":false,"observedPrebuildHooks":false,)"
                          R"("artifactRolesComplete":true,"capabilityGatePassed":true,)"
                          R"("requiredCapabilities":["sketch_compile","core_archive_reuse","direct_link",)"
                          R"("artifact_roles_complete","post_link_artifacts","upload_ready"],)"
                          R"("missingCapabilities":[],"blockers":{{}},"observationOnly":true}})",
                          passed.substr(37, 64)));
    EXPECT_EQ(result.blockers.at("library_graph_transition"),
              (std::vector<std::string>{"a verified archive recipe and Core archive are required",
                                        "a previous native CCDB is required"}));
    EXPECT_EQ(result.blockers.at("core_archive_reuse"),
              std::vector<std::string>{"complete artifact-role evidence is missing"});
    EXPECT_NE(result.baseline_sha256, passed.substr(37, 64)) << "absent entries hash apart from present ones";

    // The two rows are identical, yet they count as 2 and are not merged; even the compile intent,
    // which asks for less than an upload, is blocked.
    const std::string doubled = "[" + row("/b/sketch/Blink.ino.cpp", "/b/sketch/Blink.ino.cpp.o") + "," +
                                row("/b/sketch/Blink.ino.cpp", "/b/sketch/Blink.ino.cpp.o") + "]";
    const std::string blocked = candidate_for(doubled, RecipeCapabilityCandidateIntent::compile);
    EXPECT_NE(blocked.find(R"("capabilityGatePassed":false)"), std::string::npos) << blocked;
    EXPECT_NE(blocked.find(
                  R"("sketch_compile":["expected exactly one concrete sketch compile command, observed 2"])"),
              std::string::npos)
        << blocked;
    EXPECT_NE(blocked.find(R"("artifact_roles_complete":["artifact role adaptation is incomplete",)"
                           R"("CCDB must contain exactly one sketch command, observed 2"])"),
              std::string::npos)
        << blocked;
    // Two inputs differ between these runs: the compile database text, and the artifact entries,
    // which are left out because the manifest is incomplete.
    EXPECT_NE(blocked.substr(37, 64), passed.substr(37, 64));
}

TEST(CapabilityCheck, TheBaselineIgnoresEvidenceOrderButNotContents) {
    const auto baseline = [](std::vector<ResponseFileEvidence> files) {
        // The members are given by position: the two empty ones are the previous compile database
        // and the artifact entries.
        return check_recipe_capability({k_uno, k_uno_ccdb, std::nullopt, std::nullopt, std::move(files)})
            .baseline_sha256;
    };
    const auto a = evidence("/b/a.rsp", "-DA");
    const auto b = evidence("/b/b.rsp", "-DB");
    // No compile command in this fixture refers to either file, but the evidence is still hashed.
    // Swapping the files leaves the hash alone; changing -DB to -DC in one of them moves it.
    EXPECT_EQ(baseline({a, b}), baseline({b, a}));
    EXPECT_NE(baseline({a, b}), baseline({a, evidence("/b/b.rsp", "-DC")}));
    EXPECT_TRUE(hash::is_sha256_hex(baseline({a})));
}

TEST(RecipeObservation, ContractsAndBoundedEvidence) {
    using build_services::CompileProfileKind;
    // The intent follows from the profile kind and the flag together; a release profile gets none.
    EXPECT_EQ(check_recipe_capability_contract(CompileProfileKind::portable_fast, false),
              RecipeCapabilityCandidateIntent::native_recipe_cache);
    EXPECT_EQ(check_recipe_capability_contract(CompileProfileKind::shared_fast, true),
              RecipeCapabilityCandidateIntent::upload_ready);
    EXPECT_FALSE(check_recipe_capability_contract(CompileProfileKind::release, false));

    testing::TempDir temp;
    const fs::path builds = temp.path() / "ZARN_Builds";
    const fs::path build = builds / "b";
    testing::write_tree_file(build / "build.options.json", "");
    EXPECT_EQ(read_build_options_evidence(build, builds).error().message,
              "build.options.json evidence size is outside the bounded contract: 0 bytes");
    // One byte more than 1 MiB, which is 1,048,576 bytes. With the empty file above, this checks
    // both ends of the size limit, and the size is judged before the JSON, as blanks alone would
    // not parse.
    testing::write_tree_file(build / "build.options.json", std::string(1'048'577, ' '));
    EXPECT_EQ(read_build_options_evidence(build, builds).error().message,
              "build.options.json evidence size is outside the bounded contract: 1048577 bytes");
    const fs::path outside = temp.path() / "sketch";
    fs::create_directories(outside);
    // A folder outside the build cache is refused before anything of it is read.
    testing::write_tree_file(outside / "build.options.json", "{");
    // The file holds an unfinished object, so parsing it first would give the invalid JSON
    // message, as the same text does in the first case below.
    EXPECT_EQ(read_build_options_evidence(outside, builds).error().message,
              "qualification baseline escaped the Zarn build cache");
    struct Case {
        std::string options;
        std::string error;
    };
    // Every case rewrites the same file in a valid build folder, so just the contents decide the
    // outcome. The last one names an absolute sketch folder outside the cache and gets the same
    // message as a build folder outside it.
    const std::vector<Case> cases{
        {"{", "build.options.json evidence is invalid JSON"},
        {R"({"sketchLocation":"  "})", "build.options.json has no sketchLocation"},
        {R"({"sketchLocation":"sketch"})", "build.options.json sketchLocation is not absolute"},
        {fmt::format(R"({{"sketchLocation":"{}"}})", outside.string()),
         "qualification baseline escaped the Zarn build cache"},
    };
    for (const Case& c : cases) {
        testing::write_tree_file(build / "build.options.json", c.options);
        EXPECT_EQ(read_build_options_evidence(build, builds).error().message, c.error) << c.options;
    }
}

}  // namespace
}  // namespace zarn::engine::recipe_capability
