#include "app/block_packages/extensions.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/block_packages/extension_repair.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/quality/block_packages/block_library_fixture.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/llm_standin.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::block_packages {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::write_tree_file;

// Three extension uses and one mutator. "shape_ext" is there twice, once in an array and once as a
// single string with spaces around it, so a clean-up has to handle both forms and trim the name to
// find both.
constexpr std::string_view k_block_document =
    R"({"blocks":[{"type":"a","extensions":["colour_ext","shape_ext"],"mutator":"m"},{"type":"b","extension":" shape_ext "}]})";

// Gives the member as JSON text, so a string keeps its quotes and a null reads as null without
// them. The bare word for an absent member therefore cannot be mistaken for a string value.
std::string member_text(const json::Value& value, std::string_view key) {
    const json::Value* found = value.as_object().find(key);
    return found == nullptr ? "missing" : json::write(*found);
}

// One streamed answer of the stand-in: each piece of content as its own data event.
testing::StandInAnswer streamed(const std::vector<std::string>& contents) {
    // No closing [DONE] event is added here; a test that wants one appends it to the pieces.
    testing::StandInAnswer answer;
    for (const std::string& content : contents) {
        json::Object delta;
        delta.set("content", content);
        json::Object choice;
        choice.set("delta", std::move(delta));
        json::Object event;
        event.set("choices", json::Array{json::Value(std::move(choice))});
        // The empty line after the data line ends the event in the event-stream format.
        answer.pieces.push_back("data: " + json::write(json::Value(std::move(event))) + "\n\n");
    }
    return answer;
}

class Extensions : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    fs::path data() const { return temp / "data"; }
    // The repair test reaches this folder as "my-ext" and also as "my ext", because the id is
    // normalized before the folder is looked up.
    fs::path extension() const { return data() / "extensions/my-ext"; }

    dispatch::CommandOutcome call(std::string_view command, std::string_view arguments) {
        return call_body(extension_command_bodies(), command, arguments);
    }

    // The rest is pasted in before the closing brace, so it must be empty or start with a comma.
    // The path goes through the JSON writer, which escapes backslashes and quotes.
    std::string arguments_with_path(const fs::path& path,
                                    std::string_view rest = R"(,"fqbn":"arduino:avr:uno")") {
        return R"({"path":)" + json::write(json::Value(path.string())) + std::string(rest) + "}";
    }

    // Puts block.json back to its first state on each call. An empty generator writes no
    // generator.js, but one from an earlier call would stay.
    void write_extension(std::string_view generator) {
        write_tree_file(extension() / "block.json", k_block_document);
        if (!generator.empty()) {
            write_tree_file(extension() / "generator.js", generator);
        }
    }
};

TEST_F(Extensions, NoneIsOfferedAndLegacyRuntimesAreOnlyLogged) {
    // "old" has both block.json and toolbox.json and is expected in the log; "half" lacks
    // toolbox.json and must stay unmentioned.
    write_tree_file(data() / "extensions/old/block.json", "{}");
    write_tree_file(data() / "extensions/old/toolbox.json", "{}");
    write_tree_file(data() / "extensions/half/block.json", "{}");
    // Empties the capture, so that only what the command itself logs is compared below.
    testing::LogCapture::installed().take();
    EXPECT_EQ(json::write(*call("get_available_extensions", R"({"fqbn":"arduino:avr:uno"})")), "[]");
    std::vector<std::string> lines;
    for (const auto& record : testing::LogCapture::installed().take()) {
        lines.push_back(testing::level_target_and_message(record));
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[WARN] corvane_lib::extensions: Skipped legacy extension runtime (no isolated JavaScript "
                  "worker): " +
                  (data() / "extensions/old").string()}));
    // Without a data root the command still answers with an empty list, and it creates the folder
    // again.
    fs::remove_all(data());
    EXPECT_EQ(json::write(*call("get_available_extensions", "{}")), "[]");
    EXPECT_TRUE(fs::is_directory(data() / "extensions"));
}

TEST_F(Extensions, ImportInstallsAStandardPackageAndUninstallRemovesEveryCopy) {
    quality::testing::write_block_library(temp / "pkg");
    write_tree_file(temp / "legacy/library.json", R"({"id":"x","version":"1.0.0"})");
    // One row for each reason to refuse: no board given, a folder without zarn-blocks.json, a
    // library.json picked on its own without its neighbour, and a file name in capitals that is
    // none of the accepted kinds.
    const std::pair<std::string, std::string> refusals[] = {
        {arguments_with_path(temp / "pkg", ""),
         "Standard extension import requires a selected package:architecture:board FQBN scope."},
        {arguments_with_path(temp / "legacy"),
         "Legacy extension layouts are no longer imported directly. Provide a standard package containing "
         "library.json and zarn-blocks.json."},
        {arguments_with_path(temp / "legacy/library.json"),
         "Standard extension import requires zarn-blocks.json next to library.json."},
        {arguments_with_path(temp / "pkg/LIBRARY.JSON"),
         "Extension import accepts only a standard library.json + zarn-blocks.json directory or a ZIP "
         "package."},
    };
    for (const auto& [arguments, message] : refusals) {
        EXPECT_EQ(call("import_extension", arguments).error().as_string(), message) << arguments;
    }
    // A refusal comes before anything is written, so not even the libraries folder may exist.
    EXPECT_FALSE(fs::exists(data() / "libraries"));

    // The answer is the package id. The board "arduino:avr:uno" becomes the scope folder
    // "arduino_avr_uno" that the package is installed in.
    EXPECT_EQ(call("import_extension", arguments_with_path(temp / "pkg"))->as_string(), "acme.leds");
    EXPECT_TRUE(fs::exists(data() / "libraries/arduino_avr_uno/acme.leds/.zarn-quality-report.json"));
    // Two more copies under the same id, one among the extensions and one directly in the
    // libraries folder, so the uninstall has three places to clear.
    write_tree_file(data() / "extensions/acme.leds/block.json", "{}");
    write_tree_file(data() / "libraries/acme.leds/library.json", "{}");
    // Joined to a path, these ids would mean the parent, the folder itself or a drive. The command
    // reports success, yet the extensions folder has to be there afterwards.
    for (std::string_view id : {"..", ".", "C:"}) {
        EXPECT_TRUE(call("uninstall_extension", R"({"extId":")" + std::string(id) + R"("})")) << id;
    }
    EXPECT_TRUE(fs::exists(data() / "extensions"));
    EXPECT_TRUE(call("uninstall_extension", R"({"extId":"acme.leds"})"));
    EXPECT_FALSE(fs::exists(data() / "extensions/acme.leds"));
    EXPECT_FALSE(fs::exists(data() / "libraries/acme.leds"));
    EXPECT_FALSE(fs::exists(data() / "libraries/arduino_avr_uno/acme.leds"));
}

TEST_F(Extensions, ABatchImportsEveryPackageOneLevelDownAndReportsEachOutcome) {
    quality::testing::write_block_library(temp / "batch/b-leds");
    // Having both file names is enough to count as a package, so this one is tried and fails on
    // its empty contents. The folder "legacy" lacks them, and inner.zip lies two levels down, so
    // neither is counted and the total is 2.
    write_tree_file(temp / "batch/A-broken/library.json", "{}");
    write_tree_file(temp / "batch/A-broken/zarn-blocks.json", "{}");
    write_tree_file(temp / "batch/legacy/block.json", "{}");
    write_tree_file(temp / "batch/deeper/inner.zip", "");
    const auto batch = call("import_extensions_batch", arguments_with_path(temp / "batch"));
    ASSERT_TRUE(batch) << batch.error().as_string();
    const json::Object& result = batch->as_object();
    EXPECT_EQ(member_text(*batch, "total"), "2");
    EXPECT_EQ(member_text(*batch, "success"), "1");
    const json::Array& items = result.find("items")->as_array();
    ASSERT_EQ(items.size(), 2u);
    // The items are expected in name order, and the failed import of the first does not keep the
    // second from being installed.
    EXPECT_EQ(member_text(items[0], "source_path"),
              json::write(json::Value((temp / "batch/A-broken").string())));
    EXPECT_EQ(member_text(items[0], "status"), R"("failed")");
    EXPECT_EQ(member_text(items[1], "extension_id"), R"("acme.leds")");
    // A folder without packages and a path that is a file are errors of the whole command, not
    // empty batches.
    EXPECT_EQ(call("import_extensions_batch", arguments_with_path(temp / "batch/legacy")).error().as_string(),
              "No standard block packages found under " + (temp / "batch/legacy").string() +
                  ". Expected subfolders with library.json + zarn-blocks.json, or .zip files.");
    EXPECT_EQ(call("import_extensions_batch", arguments_with_path(temp / "batch/legacy/block.json"))
                  .error()
                  .as_string(),
              "Path is not a folder: " + (temp / "batch/legacy/block.json").string());
}

TEST_F(Extensions, HookCleanupDropsOnlyWhatTheGeneratorDoesNotRegister) {
    write_extension(
        R"(Blockly.Extensions.register('colour_ext', f); Blockly.Extensions.registerMixin("shape_ext", m);)");
    const records::HookCleanupReport report = repair_extension_offline(extension());
    // Two uses are removed, one from the array and one from the single-string member, while the
    // unresolved list below names "shape_ext" only once.
    EXPECT_EQ(report.removed_extensions, 2u);
    EXPECT_EQ(report.removed_mutators, 1u);
    EXPECT_EQ(report.unresolved_extensions, (std::vector<std::string>{"shape_ext"}));
    EXPECT_EQ(report.unresolved_mutators, (std::vector<std::string>{"m"}));
    // Members left without a hook disappear: block "a" loses its mutator and block "b" its
    // extension. Members are written in sorted order, so "extensions" now stands before "type".
    EXPECT_EQ(read_file(extension() / "block.json"),
              "{\n  \"blocks\": [\n    {\n      \"extensions\": [\n        \"colour_ext\"\n      ],\n      "
              "\"type\": "
              "\"a\"\n    },\n    {\n      \"type\": \"b\"\n    }\n  ]\n}\n");
    // Nothing left to remove: the file is not written again.
    EXPECT_EQ(repair_extension_offline(extension()), records::HookCleanupReport{});
}

TEST_F(Extensions, RepairOfflineChangesNothingAndOnlineAppliesTheStreamedPlan) {
    // With no generator.js there is nothing to compare the hooks with, so the offline repair below
    // must leave block.json byte for byte as it was.
    write_extension("");
    EXPECT_EQ(call("repair_extension_import", R"({"extId":"my ext","mode":"bogus"})").error().as_string(),
              "Invalid mode. Use offline / online / hybrid.");
    // The slash is replaced in the normalized id, so "../x" names a folder "..-x" inside the
    // extensions folder rather than one outside it.
    EXPECT_EQ(call("repair_extension_import", R"({"extId":"../x","mode":"offline"})").error().as_string(),
              "Extension folder not found for ../x (normalized: ..-x)");
    // The mode is accepted with spaces around it and in mixed case.
    const auto offline = call("repair_extension_import", R"({"extId":"my ext","mode":" Offline "})");
    ASSERT_TRUE(offline);
    EXPECT_EQ(read_file(extension() / "block.json"), k_block_document);
    EXPECT_EQ(
        json::write(*offline->as_object().find("ai")),
        R"({"attempted":false,"applied":false,"provider":null,"model":null,"diagnosis":null,"error":null,)"
        R"("generatorReplacementsApplied":0,"dropExtensionsApplied":0,"dropMutatorsApplied":0,"notes":[]})");

    // Without a key nothing is sent; the hook clean-up has run.
    testing::LlmStandIn service;
    const std::string base = R"(,"baseUrl":")" + service.base_url() + R"(/v1")";
    const auto keyless = call("repair_extension_import", R"({"extId":"my-ext","mode":"online")" + base + "}");
    ASSERT_TRUE(keyless);
    EXPECT_EQ(member_text(*keyless->as_object().find("ai"), "error"),
              R"("No API key configured for online repair (supports GLM/DeepSeek/MiniMax env or UI key).")");
    EXPECT_TRUE(service.requests().empty());

    write_extension("var x = OLD_CALL(1);");
    // Prose stands before the object, so the plan has to be found inside the answer text.
    const std::string plan =
        R"(Here is the plan: {"diagnosis":"hooks","generatorReplacements":[{"from":"OLD_CALL","to":"newCall"}]})";
    // Cuts of 20 bytes split the JSON in arbitrary places; it can only be parsed once the pieces
    // are joined again.
    std::vector<std::string> contents;
    for (std::size_t at = 0; at < plan.size(); at += 20) {
        contents.push_back(plan.substr(at, 20));
    }
    testing::StandInAnswer answer = streamed(contents);
    answer.pieces.push_back("data: [DONE]\n\n");
    service.script("/v1/chat/completions", answer);
    std::vector<std::string> chunks;
    context.emit_event = [&chunks](std::string_view event, json::Value payload) {
        EXPECT_EQ(event, "ai-repair-chunk");
        EXPECT_EQ(payload.as_object().find("ext_id")->as_string(), "my-ext");
        chunks.push_back(payload.as_object().find("chunk")->as_string());
    };
    // No mode is given, and the repair still goes online. The key has spaces around it, while the
    // header checked below carries it trimmed.
    const auto online = call("repair_extension_import",
                             R"({"extId":"my-ext","apiKey":" secret ","provider":"DeepSeek")" + base + "}");
    ASSERT_TRUE(online) << online.error().as_string();
    const json::Value& ai = *online->as_object().find("ai");
    EXPECT_EQ(member_text(ai, "error"), "null");
    EXPECT_EQ(member_text(ai, "diagnosis"), R"("hooks")");
    EXPECT_EQ(member_text(ai, "generatorReplacementsApplied"), "1");
    EXPECT_EQ(read_file(extension() / "generator.js"), "var x = newCall(1);");
    // Each streamed piece reaches the listener as it came, neither merged nor split.
    EXPECT_EQ(chunks, contents);
    // Exactly one request, which also shows that the call without a key sent none.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_NE(service.requests().front().head.find("Authorization: Bearer secret\r\n"), std::string::npos);
    EXPECT_NE(service.requests().front().body.find(R"("model":"deepseek-chat")"), std::string::npos);
}

TEST_F(Extensions, AnswersThatAreNoPlanChangeNothing) {
    write_extension("var x = OLD_CALL(1);");
    testing::LlmStandIn service;
    const std::string arguments =
        R"({"extId":"my-ext","apiKey":"k","baseUrl":")" + service.base_url() + R"(/v1"})";
    // The error is the start of the JSON text, so it begins with a quote and may stop before the
    // part of the message that varies.
    struct Case {
        std::string name;
        std::vector<std::string> contents;
        std::string error;
    };
    const Case cases[] = {
        {"prose", {"I would rather not."}, R"("AI output is not JSON; skipped AI apply")"},
        {"3000 events", std::vector<std::string>(3000, "x"),
         R"("AI repair response was stopped by Zarn's memory safety gate: )"},
    };
    // The stand-in gives each scripted answer once, in order.
    for (const Case& row : cases) {
        service.script("/v1/chat/completions", streamed(row.contents));
    }
    for (const Case& row : cases) {
        const auto repaired = call("repair_extension_import", arguments);
        ASSERT_TRUE(repaired) << row.name;
        // A search that may only match at position 0 is a test for a prefix.
        EXPECT_EQ(member_text(*repaired->as_object().find("ai"), "error").rfind(row.error, 0), 0u)
            << row.name << ": " << member_text(*repaired->as_object().find("ai"), "error");
        EXPECT_EQ(read_file(extension() / "generator.js"), "var x = OLD_CALL(1);") << row.name;
    }
}

}  // namespace
}  // namespace zarn::app::block_packages
