// zarn-forge-qualify against a real `corvane --headless` started with the qualification token and the
// packaged AVR core: the run record it leaves is complete, its verdict is the no-regression rule applied
// to its own timings, and a later compile without the token reads the folder accordingly.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
namespace forge = app::forge;
using platform::process::EnvironmentEdit;

// 64 lower-case hex digits. The same text goes to corvane through its environment and to the
// qualifier as --token.
constexpr std::string_view k_token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// This and the next text are searched for in the build log as they stand, so a change to the
// product's wording has to be made here too.
constexpr std::string_view k_no_certificate =
    "[INFO] Zarn Forge native route: this exact host/Core/toolchain/FQBN has no passing A/B performance "
    "certificate; using unmodified Arduino CLI Release.";
// Ends at the semicolon, so the rest of the message may vary.
constexpr std::string_view k_certificate_matched =
    "[INFO] Zarn Forge NativeRelinkCompileOnly certificate matched this host/Core/toolchain/FQBN; ";

// A run that printed no address passes an empty line on; the caller checks the pointer before it
// uses the page.
std::unique_ptr<Page> page_of(const HeadlessRun& run) {
    return Page::of_listening_line(run.url_line().value_or(""));
}

std::string url_of(const HeadlessRun& run) {
    const std::string line = run.url_line().value_or("");
    return line.substr(line.find("http://"));
}

// A file that does not parse is recorded as a failure and gives an empty value, so the test goes
// on to its next check.
json::Value parse_file(const fs::path& path) {
    auto value = json::parse(read_file(path));
    EXPECT_TRUE(value) << path;
    return value ? *value : json::Value();
}

// Returns a reference into `value`, which therefore has to outlive it. For a missing member the
// failure is recorded and the reference leads to a static null, which stays valid after the
// return.
const json::Value& at(const json::Value& value, std::string_view name) {
    const json::Value* member = value.as_object().find(name);
    EXPECT_NE(member, nullptr) << name;
    static const json::Value k_null;
    return member != nullptr ? *member : k_null;
}

// JSON does not tell whole numbers from fractions by type, so a time such as 1500 may be read as
// an integer and 1500.5 as a double; both are accepted.
double wall_ms(const json::Value& run) {
    return at(run, "wallMs").kind() == json::Kind::f64 ? at(run, "wallMs").as_f64()
                                                       : static_cast<double>(at(run, "wallMs").as_u64());
}

// The no-regression rule on one stage's medians and 95th percentiles.
bool stage_passes(const std::vector<double>& zarn, const std::vector<double>& native) {
    // Neither list may be empty, as the results are dereferenced; the test asserts at least 5
    // trials before it comes here.
    const double zarn_median = *forge::compute_median(zarn);
    const double native_median = *forge::compute_median(native);
    // The median must gain at least 500 ms and also a quarter of the native time. Native 2000 and
    // zarn 1500 just pass; 1000 against 600 fails with a gain of 400, and 4000 against 3200 fails
    // because 3200 is above 3000. The 95th percentile may not be worse either, so a few slow runs
    // can spoil a good median.
    return native_median - zarn_median >= 500 && zarn_median <= native_median * 0.75 &&
           *forge::compute_p95_nearest_rank(zarn) <= *forge::compute_p95_nearest_rank(native);
}

// The build log of a compile the user starts, with no qualification.
std::string compile_log(Page& page, int id, const std::string& code) {
    json::Object args;
    args.set("code", code);
    args.set("fqbn", "arduino:avr:uno");
    // The id is padded to 12 digits, so 1 ends in 000000000001: the text keeps the form of a UUID
    // and differs for each id.
    args.set("runId", fmt::format("0f8fad5b-d9cb-469f-a165-{:012d}", id));
    // The page's log keeps growing over its compiles, so the length before the call marks where
    // this one's part begins.
    const std::size_t before = page.build_log().size();
    const json::Value answer = page.call(id, "compile_sketch", std::move(args));
    EXPECT_TRUE(at(answer, "ok").as_bool()) << json::write(answer);
    return page.build_log().substr(before);
}

// Qualifies once with the token, recomputes the verdict from the record, then compiles without the
// token on the same store. Whether the run qualifies depends on the speed of the machine, so both
// outcomes are accepted and the remaining checks follow the one that came.
TEST(ForgeQualifyTest, RunRecordIsCompleteItsVerdictFollowsItsMediansAndALaterCompileReadsIt) {
    const TempDir temp;
    const fs::path data = temp / "store";
    fs::create_directories(data);
    fs::copy(avr_fixture_root() / "packages", data / "packages", fs::copy_options::recursive);
    std::vector<EnvironmentEdit> environment = isolated_environment(temp / "home");
    // Both corvane runs get this data root, which is how the second finds what the first left.
    environment.push_back({"ZARN_V91_DATA_ROOT", data.string()});
    const fs::path corvane = program_path("corvane");

    std::string folder_text;
    bool qualified = false;
    {
        // The token goes into a copy, so that `environment` stays without it for the later run.
        std::vector<EnvironmentEdit> with_token = environment;
        with_token.push_back({"ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", std::string(k_token)});
        HeadlessRun run(corvane, with_token);
        ASSERT_TRUE(run.url_line()) << run.output();
        const FinishedRun qualify =
            run_to_end(program_path("zarn-forge-qualify"),
                       {"native-relink", "--corvane", corvane.string(), "--url", url_of(run), "--token",
                        std::string(k_token), "--fqbn", "arduino:avr:uno", "--trials", "5"},
                       {});
        // Stopped before the exit code is checked and before the second corvane starts on the same
        // data root.
        run.stop();
        ASSERT_EQ(qualify.exit_code, 0) << qualify.standard_error;
        const auto line = json::parse(qualify.standard_output);
        ASSERT_TRUE(line) << qualify.standard_output;
        // The qualifier prints one JSON value on standard output, and the verdict and folder are
        // taken from it for use after this block.
        qualified = at(*line, "qualified").as_bool();
        folder_text = at(*line, "folder").as_string();
    }
    const fs::path folder = folder_text;
    EXPECT_EQ(folder.parent_path(), data / "state" / "qualifications");
    // The certificate has to be there exactly when the run qualified, so a failed run may not
    // leave one behind.
    EXPECT_EQ(fs::exists(folder / "certificate.json"), qualified);

    // The record: every trial measured both lanes of every stage, in both capture orders, on the
    // compile-only route, and both lanes built the same HEX.
    json::Value evidence = parse_file(folder / "evidence.json");
    // Refers into `evidence`, which is changed further down, after the samples have been taken
    // from it.
    const json::Array& trials = at(evidence, "trials").as_array();
    ASSERT_GE(trials.size(), 5U);
    // A set, so repeated orders count once: both orders must occur and no third one may.
    std::set<std::string> orders;
    for (const json::Value& order : at(evidence, "captureOrder").as_array()) {
        orders.insert(order.as_string());
    }
    EXPECT_EQ(orders, (std::set<std::string>{"native-zarn", "zarn-native"}));
    EXPECT_EQ(at(evidence, "measurementStatus").as_string(), "passed")
        << json::write(at(evidence, "failures"));
    // Indexed like the probe stages. Position 0 stays empty, because the first stage is checked
    // for equal artifacts but is not timed.
    std::vector<std::vector<double>> zarn_samples(4);
    std::vector<std::vector<double>> native_samples(4);
    for (const json::Value& trial : trials) {
        for (std::size_t index = 0; index < forge::probe_stages().size(); ++index) {
            const std::string name(forge::probe_stages()[index].name);
            const json::Value& zarn = at(at(trial, "zarn"), name);
            const json::Value& native = at(at(trial, "native"), name);
            // Compares the first artifact of each lane, for the first stage too.
            EXPECT_EQ(at(at(zarn, "artifacts").as_array()[0], "sha256"),
                      at(at(native, "artifacts").as_array()[0], "sha256"))
                << name;
            if (index > 0) {
                EXPECT_EQ(at(zarn, "buildMode").as_string(), "native-relink-compile-only") << name;
                zarn_samples[index].push_back(wall_ms(zarn));
                native_samples[index].push_back(wall_ms(native));
            }
        }
    }
    // Stages 1 to 3 must all pass; one that fails turns the verdict, however fast the others are.
    bool policy_passes = true;
    for (std::size_t index = 1; index < 4; ++index) {
        policy_passes = policy_passes && stage_passes(zarn_samples[index], native_samples[index]);
    }
    EXPECT_EQ(qualified, policy_passes);
    const json::Value report = parse_file(folder / "report.json");
    EXPECT_EQ(at(report, "qualified").as_bool(), qualified);
    // The folder is named after the key, so the report can be matched to the place where it lies.
    EXPECT_EQ(at(report, "qualificationKey").as_string(), folder.filename().string());

    // Only the timings decide: with every native build 10 s slower the store accepts the same record,
    // for the very folder the run wrote.
    for (json::Value& trial : evidence.as_object().find("trials")->as_array()) {
        // References into `evidence` itself, so the changes below go into the record that is
        // judged afterwards.
        json::Object& native = trial.as_object().find("native")->as_object();
        for (const char* name : {"complex", "medium", "simple-return"}) {
            json::Value& stage = *native.find(name);
            // The time is kept as decimal text in nanoseconds. 2,500,000,000 becomes
            // 12,500,000,000, and wallMs below becomes 12500.
            const std::uint64_t slower =
                std::stoull(at(at(stage, "rawTiming"), "runnerWallNs").as_string()) + 10'000'000'000ULL;
            stage.as_object().find("rawTiming")->as_object().set("runnerWallNs", std::to_string(slower));
            stage.as_object().set("wallMs", static_cast<double>(slower) / 1'000'000.0);
            // Taken after both timing fields are set, since the digest has to match the stage as
            // it now stands.
            stage.as_object().set("evidenceSha256", forge::stage_run_evidence_sha256(stage));
        }
    }
    const auto slower_summary =
        forge::evaluate_native_ab_run(evidence, hash::sha256_hex(json::write(evidence)));
    // Having a result is what counts as accepted, and the pointer is used on the next line.
    ASSERT_TRUE(slower_summary);
    // The digest still equals the folder name although the timings have changed, so the timings
    // have no part in it.
    EXPECT_EQ(slower_summary->binding_digest, folder.filename().string());

    // A later compile without the token reads the folder.
    HeadlessRun later(corvane, environment);
    const std::unique_ptr<Page> page = page_of(later);
    ASSERT_TRUE(page) << later.output();
    const std::string simple(forge::probe_stages()[0].source);
    const std::string first = compile_log(*page, 1, simple);
    // The added line makes the source differ from the first compile, so this is a second build of
    // a changed sketch. The certificate is looked for in this log.
    const std::string changed = compile_log(*page, 2, simple + "int one_line_change = 1;\n");
    if (qualified) {
        EXPECT_NE(changed.find(k_certificate_matched), std::string::npos) << changed;
        EXPECT_NE(changed.find("[INFO] NativeRelink authorization: certified"), std::string::npos) << changed;
    } else {
        EXPECT_NE(first.find(k_no_certificate), std::string::npos) << first;
        EXPECT_EQ(changed.find(k_certificate_matched), std::string::npos) << changed;
        // A report rewritten to claim the qualification, with a certificate of the rewritten files, still
        // opens nothing: the record itself misses the rule.
        json::Value claimed = report;
        // Refers into `claimed`, a copy, so `report` keeps what the run wrote.
        json::Object& claim = claimed.as_object();
        claim.set("status", "qualified-native-relink");
        claim.set("recommendedRoute", "native-relink-compile-only");
        claim.set("qualified", true);
        for (json::Value& stage : claim.find("stages")->as_array()) {
            stage.as_object().set("qualified", true);
        }
        // Written to text once, so that the file and the digest in the certificate are taken of
        // the same bytes.
        const std::string claimed_text = json::write(claimed);
        write_file(folder / "report.json", claimed_text);
        json::Object certificate;
        certificate.set("schemaId", "zarn.forge.local-performance-certificate");
        certificate.set("schemaVersion", 4);
        certificate.set("candidateProfile", "native-relink-compile-only");
        // Read back from the folder, because the `evidence` in memory has the slower timings by
        // now and would give another digest.
        certificate.set("evidenceSha256", hash::sha256_hex(read_file(folder / "evidence.json")));
        certificate.set("reportSha256", hash::sha256_hex(claimed_text));
        write_file(folder / "certificate.json", json::write(json::Value(std::move(certificate))));
        // Another value makes the source differ from the compile before. The same corvane is still
        // running, so its answer comes after the folder was changed.
        const std::string forged = compile_log(*page, 3, simple + "int one_line_change = 2;\n");
        EXPECT_NE(forged.find(k_no_certificate), std::string::npos) << forged;
        EXPECT_EQ(forged.find(k_certificate_matched), std::string::npos) << forged;
    }
}

// Runs the policy cannot judge are refused before any corvane is asked: the address below names a
// closed port, so reaching it would fail differently.
TEST(ForgeQualifyTest, RunsThePolicyCannotJudgeAreRefusedBeforeAnyBuild) {
    // The arguments that vary between the runs, and a part of the message each must give.
    struct Case {
        std::string trials;
        std::string fqbn;
        std::string token;
        std::string says;
    };
    const std::string token(k_token);
    // 4 and 26 lie just outside the allowed 5 to 25. The token of 64 times 'A' has the right
    // length but upper-case letters. The other arguments of each case are the ones the first test
    // uses, so a single one is wrong at a time.
    const Case cases[] = {
        {"4", "arduino:avr:uno", token, "--trials must be 5 to 25"},
        {"26", "arduino:avr:uno", token, "--trials must be 5 to 25"},
        {"5", "arduino:avr:uno", std::string(64, 'A'), "--token must be"},
        {"5", "arduino:avr:uno:cpu=atmega328,a=b", token, "--fqbn must be a canonical FQBN"},
        {"5", "esp32:esp32:esp32", token, "is no AVR board that NativeRelink serves"},
    };
    for (const Case& c : cases) {
        // The path of corvane is handed over, but the test starts no corvane itself.
        const FinishedRun run =
            run_to_end(program_path("zarn-forge-qualify"),
                       {"native-relink", "--corvane", program_path("corvane").string(), "--url",
                        "http://127.0.0.1:1/#token=00000000000000000000000000000000", "--token", c.token,
                        "--fqbn", c.fqbn, "--trials", c.trials},
                       {});
        EXPECT_EQ(run.exit_code, 1) << c.fqbn << " " << c.trials;
        // The message tells the refusals apart, since they share the exit code 1.
        EXPECT_NE(run.standard_error.find(c.says), std::string::npos) << run.standard_error;
        // Standard output carries the JSON result of a finished run, so a refused one has to leave
        // it empty.
        EXPECT_EQ(run.standard_output, "");
    }
}

}  // namespace
}  // namespace zarn::testing
