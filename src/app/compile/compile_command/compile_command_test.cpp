/*
 * Tests the two places where a compile call can be refused early: the decision on the Forge
 * qualification arguments, called directly, and the argument checks of the "compile_sketch" body,
 * reached through the real command table. The first table folds each decision into one string, so
 * refusals and accepted cases share a single comparison. The second runs on a fixture whose
 * toolchain callback records a test failure, so its rows also prove that the refusal came before
 * the toolchain root was prepared. Some rows carry two faults at once and so fix the order of the
 * checks.
 */
#include "app/compile/compile_command/compile_command.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"

namespace zarn::app::compile {
namespace {

using engine::build_services::CompileProfileKind;

// Stands both for the token the process holds and for the one a matching request sends. The rows
// with 64 'b' or 64 'A' have the same length, so their refusal rests on the characters, and the
// 'A' row shows that case counts.
const std::string k_token(64, 'a');

TEST(ForgeQualificationRequest, DecidesOrRefusesEachCombination) {
    struct Row {
        bool qualification;
        std::optional<std::string> token, operation, profile;
        std::string expected;  // the refusal, or "none", "open" or "<operation>/<profile number>"
    };
    // The last four rows also pin the numeric values of the profile enum: quick-fast is 0,
    // shared-fast is 1 and portable-fast is 2. Reordering its enumerators would fail here.
    const std::vector<Row> rows = {
        {false, std::nullopt, std::nullopt, std::nullopt, "none"},
        {false, k_token, std::nullopt, std::nullopt, "none"},
        {false, std::nullopt, "compile", std::nullopt,
         "Zarn Forge qualification profile/operation requires qualification=true."},
        {false, std::nullopt, std::nullopt, "quick-fast",
         "Zarn Forge qualification profile/operation requires qualification=true."},
        {true, std::nullopt, std::nullopt, std::nullopt,
         "Zarn Forge NativeRelink qualification is unavailable for this process/request."},
        {true, std::string(64, 'b'), std::nullopt, std::nullopt,
         "Zarn Forge NativeRelink qualification is unavailable for this process/request."},
        {true, std::string(64, 'A'), std::nullopt, std::nullopt,
         "Zarn Forge NativeRelink qualification is unavailable for this process/request."},
        {true, k_token, std::nullopt, std::nullopt, "open"},
        {true, k_token, "compile", std::nullopt,
         "Zarn Forge qualification profile and operation must be provided together."},
        {true, k_token, "link", "quick-fast",
         "Zarn Forge qualification operation must be compile or upload-ready."},
        {true, k_token, "compile", "release",
         "Zarn Forge qualification profile must be portable-fast, quick-fast, or shared-fast."},
        {true, k_token, "compile", "shared-fast",
         "Zarn Forge supports portable-fast only for compile; quick-fast for compile or upload-ready; "
         "shared-fast "
         "is upload-ready evidence."},
        {true, k_token, "upload-ready", "portable-fast",
         "Zarn Forge supports portable-fast only for compile; quick-fast for compile or upload-ready; "
         "shared-fast "
         "is upload-ready evidence."},
        {true, k_token, "compile", "quick-fast", "compile/0"},
        {true, k_token, "compile", "portable-fast", "compile/2"},
        {true, k_token, "upload-ready", "quick-fast", "upload-ready/0"},
        {true, k_token, "upload-ready", "shared-fast", "upload-ready/1"},
    };
    for (const Row& row : rows) {
        // Several rows share one expected text, so the trace names the outcome wanted and not a
        // unique row.
        SCOPED_TRACE(row.expected);
        const auto decision = validate_forge_qualification_request(row.qualification, row.token,
                                                                   row.operation, row.profile, k_token);
        std::string seen;
        // The error has to be tested first, because reading through an expected that holds an
        // error is undefined. An accepted qualification without a probe is "open"; with one,
        // compile and portable-fast give "compile/2".
        if (!decision) {
            seen = decision.error().message;
        } else if (!decision->qualification) {
            seen = "none";
        } else if (!decision->probe) {
            seen = "open";
        } else {
            seen = std::string(forge_qualification_operation_text(decision->probe->operation)) + "/" +
                   std::to_string(static_cast<int>(decision->probe->profile));
        }
        EXPECT_EQ(seen, row.expected);
    }
}

TEST(ForgeQualificationRequest, RefusesEveryTokenWhenTheProcessHasNone) {
    // The last argument is the process's token. With none there, even the token that the table
    // above accepts is refused.
    EXPECT_FALSE(
        validate_forge_qualification_request(true, k_token, std::nullopt, std::nullopt, std::nullopt));
}

// The checks that end a call before any build starts.
class CompileSketchRejections : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // Starts from a valid sketch and board, so a row states only the arguments it is about.
    dispatch::CommandOutcome call(const json::Object& values) {
        dispatch::Arguments arguments;
        arguments.set("code", json::Value{"void setup() {}\nvoid loop() {}\n"});
        arguments.set("fqbn", json::Value{"arduino:avr:uno"});
        for (const auto& [key, value] : values) {
            arguments.set(key, value);
        }
        // The table of bodies is a temporary that lives until the end of this full expression, so
        // the body runs while its table still exists.
        return compile_command_bodies(services, sources)
            .at("compile_sketch")(dispatch::BodyInput{context, "main", arguments});
    }

    // ADD_FAILURE does not stop the test; the callback then returns an error, so the call still
    // ends without a toolchain root and the row's own comparison is reported too.
    CompileServices services{[]() -> Result<engine::sysroot::Sysroot> {
        ADD_FAILURE() << "a rejected call prepared the toolchain root";
        return fail("unreachable");
    }};
    projects::ProjectSourceLock sources;
};

TEST_F(CompileSketchRejections, AnswerWithTheFirstFailingChecksText) {
    struct Row {
        std::vector<std::pair<std::string, json::Value>> arguments;
        std::string error;
    };
    const std::string runid_required(k_runid_required);
    // The row with both a profile and an empty projectId shows that the qualification check comes
    // before the identity check.
    const std::vector<Row> rows = {
        {{{"projectId", json::Value{std::string(4097, 'p')}}}, "Invalid build project identity"},
        {{{"projectId", json::Value{""}}}, "Invalid build project identity"},
        // A projectId of the largest length passes and the foreground compile then wants its run id.
        {{{"projectId", json::Value{std::string(4096, 'p')}}}, runid_required},
        {{{"qualificationProfile", json::Value{"quick-fast"}}, {"projectId", json::Value{""}}},
         "Zarn Forge qualification profile/operation requires qualification=true."},
        {{{"runId", json::Value{"not-a-uuid"}}}, "Build runId must be a UUID"},
        // The board is decoded as the command reads it, but a malformed one is reported where the
        // compile reaches its board, after the checks before it.
        {{{"runId", json::Value{"not-a-uuid"}}, {"fqbn", json::Value{"arduino:avr"}}},
         "Build runId must be a UUID"},
        // A project document path that is not a folder project's document.
        {{{"projectPath", json::Value{(temp.path() / "blink" / "blink.zarn").string()}}}, "工程入口不存在"},
    };
    // Makes blink.zarn itself a directory, so the path exists but is no document file.
    std::filesystem::create_directories(temp.path() / "blink" / "blink.zarn");
    for (const Row& row : rows) {
        json::Object values;
        for (const auto& [key, value] : row.arguments) {
            values.set(key, value);
        }
        SCOPED_TRACE(row.error);
        const dispatch::CommandOutcome outcome = call(values);
        // Stops at the first call that is accepted, since error() must not be read on a successful
        // outcome.
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().as_string(), row.error);
    }
}

}  // namespace
}  // namespace zarn::app::compile
