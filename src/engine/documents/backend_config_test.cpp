/*
 * Holds a table of JSON texts for the two back end configurations, each with the exact text
 * expected from reading it: the whole document written back on success, or the error message with
 * its line and column. Each case names its document type in its first string, qualified by
 * namespace because both records are called Config. The constants and `v9` supply the long texts
 * that several cases share, so changing one of them can shift the expected columns in many cases.
 * A single test hands the table to the shared checker together with the catalog's entries.
 */
#include "engine/documents/backend_config.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// The keys as the unknown-field error lists them: in the order of the record's table, with an
// alias right after its member's main name. A member or alias added to the table has to be added
// here at the same place.
const std::string k_linux_keys =
    "`dockerPath`, `launcherPath`, `context`, `container`, `workerId`, `workerRoot`, `allowedFqbns`, "
    "`transport`, `allowColdStart`, `directMappedExchange`";

// What three different inputs must all become: the object with main names, the one with aliases
// and the array of five elements. Aliases are written back under the main names, and absent
// members appear with their defaults.
const std::string k_linux_defaults =
    R"j({"dockerPath":"/usr/bin/docker","context":"","container":"w","workerRoot":"/r","allowedFqbns":[],"transport":"docker","allowColdStart":false,"directMappedExchange":false})j";

// The members a document of this kind cannot do without, left without braces so that `v9` can add
// more. Its length of 132 characters is part of the expected error columns.
const std::string k_v9_required =
    R"j("enabled":true,"engineVersion":"9.1","protocolVersion":2,"nodePath":"/n","enginePath":"/e","ninjaPath":"/j","allowedFqbns":["a:b:c"])j";

// The required members written back with the others filled in: null for the two optional texts, 0
// for the port and an empty token. Cases that set more members replace a part of this text through
// `edited`.
const std::string k_v9_defaults =
    R"j({"enabled":true,"disabledReason":null,"engineVersion":"9.1","protocolVersion":2,"nodePath":"/n","enginePath":"/e","ninjaPath":"/j","allowedFqbns":["a:b:c"],"workspaceNamespace":null,"port":0,"token":""})j";

// `more` is either empty or starts with a comma. It begins at column 134, after the brace and the
// 132 required characters, so the 12 characters of ,"port":null end at column 145, where that case
// expects its error.
std::string v9(const std::string& more) {
    return "{" + k_v9_required + more + "}";
}

// Reading stops at the first problem, so a document with an unknown key reports that key although
// required members are missing too. Of several missing members, the first in the table's order is
// named: without `dockerPath` and `allowedFqbns` the error is about `dockerPath`. The array ["d"]
// fails with length 2 because the absent second element, the context, takes its default, while the
// third, the container, has none.
std::vector<DocumentCase> backend_config_cases() {
    return {
        {"linux_backend::Config",
         R"j({"dockerPath":"/usr/bin/docker","container":"w","workerRoot":"/r","allowedFqbns":[]})j",
         k_linux_defaults},
        {"linux_backend::Config",
         R"j({"launcherPath":"/usr/bin/docker","workerId":"w","workerRoot":"/r","allowedFqbns":[]})j",
         k_linux_defaults},
        {"linux_backend::Config", R"j(["/usr/bin/docker","","w","/r",[]])j", k_linux_defaults},
        {"linux_backend::Config", R"j(["wsl.exe","c","Debian","/r",["a:b:c"],{"wsl":null},true,true])j",
         R"j({"dockerPath":"wsl.exe","context":"c","container":"Debian","workerRoot":"/r","allowedFqbns":["a:b:c"],"transport":"wsl","allowColdStart":true,"directMappedExchange":true})j"},
        {"linux_backend::Config",
         R"j({"dockerPath":"d","container":"w","workerRoot":"/r","allowedFqbns":[],"transport":"wsl"})j",
         R"j({"dockerPath":"d","context":"","container":"w","workerRoot":"/r","allowedFqbns":[],"transport":"wsl","allowColdStart":false,"directMappedExchange":false})j"},
        {"linux_backend::Config", R"j({"dockerPath":"d","launcherPath":"d"})j",
         R"j(duplicate field `dockerPath` at line 1 column 32)j"},
        {"linux_backend::Config", R"j({"workerId":"w","container":"w"})j",
         R"j(duplicate field `container` at line 1 column 27)j"},
        {"linux_backend::Config", R"j({"dockerPath":"d","image":"x"})j",
         "unknown field `image`, expected one of " + k_linux_keys + " at line 1 column 25"},
        {"linux_backend::Config", R"j({"DockerPath":"d"})j",
         "unknown field `DockerPath`, expected one of " + k_linux_keys + " at line 1 column 13"},
        {"linux_backend::Config", R"j({"transport":"WSL"})j",
         R"j(unknown variant `WSL`, expected one of `docker`, `wsl`, `sandbox` at line 1 column 18)j"},
        {"linux_backend::Config",
         R"j({"dockerPath":"/usr/bin/bwrap","context":"/srv/lab","container":"w","workerRoot":"/lab","allowedFqbns":[],"transport":"sandbox"})j",
         R"j({"dockerPath":"/usr/bin/bwrap","context":"/srv/lab","container":"w","workerRoot":"/lab","allowedFqbns":[],"transport":"sandbox","allowColdStart":false,"directMappedExchange":false})j"},
        {"linux_backend::Config", R"j({"transport":{"wsl":1}})j",
         R"j(invalid type: integer `1`, expected unit at line 1 column 21)j"},
        {"linux_backend::Config", R"j({"transport":5})j", R"j(expected value at line 1 column 14)j"},
        {"linux_backend::Config", R"j({"context":null})j",
         R"j(invalid type: null, expected a string at line 1 column 15)j"},
        {"linux_backend::Config", R"j({"allowColdStart":"true"})j",
         R"j(invalid type: string "true", expected a boolean at line 1 column 24)j"},
        {"linux_backend::Config", R"j({"dockerPath":"d","workerRoot":"/r","allowedFqbns":[]})j",
         R"j(missing field `container` at line 1 column 54)j"},
        {"linux_backend::Config", R"j({"container":"w","workerRoot":"/r"})j",
         R"j(missing field `dockerPath` at line 1 column 35)j"},
        {"linux_backend::Config", R"j(["d"])j",
         R"j(invalid length 2, expected struct Config with 8 elements at line 1 column 5)j"},
        {"linux_backend::Config", R"j(["d","","w","/r",[],"docker",false,false,0])j",
         R"j(trailing characters at line 1 column 42)j"},
        {"linux_backend::Config", R"j(["d","","w","/r",[]] x)j",
         R"j(trailing characters at line 1 column 22)j"},

        {"native_graph_backend::Config", v9(""), k_v9_defaults},
        {"native_graph_backend::Config",
         v9(R"j(,"disabledReason":null,"workspaceNamespace":"ws","port":65535,"token":"t")j"),
         edited(k_v9_defaults, R"j("workspaceNamespace":null,"port":0,"token":"")j",
                R"j("workspaceNamespace":"ws","port":65535,"token":"t")j")},
        {"native_graph_backend::Config", v9(R"j(,"z":{"a":[1]},"Enabled":[],"b":null)j"),
         edited(k_v9_defaults, R"j("token":"")j", R"j("token":"","Enabled":[],"b":null,"z":{"a":[1]})j")},
        {"native_graph_backend::Config", v9(R"j(,"z":{"a":[1]},"Enabled":[],"z":2)j"),
         R"j(duplicate field `z` at line 1 column 167)j"},
        {"native_graph_backend::Config", v9(R"j(,"\u0070ort":8080)j"),
         edited(k_v9_defaults, R"j("port":0)j", R"j("port":8080)j")},
        {"native_graph_backend::Config", v9(R"j(,"port":null)j"),
         R"j(invalid type: null, expected u16 at line 1 column 145)j"},
        {"native_graph_backend::Config", v9(R"j(,"token":null)j"),
         R"j(invalid type: null, expected a string at line 1 column 146)j"},
        {"native_graph_backend::Config", v9(R"j(,"port":65536)j"),
         R"j(invalid value: integer `65536`, expected u16 at line 1 column 146)j"},
        {"native_graph_backend::Config", v9(R"j(,"port":-1)j"),
         R"j(invalid value: integer `-1`, expected u16 at line 1 column 143)j"},
        {"native_graph_backend::Config", v9(R"j(,"port":8080.0)j"),
         R"j(invalid type: floating point `8080.0`, expected u16 at line 1 column 147)j"},
        {"native_graph_backend::Config", v9(R"j(,"port":"8080")j"),
         R"j(invalid type: string "8080", expected u16 at line 1 column 147)j"},
        {"native_graph_backend::Config",
         edited(v9(""), R"j("protocolVersion":2)j", R"j("protocolVersion":-1)j"),
         R"j(invalid value: integer `-1`, expected u64 at line 1 column 58)j"},
        {"native_graph_backend::Config",
         edited(v9(""), R"j("protocolVersion":2)j", R"j("protocolVersion":1.0)j"),
         R"j(invalid type: floating point `1.0`, expected u64 at line 1 column 59)j"},
        {"native_graph_backend::Config", v9(R"j(,"enabled":true)j"),
         R"j(duplicate field `enabled` at line 1 column 143)j"},
        {"native_graph_backend::Config", edited(v9(""), R"j("enabled")j", R"j("Enabled")j"),
         R"j(missing field `enabled` at line 1 column 134)j"},
        {"native_graph_backend::Config", v9(R"j(,"x":[1,})j"), R"j(expected value at line 1 column 142)j"},
        {"native_graph_backend::Config", "[true,null,\"9\",2,\"n\",\"e\",\"j\",[]]",
         R"j(invalid type: sequence, expected struct Config at line 1 column 0)j"},
        {"native_graph_backend::Config", R"j({"enabled":null})j",
         R"j(invalid type: null, expected a boolean at line 1 column 15)j"},
    };
}

// The whole table is one test, so the test report counts it as a single pass or failure.
TEST(BackendConfig, TableOfDocuments) {
    std::vector<DocumentCase> cases = backend_config_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
