/*
 * Checks the two decisions about V9 builds through tables of cases: which boards an allowed list
 * admits, and what a host configuration leads to. The first table decodes each FQBN and asks
 * is_v9_fqbn_allowed. The second starts every row from one configuration that passes, changes it,
 * and compares the decline line, the failure message or an empty text. The passing configuration
 * needs /bin/sh to exist as a regular file.
 */
#include "engine/backends/v9/host_config.hpp"

#include <gtest/gtest.h>

#include "base/version/version.hpp"

namespace zarn::engine::backends::v9 {
namespace {

// One allowed list, one FQBN as text and whether the two together let the engine build.
struct ScopeCase {
    std::vector<std::string> allowed;
    std::string fqbn;
    bool expected;
};

TEST(V9FqbnScope, AllowsOnlyWellFormedTargetsOfTheEnabledFamilies) {
    const std::vector<std::string> avr{"arduino:avr:*"};
    const std::vector<std::string> exact{"arduino:avr:uno"};
    // The samd row is refused although its list holds both a pattern and the exact FQBN, because
    // the family is judged before the list. The row of 4085 letters makes a text of 12 + 4085 =
    // 4097 characters; is_v9_fqbn_allowed looks at no length, so its refusal has to come from
    // decode.
    const ScopeCase cases[] = {
        {avr, "arduino:avr:uno", true},
        {avr, "arduino:avr:nano:cpu=atmega328old", true},
        {avr, "arduino:avr:nano:cpu=atmega328old,x=1", true},
        {avr, "arduino:avr:nano:cpu=", false},
        {avr, "arduino:avr:nano:cpu=a,cpu=b", false},
        {avr, "arduino:avr:uno:", false},
        {avr, "arduino:avr:", false},
        {avr, "arduino:avr:un o", false},
        {avr, "arduino:avr:uno:a=1:b=2", false},
        {avr, "arduino:avr", false},
        {avr, "arduino:avr:" + std::string(4085, 'u'), false},
        {avr, "esp32:esp32:esp32", false},
        {exact, "arduino:avr:uno", true},
        {exact, "arduino:avr:uno:opt=x", false},
        {exact, "arduino:avr:nano", false},
        {{"arduino:samd:*", "arduino:samd:mkr1000"}, "arduino:samd:mkr1000", false},
        {{"esp32:esp32:*"}, "esp32:esp32:esp32s3:PSRAM=opi", true},
    };
    for (const ScopeCase& row : cases) {
        SCOPED_TRACE(row.fqbn);
        // A text the board target refuses never reaches the engine's check.
        const auto board = fqbn::BoardTarget::decode(row.fqbn);
        // A failed decode counts as not allowed, and the short circuit keeps the board from being
        // read then. A false row therefore does not tell which of the two steps refused it.
        EXPECT_EQ(board && is_v9_fqbn_allowed(row.allowed, *board), row.expected);
    }
}

// Passes every check for an "arduino:avr:uno" board. A new check in check_v9_host_config needs a
// matching value here, or the rows that expect to go on will fail.
documents::native_graph_backend::Config enabled_config() {
    documents::native_graph_backend::Config config;
    config.enabled = true;
    config.engine_version = version::k_application_version;
    config.protocol_version = 1;
    config.node_path = "/bin/sh";  // existing regular files stand in for the engine's tools
    config.engine_path = "/bin/sh";
    config.ninja_path = "/bin/sh";
    config.allowed_fqbns = {"arduino:avr:*"};
    return config;
}

TEST(V9HostConfig, DeclinesFailsOrLetsTheEngineBuild) {
    struct Row {
        std::string name;
        documents::native_graph_backend::Config config;
        std::string outcome;  // the decline line, the failure, or empty to go on
    };
    // Edits a fresh copy for each row, so no change leaks from one row into the next.
    const auto with = [](auto edit) {
        documents::native_graph_backend::Config config = enabled_config();
        edit(config);
        return config;
    };
    using Config = documents::native_graph_backend::Config;
    // The first disabled row also has a wrong engine version, which proves that the decline comes
    // before the version check. The namespace of 65 characters is one over the limit of 64.
    const std::vector<Row> rows = {
        {"enabled", enabled_config(), ""},
        {"disabled", with([](Config& c) {
             c.enabled = false;
             c.engine_version = "0";
         }),
         "[V9] 当前使用兼容编译：启动时 V9 未启用；若刚安装 Core，请完全退出 Zarn 后重新打开，无需卸载。\n"},
        {"disabled with reason", with([](Config& c) {
             c.enabled = false;
             c.disabled_reason = "x";
         }),
         "[V9] 当前使用兼容编译：x。\n"},
        {"engine version", with([](Config& c) { c.engine_version = "1.0.77"; }),
         "V9 host configuration version mismatch"},
        {"protocol version", with([](Config& c) { c.protocol_version = 2; }),
         "V9 host configuration version mismatch"},
        {"other target", with([](Config& c) { c.allowed_fqbns = {"esp32:esp32:*"}; }),
         "[V9] 当前使用兼容编译：目标 arduino:avr:uno 不在启用的平台范围内。\n"},
        {"relative tool", with([](Config& c) { c.engine_path = "engine.js"; }),
         "Native graph tool path is missing: engine.js"},
        {"missing tool", with([](Config& c) { c.ninja_path = "/no/ninja"; }),
         "Native graph tool path is missing: /no/ninja"},
        {"folder as tool", with([](Config& c) { c.node_path = "/bin"; }),
         "Native graph tool path is missing: /bin"},
        {"namespace team-a", with([](Config& c) { c.workspace_namespace = "team-a"; }), ""},
        {"namespace A1", with([](Config& c) { c.workspace_namespace = "A1"; }), ""},
        {"namespace team_a", with([](Config& c) { c.workspace_namespace = "team_a"; }),
         "Invalid V9 workspace namespace"},
        {"namespace of 65", with([](Config& c) { c.workspace_namespace = std::string(65, 'n'); }),
         "Invalid V9 workspace namespace"},
        {"empty namespace", with([](Config& c) { c.workspace_namespace = ""; }),
         "Invalid V9 workspace namespace"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto checked = check_v9_host_config(row.config, fqbn::BoardTarget::decode("arduino:avr:uno").value());
        // Folds the three outcomes into one text: the error message, the decline line, or empty
        // when the engine may go on.
        const std::string outcome =
            !checked ? checked.error().message : (*checked ? (*checked)->log_line : std::string());
        EXPECT_EQ(outcome, row.outcome);
    }
}

}  // namespace
}  // namespace zarn::engine::backends::v9
