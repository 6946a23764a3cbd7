#include "engine/backends/v9/result_acceptance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "base/version/version.hpp"

namespace zarn::engine::backends::v9 {
namespace {

const V9RunIdentity k_run{"r1", "5e", fqbn::BoardTarget::decode("arduino:avr:uno").value()};
const std::string k_built =
    R"j({"requestId":"r1","sourceSha256":"5e","fqbn":"arduino:avr:uno","protocolVersion":1,"engineVersion":")j" +
    std::string(version::k_application_version) + R"j(","success":true)j";

// The built result with one edit (none when `from` is empty) and more members.
std::string with(std::string_view from, std::string_view to, std::string_view more = "") {
    return (from.empty() ? k_built : text::replace_all(k_built, from, to)) + std::string(more) + "}";
}

TEST(V9ResultAcceptance, AcceptsDeclinesOrFails) {
    const std::string failed = R"j("success":false)j";
    struct Row {
        std::string name;
        std::string result;
        std::string outcome;  // the decline line, the failure, or empty for accepted
    };
    const std::vector<Row> rows = {
        {"built", with("", ""), ""},
        {"other request", with(R"j("r1")j", R"j("r2")j"), "V9 response identity mismatch"},
        {"other target", with("arduino:avr:uno", "arduino:avr:nano"), "V9 response identity mismatch"},
        {"protocol as a float", with(R"j("protocolVersion":1)j", R"j("protocolVersion":1.0)j"),
         "V9 response version mismatch"},
        {"other engine", with(version::k_application_version, "0.0.1"), "V9 response version mismatch"},
        {"unavailable",
         with(R"j("success":true)j", failed,
              R"j(,"error":{"code":"ENGINE_UNAVAILABLE","fallbackSafe":true,"message":"down \"now\""})j"),
         "[V9] Safe fallback to v6: \"down \\\"now\\\"\"\n"},
        {"not qualified without message",
         with(R"j("success":true)j", failed, R"j(,"error":{"code":"NOT_QUALIFIED","fallbackSafe":true})j"),
         "[V9] Safe fallback to v6: null\n"},
        {"unsafe code",
         with(R"j("success":true)j", failed,
              R"j(,"error":{"code":"CRASH","fallbackSafe":true,"message":"m"})j"),
         "V9 build failed [CRASH]:\nm"},
        {"not fallback safe",
         with(R"j("success":true)j", failed,
              R"j(,"error":{"code":"NOT_QUALIFIED","fallbackSafe":1,"message":"m"})j"),
         "V9 build failed [NOT_QUALIFIED]:\nm"},
        {"plain error", with(R"j("success":true)j", failed, R"j(,"error":"out of memory")j"),
         "V9 build failed [BUILD_FAILED]:\nout of memory"},
        {"no details", with(R"j("success":true)j", failed),
         "V9 build failed [BUILD_FAILED]:\nV9 returned no error details"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = json::parse(row.result);
        ASSERT_TRUE(result) << result.error().message;
        auto accepted = accept_v9_result(*result, k_run, std::nullopt);
        const std::string outcome =
            !accepted ? accepted.error().message : (*accepted ? (*accepted)->log_line : std::string());
        EXPECT_EQ(outcome, row.outcome);
    }
}

TEST(V9ResultAcceptance, ProvesEveryProjectFileExactlyOnce) {
    const std::map<std::string, std::string> files = {{"a.h", "A"}, {"b.cpp", "B"}};
    const auto proof = [](std::string_view name, std::string_view content) {
        return "{\"name\":\"" + std::string(name) + "\",\"sha256\":\"" + hash::sha256_hex(content) + "\"}";
    };
    struct Row {
        std::string name;
        std::string more;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"proved", R"j(,"projectFiles":[)j" + proof("b.cpp", "B") + "," + proof("a.h", "A") + "]", ""},
        {"absent", "", "Missing project snapshot proof"},
        {"wrong digest", R"j(,"projectFiles":[)j" + proof("b.cpp", "B") + "," + proof("a.h", "a") + "]",
         "Project source identity mismatch"},
        {"one more",
         R"j(,"projectFiles":[)j" + proof("b.cpp", "B") + "," + proof("a.h", "A") + "," + proof("c", "C") +
             "]",
         "Project source identity mismatch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto accepted = accept_v9_result(*json::parse(with("", "", row.more)), k_run, files);
        EXPECT_EQ(accepted ? std::string() : accepted.error().message, row.error);
    }
    // Without project files any proof, or none, is accepted.
    EXPECT_TRUE(accept_v9_result(*json::parse(with("", "", R"j(,"projectFiles":5)j")), k_run, std::nullopt));
}

}  // namespace
}  // namespace zarn::engine::backends::v9
