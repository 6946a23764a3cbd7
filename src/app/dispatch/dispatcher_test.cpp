/*
 * Exercises the dispatcher from the page's side: a named call with JSON arguments goes in, and the
 * test compares the answer or the exact rejection text that comes back. Most cases run through the
 * fixture's `call`, which dispatches and then blocks on a future until the reply fires, so
 * event-loop and pool commands are tested alike. Many rows expect "is not available yet", which
 * `run_body` produces only after decoding and the scope check have passed, so that text stands for
 * accepted arguments. Other tests walk the command table itself, so a new command is covered or
 * forces an update here. Tests of pools and repeated answers build a second dispatcher with their
 * own bodies, and those bodies must outlive it.
 */
#include "app/dispatch/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/ipc_records.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::dispatch {
namespace {

// Takes the parsed value without looking at an error, so the texts handed to it must be
// well-formed JSON. Rows about malformed calls are therefore valid JSON of the wrong shape.
json::Value parse(std::string_view text) {
    return json::parse(text).value();
}

// The test context is a base class, so it is built before the dispatcher member that refers to it
// and is destroyed after it. `context`, `temp` and `update` come from that base and are fresh for
// each test.
class DispatcherTest : public ::testing::Test, protected TestCommandContext {
protected:
    // The page may name any absolute path here: these cases are about decoding; one test narrows it.
    DispatcherTest() {
        // The dispatcher holds a reference to the context and looks up `page_scope` when it
        // decodes a call. Replacing the pointer here, or later in a test body, thus takes effect
        // for the next call, provided no task command is still decoding at that moment.
        context.page_scope = std::make_shared<shell::PageScope>(
            shell::StandingScope{{}, [] { return std::vector<std::filesystem::path>{"/"}; }});
    }

    // Sends one call and waits for its answer. The promise is shared with the reply because a pool
    // thread may still be inside `set_value` when the waiting thread wakes and leaves this
    // function. A second answer would make `set_value` throw, which is one more reason for the
    // dispatcher's answer-once wrapper.
    shell::CommandResult call_with(std::string name, Payload payload, std::string window = "main") {
        auto answer = std::make_shared<std::promise<shell::CommandResult>>();
        std::future<shell::CommandResult> future = answer->get_future();
        dispatcher.dispatch(std::move(window), std::move(name), std::move(payload),
                            [answer](shell::CommandResult result) { answer->set_value(std::move(result)); });
        // An event-loop command has already answered by now, since its body ran inside `dispatch`;
        // a task command answers from a pool thread. The wait has no time limit, so a command that
        // never answers hangs the test instead of failing it.
        return future.get();
    }
    shell::CommandResult call(std::string name, std::string_view args, std::string window = "main") {
        return call_with(std::move(name), Payload{parse(args)}, std::move(window));
    }

    // Declared in the derived class, so it goes first on teardown: its destructor waits for the
    // task commands under way, which still use the context of the base.
    Dispatcher dispatcher{context};
};

// Flattens either outcome to one string so a table row can state it. The "resolved: " prefix keeps
// a success from passing for a rejection: a command that returns null reads "resolved: null". A
// rejection that is a plain text is given without JSON quotes, one that is a record as its JSON.
std::string rejection(const shell::CommandResult& result) {
    if (result) {
        return "resolved: " + json::write(*result);
    }
    return result.error().kind() == json::Kind::string ? result.error().as_string()
                                                       : json::write(result.error());
}

// Guards the table as a whole: its size, unique names and keys, the split between the event loop
// and the pools, and the name length limits. The counts are literals, so adding, removing or
// reclassifying a command has to be repeated here on purpose.
TEST(CommandTableTest, HoldsTheWholeContract) {
    std::span<const CommandSpec> table = command_table();
    ASSERT_EQ(table.size(), 148u);
    std::set<std::string_view> names;
    std::size_t event_loop = 0;
    // Starts above the longest name, 47 bytes, so the first command already lowers it.
    std::size_t shortest = 100;
    std::size_t longest = 0;
    for (const CommandSpec& spec : table) {
        SCOPED_TRACE(spec.name);
        EXPECT_TRUE(names.insert(spec.name).second);
        // Compares addresses, not contents: the lookup must return the table's own entry. The
        // dispatcher captures that pointer in pool jobs, so it has to stay valid after the lookup.
        EXPECT_EQ(find_command(spec.name), &spec);
        event_loop += spec.dispatch_class == DispatchClass::event_loop ? 1 : 0;
        shortest = std::min(shortest, spec.name.size());
        longest = std::max(longest, spec.name.size());
        std::set<std::string_view> keys;
        for (const Param& param : spec.params) {
            // Within one command a key may appear once, as two parameters with the same key would
            // read the same member of the payload.
            EXPECT_TRUE(keys.insert(param.key).second) << param.key;
        }
    }
    EXPECT_EQ(event_loop, 33u);
    EXPECT_EQ(table.size() - event_loop, 115u);
    // The lookup refuses names outside these two limits before comparing. A command longer than
    // the upper constant would sit in the table and still be answered "not found", so the
    // constants must equal the real extremes, not merely enclose them.
    EXPECT_EQ(shortest, k_shortest_command_name);
    EXPECT_EQ(longest, k_longest_command_name);
    // The only record-shaped failure of the contract.
    EXPECT_EQ(find_command("prepare_project_open_v2")->failure, FailureForm::record);
    // The older command keeps its text failure beside the record form of the `_v2` one, so the two
    // must not be merged into one failure form.
    EXPECT_EQ(find_command("prepare_project_open")->failure, FailureForm::text);
}

// Every command answers exactly once: an empty payload names its first required key, a bytes
// payload its first payload key; a command without such keys runs (or is not available yet).
TEST_F(DispatcherTest, EveryCommandAnswersWithItsFirstKeyOrItsBody) {
    // Runs against the real table and the default bodies, so commands that have a body and need no
    // key are really executed in the test context, twice if they take no payload key at all.
    for (const CommandSpec& spec : command_table()) {
        SCOPED_TRACE(spec.name);
        // Two separate firsts are needed. With an object payload an absent optional key is fine,
        // so the error falls on the first required key; with a bytes payload no key can be read,
        // so even an optional first key is reported.
        const Param* first_required = nullptr;
        const Param* first_payload = nullptr;
        for (const Param& param : spec.params) {
            if (param.source != ParamSource::payload) {
                // Parameters the shell fills in, such as the window or a managed state, never
                // cause an argument error and so cannot be the key named in one.
                continue;
            }
            first_payload = first_payload ? first_payload : &param;
            if (!first_required && param.need == Need::required) {
                first_required = &param;
            }
        }
        std::string name(spec.name);
        // For `greet`, whose key is `name`, the empty object gives "invalid args `name` for
        // command `greet`: command greet missing required key name".
        shell::CommandResult empty = call(name, "{}");
        if (first_required) {
            EXPECT_EQ(rejection(empty),
                      fmt::format("invalid args `{}` for command `{}`: command {} missing required "
                                  "key {}",
                                  first_required->key, name, name, first_required->key));
        } else if (!command_bodies().contains(spec.name)) {
            // No required key and no body: decoding succeeds and `run_body` finds nothing to run.
            // Where a body does exist, its answer depends on the command, so here it only has to
            // arrive.
            EXPECT_EQ(rejection(empty), not_available_text(name));
        }
        shell::CommandResult bytes = call_with(name, Payload{PayloadBytes{1, 2, 3}});
        if (first_payload) {
            EXPECT_EQ(
                rejection(bytes),
                fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but "
                            "the IPC call used a bytes payload",
                            first_payload->key, name, name, first_payload->key));
        } else {
            // Without payload keys the kind of payload cannot matter, so both calls must succeed
            // or both must fail. The values themselves are not compared.
            EXPECT_EQ(bytes.has_value(), empty.has_value());
        }
    }
}

// One row of a decoding table: the name is sent exactly as written, blanks and case included, and
// the arguments are parsed as JSON before they are sent.
struct Case {
    std::string name;
    std::string args;
    std::string expected;  // the rejection text, or "resolved: <json>"
};

// Compares whole rejection texts, so wording, backquotes and the order in which errors are found
// are all part of what is held fixed. A change of message in the decoder shows up here as a
// failing row.
TEST_F(DispatcherTest, NamesAndArgumentsAreDecodedExactly) {
    // Ends the text of a command whose arguments were accepted but which has no body. A row using
    // it proves that decoding passed; once that command gets a body in the default set, the row
    // needs a new expectation.
    const std::string na = " is not available yet";
    // The first rows sit on the name limits: "gree" has 4 bytes, one below the shortest, and the
    // name ending in "cachex" has 48, one above the longest, while the same name without the x has
    // 47 and gets as far as its missing key. Number rows sit on type limits in the same way:
    // 4294967296 is one more than a u32 holds and 256 one more than a u8. In the inventory row 7
    // is reported and not 5, because `packageId` sorts before `version`.
    const std::vector<Case> cases = {
        {"gree", "{}", "Command gree not found"},
        {"clear_board_ready_install_project_compile_cachex", "{}",
         "Command clear_board_ready_install_project_compile_cachex not found"},
        {"clear_board_ready_install_project_compile_cache", "{}",
         "invalid args `fqbn` for command `clear_board_ready_install_project_compile_cache`: command "
         "clear_board_ready_install_project_compile_cache missing required key fqbn"},
        {"Greet", R"({"name":"x"})", "Command Greet not found"},
        {"compile_sketch ", R"({"code":"","fqbn":"a:b:c"})", "Command compile_sketch  not found"},
        {"", "{}", "Command  not found"},
        {"greet", R"({"name":"Ada"})", "resolved: \"Hello, Ada! Zarn LAB is listening.\""},
        {"cancel_foreground_build", "{}",
         "invalid args `runId` for command `cancel_foreground_build`: command cancel_foreground_build "
         "missing "
         "required key runId"},
        {"cancel_foreground_build", R"({"runId":5})",
         "invalid args `runId` for command `cancel_foreground_build`: invalid type: integer `5`, expected a "
         "string"},
        // The first missing key in declaration order, though `port` is missing too.
        {"upload_sketch", R"({"code":"","fqbn":"a:b:c"})",
         "invalid args `runId` for command `upload_sketch`: command upload_sketch missing required key "
         "runId"},
        {"compile_sketch", R"({"code":"","fqbn":"a:b:c"})", "Command compile_sketch" + na},
        {"observe_upload_preparation", R"({"code":"","fqbn":"f","runId":"r"})",
         "invalid args `qualificationToken` for command `observe_upload_preparation`: command "
         "observe_upload_preparation missing required key qualificationToken"},
        // null equals missing for an optional key, but not for a required one.
        {"project_source_identity", R"({"path":null})", "Command project_source_identity" + na},
        {"project_source_identity", R"({"path":7})",
         "invalid args `path` for command `project_source_identity`: invalid type: integer `7`, expected a "
         "string"},
        {"greet", R"({"name":null})",
         "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        {"open_serial_monitor", R"({"port":"p","baud":115200})", "Command open_serial_monitor" + na},
        {"open_serial_monitor", R"({"port":"p","baud":-1})",
         "invalid args `baud` for command `open_serial_monitor`: invalid value: integer `-1`, expected u32"},
        {"open_serial_monitor", R"({"port":"p","baud":1.5})",
         "invalid args `baud` for command `open_serial_monitor`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"open_serial_monitor", R"({"port":"p","baud":4294967296})",
         "invalid args `baud` for command `open_serial_monitor`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"ai_delete_chat", R"({"id":"c","projectKey":"k","revision":"3"})",
         "invalid args `revision` for command `ai_delete_chat`: invalid type: string \"3\", expected u64"},
        {"ai_delete_chat", R"({"id":"c","projectKey":"k","revision":3.5})",
         "invalid args `revision` for command `ai_delete_chat`: invalid type: floating point `3.5`, expected "
         "u64"},
        {"ai_delete_chat", R"({"id":"c","projectKey":"k","revision":3})", "Command ai_delete_chat" + na},
        {"ai_save_chat", R"({"value":null})", "Command ai_save_chat" + na},
        {"send_serial_data", R"({"data":[0,255]})", "Command send_serial_data" + na},
        {"send_serial_data", R"({"data":[1,256]})",
         "invalid args `data` for command `send_serial_data`: invalid value: integer `256`, expected u8"},
        {"ai_prepare_library", R"({"files":{"a.h":1}})",
         "invalid args `files` for command `ai_prepare_library`: invalid type: integer `1`, expected a "
         "string"},
        {"set_project_roots", R"({"paths":"x"})",
         "invalid args `paths` for command `set_project_roots`: invalid type: string \"x\", expected a "
         "sequence"},
        {"approve_block_package_runtime", R"({"packageId":"p","expectedContentSha256":"s"})",
         "invalid args `packagePath` for command `approve_block_package_runtime`: command "
         "approve_block_package_runtime missing required key packagePath"},
        {"prepare_project_open_v2", R"({"path":"/x.zarn"})", "Command prepare_project_open_v2" + na},
        // A path is refused with a NUL in it before its command sees it: the system would use a shorter one.
        {"load_project", R"({"path":"/etc/passwd\u0000.zarn"})",
         "invalid args `path` for command `load_project`: a path must not contain a NUL character"},
        {"save_project_as", R"({"targetPath":"/tmp/outside/a\u0000.zarn","xml":"","code":"","board":"b"})",
         "invalid args `targetPath` for command `save_project_as`: a path must not contain a NUL character"},
        {"project_source_identity", R"({"path":"\u0000"})",
         "invalid args `path` for command `project_source_identity`: a path must not contain a NUL "
         "character"},
        {"set_project_roots", R"({"paths":["/a","/b\u0000c"]})",
         "invalid args `paths` for command `set_project_roots`: a path must not contain a NUL character"},
        // Also a path a record carries, whether its members are named or given by position.
        {"save_recovery_draft",
         R"({"input":{"projectPath":"/etc/passwd\u0000.zarn","workspaceJson":"{}","sourceCode":"",)"
         R"("board":"b","fqbn":"f","options":"{}"}})",
         "invalid args `input` for command `save_recovery_draft`: member `projectPath`: a path must not "
         "contain "
         "a NUL character"},
        {"save_recovery_draft",
         R"({"input":["/etc/passwd\u0000.zarn",null,"",null,"{}","","b","f","","{}",null,null]})",
         "invalid args `input` for command `save_recovery_draft`: member `projectPath`: a path must not "
         "contain "
         "a NUL character"},
        {"export_diagnostic_bundle",
         R"({"request":{"outputPath":"/tmp/a\u0000.zip","contentLevel":"no_source","items":[]}})",
         "invalid args `request` for command `export_diagnostic_bundle`: member `outputPath`: a path must "
         "not "
         "contain a NUL character"},
        {"create_ai_project_sources", R"({"path":"/p","files":[["/x\u0000y","code"]]})",
         "invalid args `files` for command `create_ai_project_sources`: member `path`: a path must not "
         "contain a NUL character"},
        {"greet", R"({"name":"a\u0000b"})", "resolved: \"Hello, a\\u0000b! Zarn LAB is listening.\""},
        {"chat_with_glm", R"({"req":"hi"})",
         "invalid args `req` for command `chat_with_glm`: invalid type: string \"hi\", expected struct "
         "GlmChatRequest"},
        // Records: keys are read in ascending byte order, whatever order the page wrote.
        {"save_project",
         R"({"path":"/p","blocklyXml":"x","code":"c","blockPackageInventory":[{"version":5,"packageId":7}]})",
         "invalid args `blockPackageInventory` for command `save_project`: invalid type: integer `7`, "
         "expected a "
         "string"},
        {"save_project", R"({"path":"/p","blocklyXml":"x","code":"c","blockPackageInventory":null})",
         "Command save_project" + na},
        {"create_ai_project_sources", R"({"path":"/p","files":{}})",
         "invalid args `files` for command `create_ai_project_sources`: invalid type: map, expected a "
         "sequence"},
        {"create_ai_project_sources", R"({"path":"/p","files":[{"path":"a.h","code":"","mode":"x"}]})",
         "invalid args `files` for command `create_ai_project_sources`: unknown field `mode`, expected "
         "`path` or "
         "`code`"},
        {"commit_prepared_block_library_migration", R"({"input":"t"})",
         "invalid args `input` for command `commit_prepared_block_library_migration`: invalid type: string "
         "\"t\", "
         "expected struct CommitPreparedBlockLibraryMigrationInput"},
        {"commit_prepared_block_library_migration", R"({"input":["t",null,0]})",
         "invalid args `input` for command `commit_prepared_block_library_migration`: invalid length 3, "
         "expected "
         "fewer elements in array"},
        {"commit_prepared_block_library_migration", R"({"input":["t"]})",
         "Command commit_prepared_block_library_migration" + na},
        {"app_update_home", "{}",
         "invalid args `home` for command `app_update_home`: command app_update_home missing "
         "required key home"},
        {"app_update_cancel", R"({"ignored":1})", "resolved: null"},
    };
    // The name and arguments go into the trace because the rows share one assertion; without them
    // a failure would not tell which row it came from.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name + " " + row.args);
        EXPECT_EQ(rejection(call(row.name, row.args)), row.expected);
    }
}

// Every path the page names in a command is judged by the calling window's scope, once the call is well
// formed: single paths, optional ones and lists alike; an empty text names nothing.
TEST_F(DispatcherTest, PathArgumentsAreHeldToTheCallingWindowsScope) {
    // Only the project folder is created. Neither `a.zarn` below exists, so the rows also show
    // that a path is judged by where it lies and need not name an existing file.
    std::filesystem::create_directories(temp / "projects");
    // Narrows the fixture's scope of "/" to one folder. The roots are given as a function, which
    // captures the fixture, so the scope must not be used after the fixture is gone.
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{}, [this] { return std::vector<std::filesystem::path>{temp / "projects"}; }});
    const std::string inside = (temp / "projects/a.zarn").string();
    const std::string outside = (temp / "elsewhere/a.zarn").string();
    // The two reasons tell which use the table gives a path: an outside path that is read is
    // refused with this one, an outside path that is written with the next. A row therefore fails
    // if a parameter's use is switched between read and write.
    const std::string why = ": " + std::string(shell::k_outside_scope_reason);
    const std::string unwritable = ": " + std::string(shell::k_not_writable_reason);
    // Paths are spliced into the JSON unescaped, so the temporary folder's path must hold no quote
    // or backslash. In the `set_project_roots` row the first path is allowed and the second is
    // not, so checking only the head of a list would not pass. The `save_project` row does the
    // same with the second record of its inventory, and is refused with the read reason although
    // the command's own `path` is a written one.
    const std::vector<Case> cases = {
        {"load_project", R"({"path":")" + outside + "\"}", "forbidden path: " + outside + why},
        {"load_project", R"({"path":"a.zarn"})", "forbidden path: a.zarn: not an absolute path"},
        {"project_source_identity", R"({"path":")" + outside + "\"}", "forbidden path: " + outside + why},
        {"project_source_identity", R"({"path":""})", "Command project_source_identity is not available yet"},
        {"set_project_roots", R"({"paths":[")" + (temp / "projects").string() + R"(",")" + outside + "\"]}",
         "forbidden path: " + outside + unwritable},
        {"import_board", R"({"path":")" + outside + "\"}", "forbidden path: " + outside + why},
        {"compile_sketch", R"({"code":"","fqbn":"a:b:c","projectPath":")" + outside + "\"}",
         "forbidden path: " + outside + why},
        // A record's member that names a file is judged as a plain path argument is.
        {"export_diagnostic_bundle", R"({"request":{"outputPath":")" + outside + R"(","contentLevel":"no_source"}})",
         "forbidden path: " + outside + unwritable},
        {"export_diagnostic_bundle", R"({"request":[")" + outside + R"(","no_source",{},{},[]]})",
         "forbidden path: " + outside + unwritable},
        {"export_diagnostic_bundle", R"({"request":{"outputPath":")" + inside + R"(","contentLevel":"no_source"}})",
         "Command export_diagnostic_bundle is not available yet"},
        // Each record of a list is judged by its members, and each member by what the command does there.
        {"save_project", R"({"path":")" + inside + R"(","blocklyXml":"","code":"","blockPackageInventory":[)"
                             R"({"packageId":"a","version":"1.0.0","contentSha256":"x","packagePath":")" + inside +
                             R"("},{"packageId":"b","version":"1.0.0","contentSha256":"x","packagePath":")" + outside + R"("}]})",
         "forbidden path: " + outside + why},
        {"prepare_block_library_migration", R"({"input":{"path":")" + inside + R"(","board":"b","projectPath":")" +
                                                outside + R"("}})",
         "forbidden path: " + outside + unwritable},
        // A malformed call says so before its paths are judged.
        {"save_project", R"({"path":")" + outside + R"(","blocklyXml":7,"code":"c"})",
         "invalid args `blocklyXml` for command `save_project`: invalid type: integer `7`, expected a string"},
        {"load_project", R"({"path":")" + inside + "\"}", "Command load_project is not available yet"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name + " " + row.args);
        EXPECT_EQ(rejection(call(row.name, row.args)), row.expected);
    }
    // The same path that "main" has just been allowed to load is refused to another window. This
    // shows that the caller's name reaches the scope check and that the project roots are not
    // granted to every window.
    EXPECT_EQ(rejection(call("load_project", R"({"path":")" + inside + "\"}", "stranger")),
              "forbidden path: " + inside + why);
}

// No command writes at the page's word into a tree the core executes or reads as a build recipe, even
// where a project root holds it; reads there stay allowed. Every command with a written path is a row.
TEST_F(DispatcherTest, WrittenPathsNeverReachATreeTheAppKeeps) {
    // A stand-alone folder inside the temporary one. Because the whole temporary folder is made a
    // project root below, a write here would be allowed if the kept trees were not checked
    // separately.
    const std::filesystem::path store = temp / "store";
    // Three parts work together: the store is in the first list, the whole temporary folder is a
    // root, and the last list names the trees where writes are refused. The last must win over the
    // other two, or each path in `trees` would be accepted.
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{store}, [this] { return std::vector<std::filesystem::path>{temp.path()}; },
                             {store, temp / "product"}});
    const std::filesystem::path core = store / "packages/arduino/hardware/avr/1.8.6";
    // A mix of single files and one plain folder at various depths, none of them created. The
    // refusal must come from lying under a kept tree, not from a list of known file names.
    const std::filesystem::path trees[] = {
        core / "platform.local.txt",
        core / "platform.txt",
        store / "packages/arduino/tools/avrdude/6.3.0/bin/avrdude",
        store / "bin/arduino-cli",
        store / "arduino-cli.yaml",
        store / "sketchbook/libraries/Servo/src/Servo.h",
        temp / "product/updates/zarn-setup.bin",
        // Not named above: a board package's folder of the toolchain.
        store / "packages/acme",
    };
    // Maps a command to arguments in which "@" marks the written path. The other members only have
    // to decode, because path checks come after the shape of the call is found good. In the
    // migration row `path` is a readable file under the root, so the refusal can only concern
    // `projectPath`.
    const std::map<std::string, std::string> writes = {
        {"save_project", R"({"path":"@","blocklyXml":"","code":""})"},
        {"save_project_as", R"({"targetPath":"@","xml":"","code":"","board":"b"})"},
        {"rename_project", R"({"path":"@","newName":"n"})"},
        {"delete_project", R"({"path":"@"})"},
        {"set_project_roots", R"({"paths":["@"]})"},
        {"save_source_project", R"({"path":"@","document":{"format":"zarnsrc","schemaVersion":1,"code":""}})"},
        {"write_project_source", R"({"path":"@","name":"a.cpp","code":""})"},
        {"change_project_source", R"({"path":"@","name":"a.cpp","revision":"r"})"},
        {"create_ai_project_sources", R"({"path":"@","files":[]})"},
        {"ai_export_library", R"({"token":"t","destination":"@"})"},
        {"export_project_submission", R"({"request":{"outputPath":"@","sourceScope":"no_source",)"
                                      R"("sourceDisclosureAcknowledged":false,"report":null,"workspaceJson":null,)"
                                      R"("generatedSource":null,"zarnLock":null}})"},
        {"export_diagnostic_bundle", R"({"request":{"outputPath":"@","contentLevel":"no_source"}})"},
        {"prepare_block_library_migration", R"({"input":{"path":")" + (temp / "acme.zip").string() +
                                                R"(","board":"b","projectPath":"@"}})"},
    };
    // Makes the map above complete: a command with a written path that has no row fails here by
    // name. Without this pass a new writing command could be added to the table and never be tried
    // against the kept trees.
    for (const CommandSpec& spec : command_table()) {
        for (const Param& param : spec.params) {
            // A write can hide inside a record, where the parameter's own `use` stays at its
            // default, read. `export_diagnostic_bundle` is such a case: its `outputPath` is a
            // member of `request`, so the members have to be searched too.
            const bool writes_member = std::ranges::any_of(
                param.path_members, [](const PathMember& member) { return member.use == shell::PathUse::write; });
            EXPECT_TRUE((param.use == shell::PathUse::read && !writes_member) || writes.contains(std::string(spec.name)))
                << spec.name;
        }
    }
    // Tries the 13 commands on the 8 trees, 104 calls in all. Each must be refused with the
    // kept-tree reason, not with the one for paths outside the writable scope.
    for (const auto& [name, args] : writes) {
        for (const std::filesystem::path& tree : trees) {
            SCOPED_TRACE(name + " " + tree.string());
            std::string call_args = args;
            // Only the first "@" is replaced, so a row may hold one marker. A row without one
            // makes `find` return `npos`, and `replace` then throws instead of sending the call
            // unchanged.
            call_args.replace(call_args.find('@'), 1, tree.string());
            EXPECT_EQ(rejection(call(name, call_args)),
                      "forbidden path: " + tree.string() + ": " + std::string(shell::k_kept_tree_reason))
                << call_args;
        }
    }
    // The counterpart to the refusals: a path under the same root but outside the kept trees gets
    // through. Otherwise a scope that refused all writes would pass the loop above.
    EXPECT_EQ(rejection(call("save_project", R"({"path":")" + (temp / "mine/a.zarn").string() +
                                                 R"(","blocklyXml":"","code":""})")),
              "Command save_project is not available yet");
    // `platform.txt` was refused as a write target in the loop above and is accepted here as a
    // read, so the refusal hangs on the use and not on the path alone.
    for (const std::filesystem::path& read : {store / "libraries/acme/blocks.zip", core / "platform.txt"}) {
        EXPECT_EQ(rejection(call("import_extension", R"({"path":")" + read.string() + "\"}")),
                  "Command import_extension is not available yet");
    }
}

// A file: address names a file as a path does, under any key: one outside the scope is refused before
// anything is fetched, one inside reaches the command as the address of the path the scope resolved.
TEST_F(DispatcherTest, FileAddressesAreHeldToTheScope) {
    std::filesystem::create_directories(temp / "projects");
    std::filesystem::create_directories(temp / "index");
    // Two folders are allowed by different routes, `index` through the fixed list and `projects`
    // as a root. The secret below lies in neither.
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{temp / "index"}, [this] { return std::vector<std::filesystem::path>{temp / "projects"}; }});
    const std::string secret = (temp / "home/secret.json").string();
    const std::string refused = "forbidden path: " + secret + ": " + std::string(shell::k_outside_scope_reason);
    // "@" stands for the address. The rows use different commands and both `indexUrl` and `url`,
    // so the check cannot depend on one command or one key.
    const struct {
        std::string name;
        std::string args;
    } rows[] = {
        {"install_core", R"({"package":"arduino:avr","indexUrl":"@"})"},
        {"update_package_index", R"({"indexUrl":"@"})"},
        {"get_core_versions", R"({"coreId":"arduino:avr","indexUrl":"@"})"},
        {"install_library_from_url", R"({"url":"@","board":"b"})"},
        {"fetch_custom_registry", R"({"url":"@"})"},
    };
    for (const auto& row : rows) {
        // Four spellings of one file: the usual form, an upper-case scheme with `localhost` as
        // host, the form without slashes, and one with the dot written as `%2E`. All must give the
        // same refusal naming the decoded path, since comparing the raw text would miss some of
        // them.
        for (const std::string& url : {"file://" + secret, "FILE://localhost" + secret, "file:" + secret,
                                       "file://" + (temp / "home/secret%2Ejson").string()}) {
            SCOPED_TRACE(row.name + " " + url);
            std::string args = row.args;
            args.replace(args.find('@'), 1, url);
            EXPECT_EQ(rejection(call(row.name, args)), refused);
        }
        std::string remote = row.args;
        // A host other than `localhost` does not denote a local path, so the address is refused as
        // not absolute. The message quotes the whole address, as there is no resolved path to
        // show.
        remote.replace(remote.find('@'), 1, "file://server/share/index.json");
        EXPECT_EQ(rejection(call(row.name, remote)),
                  "forbidden path: file://server/share/index.json: not an absolute path");
        std::string inside = row.args;
        // An address within the scope must pass the check and reach the point where a body is
        // looked up, so `file:` addresses are not forbidden as such.
        inside.replace(inside.find('@'), 1, "file://" + (temp / "index/package_index.json").string());
        EXPECT_EQ(rejection(call(row.name, inside)), "Command " + row.name + " is not available yet");
    }
    // A text that is no address keeps what it says: a chat's project key is "file:" and the project's path.
    EXPECT_EQ(rejection(call("ai_list_chats", R"({"projectKey":"file:)" + secret + R"("})")),
              "Command ai_list_chats is not available yet");
}

// The bodies trim an address before they use it, so the address is judged trimmed: a blank before
// "file:" does not make a local file pass as no file: address, nor do blanks at both ends or an
// ideographic space.
TEST_F(DispatcherTest, AnAddressIsJudgedAsTheBodyTrimsIt) {
    std::filesystem::create_directories(temp / "projects");
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{}, [this] { return std::vector<std::filesystem::path>{temp / "projects"}; }});
    const std::string secret = (temp / "home/index.json").string();
    const std::string refused = "forbidden path: " + secret + ": " + std::string(shell::k_outside_scope_reason);
    const struct {
        std::string blank;  // as JSON writes it
    } blanks[] = {{" "}, {"\\t"}, {"\\n"}, {"\\u00a0"}, {"\\u3000"}, {" \\r\\n\\u00a0"}};
    const struct {
        std::string name;
        std::string args;
    } rows[] = {
        {"update_package_index", R"({"indexUrl":"@"})"},
        {"install_core", R"({"package":"arduino:avr","indexUrl":"@"})"},
        {"get_core_versions", R"({"coreId":"arduino:avr","indexUrl":"@"})"},
    };
    for (const auto& row : rows) {
        for (const auto& [blank] : blanks) {
            SCOPED_TRACE(row.name + " [" + blank + "]");
            std::string args = row.args;
            // Puts the same blank on both sides of the address. The expected refusal names the
            // path without blanks, so the path must be taken from the trimmed text: a trailing
            // blank left in place would change the file name in the message.
            args.replace(args.find('@'), 1, blank + "file://" + secret + blank);
            EXPECT_EQ(rejection(call(row.name, args)), refused);
        }
    }
}

// Every record a command takes is read by the dispatcher, so its errors name the argument and the command.
TEST(CommandTableTest, EveryRecordArgumentHasItsReader) {
    for (const CommandSpec& spec : command_table()) {
        for (const Param& param : spec.params) {
            // Only these two kinds carry a record name to look up. A misspelled `type_name`, or a
            // record added to the table without a reader, fails here and is reported with its
            // command and key.
            if (param.kind == ArgKind::record || param.kind == ArgKind::record_list) {
                EXPECT_TRUE(has_record_reader(param.type_name)) << spec.name << " " << param.key;
            }
        }
    }
}

// Covers what happens inside a record: missing fields, numbers out of range and nulls. The
// rejection must carry the argument and command name in front of the reader's own message, as for
// a plain argument.
TEST_F(DispatcherTest, ARecordArgumentTheReaderRefusesIsAnArgumentError) {
    // Holds what the record requires except `blockCount`, so each row can add its own value for
    // that member and have it be the single cause of the error. 4294967296 and -1 lie just outside
    // a u32.
    const std::string checkpoint =
        R"("projectPath":"/p/a.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"b","options":"{}")";
    // Holds what the draft requires except `board`. `boardPackageId` is left out as well: the last
    // row shows that it may be absent, while the row that sets it to null is refused, so absent
    // and null are not the same for this member.
    const std::string draft =
        R"("projectPath":"/p/a.zarn","workspaceJson":"{}","sourceCode":"","fqbn":"f","options":"{}")";
    const std::vector<Case> cases = {
        {"create_project_checkpoint", "{\"input\":{" + checkpoint + "}}",
         "invalid args `input` for command `create_project_checkpoint`: missing field `blockCount`"},
        {"create_project_checkpoint", "{\"input\":{" + checkpoint + ",\"blockCount\":4294967296}}",
         "invalid args `input` for command `create_project_checkpoint`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"create_project_checkpoint", "{\"input\":{" + checkpoint + ",\"blockCount\":-1}}",
         "invalid args `input` for command `create_project_checkpoint`: invalid value: integer `-1`, "
         "expected u32"},
        {"save_recovery_draft", "{\"input\":{" + draft + ",\"board\":null}}",
         "invalid args `input` for command `save_recovery_draft`: invalid type: null, expected a string"},
        {"save_recovery_draft", "{\"input\":{" + draft + "}}",
         "invalid args `input` for command `save_recovery_draft`: missing field `board`"},
        {"save_recovery_draft", "{\"input\":{" + draft + ",\"board\":\"b\",\"boardPackageId\":null}}",
         "invalid args `input` for command `save_recovery_draft`: invalid type: null, expected a string"},
        {"prepare_block_library_migration", R"({"input":{}})",
         "invalid args `input` for command `prepare_block_library_migration`: missing field `path`"},
        {"inspect_device", R"({"request":{"requestId":1,"fqbn":"f"}})",
         "invalid args `request` for command `inspect_device`: missing field `port`"},
        {"set_compile_accel_settings", R"({"settings":7})",
         "invalid args `settings` for command `set_compile_accel_settings`: invalid type: integer `7`, "
         "expected struct CompileAccelSettings"},
        {"chat_with_glm", R"({"req":{}})",
         "invalid args `req` for command `chat_with_glm`: missing field `userMessage`"},
        {"save_source_project", R"({"path":"/p/a.ino","document":{"format":"x"}})",
         "invalid args `document` for command `save_source_project`: missing field `schemaVersion`"},
        // Well-formed records reach the body.
        {"create_project_checkpoint", "{\"input\":{" + checkpoint + ",\"blockCount\":3}}",
         "Command create_project_checkpoint is not available yet"},
        {"save_recovery_draft", "{\"input\":{" + draft + ",\"board\":\"b\"}}",
         "Command save_recovery_draft is not available yet"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name + " " + row.args);
        EXPECT_EQ(rejection(call(row.name, row.args)), row.expected);
    }
}

// An array or null is accepted as a payload but offers no members. "Ada" in the array is not
// matched to `name` by position, unlike in record arguments, where the array form is allowed; a
// command whose one key is optional goes on to its body lookup.
TEST_F(DispatcherTest, ANonObjectPayloadHasNoKeys) {
    EXPECT_EQ(rejection(call("greet", "[\"Ada\"]")),
              "invalid args `name` for command `greet`: command greet missing required key name");
    EXPECT_EQ(rejection(call("project_source_identity", "null")),
              "Command project_source_identity is not available yet");
}

// Sends all eight calls before waiting for any answer, so they can overlap and, with two threads
// in the task pool, some have to queue. Each call has its own promise, which catches an answer
// that is lost or delivered to another caller.
TEST_F(DispatcherTest, TaskCommandsAnswerFromTheirOwnTasks) {
    std::vector<std::future<shell::CommandResult>> answers;
    for (int i = 0; i < 8; ++i) {
        auto answer = std::make_shared<std::promise<shell::CommandResult>>();
        answers.push_back(answer->get_future());
        dispatcher.dispatch("main", "app_storage_cancel", Payload{parse("{}")},
                            [answer](shell::CommandResult result) { answer->set_value(std::move(result)); });
    }
    for (auto& answer : answers) {
        // The text asks the user to open the app from the installed Zarn launcher before managing
        // the data folder. It is a rejection: a success would carry the "resolved: " prefix.
        EXPECT_EQ(rejection(answer.get()), "请从安装版 Zarn 启动器打开软件后管理数据目录");
    }
}

// More blocking bodies wait at once than the task pool has threads, and a task command still answers.
TEST_F(DispatcherTest, BlockingBodiesNeverStarveTheTaskPool) {
    constexpr int k_waiting = 4;  // the test context's task pool has 2 threads, its blocking pool 4
    std::promise<void> release;
    // A shared future can be copied into the body and waited on by all four running copies, so one
    // `set_value` lets them all go.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    // The names must be real commands, since the dispatcher consults the table before it looks for
    // a body. `blocking_body` is what sends the first to the blocking pool; the second, a plain
    // function, goes to the task pool. The map is declared before the dispatcher because the
    // dispatcher keeps a reference to it.
    const CommandBodies bodies{
        {"arduino_board_list", blocking_body([&entered, released](const BodyInput&) -> CommandOutcome {
             ++entered;
             released.wait();
             return json::Value("listed");
         })},
        {"list_projects", [](const BodyInput&) -> CommandOutcome { return json::Value("quick"); }},
    };
    Dispatcher blocking_dispatcher{context, bodies};
    const auto dispatch = [&blocking_dispatcher](std::string name) {
        auto answer = std::make_shared<std::promise<shell::CommandResult>>();
        auto future = answer->get_future();
        blocking_dispatcher.dispatch(
            "main", std::move(name), Payload{parse("{}")},
            [answer](shell::CommandResult result) { answer->set_value(std::move(result)); });
        return future;
    };

    std::vector<std::future<shell::CommandResult>> waiting;
    for (int i = 0; i < k_waiting; ++i) {
        waiting.push_back(dispatch("arduino_board_list"));
    }
    // Waits until all four bodies are inside their wait. Dispatching the quick command earlier
    // would prove nothing, as the bodies might not yet hold any thread.
    ASSERT_TRUE(zarn::testing::eventually([&entered] { return entered.load() == k_waiting; }));
    auto quick = dispatch("list_projects");
    // Four waiting bodies would fill a task pool of two threads twice over, so an answer within
    // the limit shows that they run elsewhere. The result is stored, not asserted, so that the
    // bodies are released first.
    const bool answered = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Must come before the assertion: a failing `ASSERT_TRUE` leaves the test at once, and the
    // dispatcher's destructor would then wait for bodies that nobody releases.
    release.set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(quick.get(), shell::CommandResult(json::Value("quick")));
    for (auto& answer : waiting) {
        EXPECT_EQ(answer.get(), shell::CommandResult(json::Value("listed")));
    }
}

// A body that answers early is answered while it still runs, and its own return is not sent again.
TEST_F(DispatcherTest, AnEarlyAnswerComesWhileTheBodyRunsAndOnlyOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ended{false};
    const CommandBodies bodies{
        {"arduino_board_list", blocking_body([released, &ended](const BodyInput& input) -> CommandOutcome {
             // Goes through the answer-once wrapper of `run_call`: this call sets the flag and
             // sends "early", and the "late" returned below finds the flag set and is dropped.
             input.answer(json::Value("early"));
             released.wait();
             ended = true;
             return json::Value("late");
         })},
    };
    Dispatcher early_dispatcher{context, bodies};
    // The reply runs on a pool thread while the test thread reads the list, so both take this
    // lock.
    std::mutex answers_mutex;
    std::vector<shell::CommandResult> answers;
    std::promise<void> first;
    // Held by the reply: gone once the call is over and nothing can answer any more.
    auto call_alive = std::make_shared<int>(0);
    // Watches the token without keeping it alive. The token itself is moved into the reply, so it
    // expires when the last copy of that reply is destroyed.
    const std::weak_ptr<int> call_watch = call_alive;
    early_dispatcher.dispatch("main", "arduino_board_list", Payload{parse("{}")},
                              [&, call_alive = std::move(call_alive)](shell::CommandResult result) {
                                  const std::lock_guard lock(answers_mutex);
                                  answers.push_back(std::move(result));
                                  // The promise is set for the first answer only, since setting it
                                  // twice would throw. A second answer is thus recorded in the
                                  // list, where the count at the end can find it.
                                  if (answers.size() == 1) {
                                      first.set_value();
                                  }
                              });
    const bool early = first.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Read before the release, while the body can only be waiting, so false here means that the
    // answer did not wait for the body to return.
    const bool body_running = !ended.load();
    release.set_value();
    ASSERT_TRUE(early);
    EXPECT_TRUE(body_running);
    // Checking the count right after the first answer could miss a second one still to come. The
    // body's return is passed to the wrapper before the call lets go of its reply, so once the
    // token has expired the list is final.
    ASSERT_TRUE(zarn::testing::eventually([&call_watch] { return call_watch.expired(); }));
    const std::lock_guard lock(answers_mutex);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front(), shell::CommandResult(json::Value("early")));
}

// A body may keep the early answer past its call, on the event loop and on a pool alike: the kept
// answer owns what it needs, and the call stays answered once.
TEST_F(DispatcherTest, AnAnswerKeptPastItsCallIsDroppedSafely) {
    std::mutex kept_mutex;
    std::vector<shell::CommandReply> kept;
    // Keeps a copy of the answer and then returns normally, so the returned value is the call's
    // one answer. It is not wrapped in `blocking_body`, so the task command among the two runs on
    // the task pool.
    const auto keeping = [&](const BodyInput& input) -> CommandOutcome {
        const std::lock_guard lock(kept_mutex);
        kept.push_back(input.answer);
        return json::Value("returned");
    };
    const CommandBodies bodies{{"get_board_success_history", keeping}, {"arduino_board_list", keeping}};
    Dispatcher keeping_dispatcher{context, bodies};
    for (const std::string_view name : {"get_board_success_history", "arduino_board_list"}) {
        SCOPED_TRACE(name);
        // Needs no lock: the previous round's body added its entry before its answer was sent, and
        // that answer was awaited, so no body is running now.
        kept.clear();
        // Owned jointly with the reply, because the copy kept in `kept` lives on after this
        // round's local variables are gone.
        auto answers = std::make_shared<std::vector<shell::CommandResult>>();
        auto answered = std::make_shared<std::promise<void>>();
        keeping_dispatcher.dispatch("main", std::string(name), Payload{parse("{}")},
                                    [answers, answered](shell::CommandResult result) {
                                        answers->push_back(std::move(result));
                                        if (answers->size() == 1) {
                                            answered->set_value();
                                        }
                                    });
        answered->get_future().wait();
        // Other calls run over the stack the first one used.
        for (int i = 0; i < 3; ++i) {
            // These calls use the fixture's own dispatcher and its default bodies, so they add
            // nothing to `kept`.
            EXPECT_EQ(call("greet", R"({"name":"Ada"})"),
                      shell::CommandResult(json::Value("Hello, Ada! Zarn LAB is listening.")));
        }
        const std::lock_guard lock(kept_mutex);
        ASSERT_EQ(kept.size(), 1u);
        // Calls the kept answer long after `run_call` has returned. The copy shares ownership of
        // the reply and its flag, so both still exist; the flag is already set, and "late" goes
        // nowhere. The call runs on this thread, so the list can be read straight after it.
        kept.front()(json::Value("late"));
        ASSERT_EQ(answers->size(), 1u);
        EXPECT_EQ(answers->front(), shell::CommandResult(json::Value("returned")));
    }
}

// The rejection text says that updates may be operated only in the main window. The flag starts as
// true so that the refused call, which asks for false, would leave a visible trace if it took
// effect.
TEST_F(DispatcherTest, UpdateHomeIsForTheMainWindowOnly) {
    update.home_page_active = true;
    EXPECT_EQ(rejection(call("app_update_home", R"({"home":false})", "zarn-console-window")),
              "更新只允许在主窗口中操作");
    EXPECT_TRUE(update.home_page_active);
    EXPECT_FALSE(update.cancel_requested);
    // Decoding comes before the body, and the window is judged in the body, so another window with
    // a missing key hears about the key first.
    EXPECT_EQ(rejection(call("app_update_home", "{}", "zarn-console-window")),
              "invalid args `home` for command `app_update_home`: command app_update_home missing required "
              "key home");

    // Leaving the update page has two effects: the page is marked inactive and a cancel is
    // requested.
    EXPECT_TRUE(call("app_update_home", R"({"home":false})", "main").has_value());
    EXPECT_FALSE(update.home_page_active);
    EXPECT_TRUE(update.cancel_requested);

    // Cleared by hand because the previous call set it. Otherwise the last check could not tell
    // whether entering the page leaves the flag alone.
    update.cancel_requested = false;
    EXPECT_TRUE(call("app_update_home", R"({"home":true})", "main").has_value());
    EXPECT_TRUE(update.home_page_active);
    EXPECT_FALSE(update.cancel_requested);
}

// No update has been started here, and the cancel still resolves to null and leaves its flag set.
TEST_F(DispatcherTest, CancelSetsTheFlagWhateverRuns) {
    EXPECT_EQ(*call("app_update_cancel", "{}"), json::Value{});
    EXPECT_TRUE(update.cancel_requested);
}

// The update status document of this build's version.
std::string status_of(bool suppressed) {
    // Doubled braces are literal braces to fmt, and a bool is printed as true or false, which is
    // valid JSON as it stands. `status_of(true)` ends in `"suppressReminders":true}`.
    return fmt::format(R"({{"currentVersion":"{}","suppressReminders":{}}})", version::k_application_version,
                       suppressed);
}

TEST_F(DispatcherTest, ReminderPreferenceRoundTrips) {
    // Asks the command anew at each use, so every check below sees the state at that moment.
    auto status = [&] { return json::write(*call("app_update_status", "{}")); };
    EXPECT_EQ(status(), status_of(false));

    EXPECT_EQ(*call("app_update_preferences", R"({"suppressReminders":true})"), json::Value{});
    // Compares the file's exact bytes, so the stored format is held fixed along with the setting.
    EXPECT_EQ(zarn::testing::read_file(temp / "product/updates/preferences.json"),
              R"({"suppressReminders":true})");
    EXPECT_EQ(status(), status_of(true));

    // A value of the wrong type, a text that is not JSON and a document that is not an object all
    // count as reminders not suppressed, and the status still succeeds. Since true was stored just
    // before, a false here also shows that the file is read again for each status.
    for (std::string_view stored : {R"({"suppressReminders":"yes"})", "not json", "[true]"}) {
        SCOPED_TRACE(stored);
        zarn::testing::write_file(temp / "product/updates/preferences.json", stored);
        EXPECT_EQ(status(), status_of(false));
    }
}

TEST_F(DispatcherTest, PreferencesReportAProductRootThatCannotBeCreated) {
    // An ordinary file takes the place of the `product` folder, so `product/updates` cannot be
    // created. Saving must then report a failure, while reading the status still works and gives
    // the default.
    zarn::testing::write_file(temp / "product", "a file where the folder belongs");
    EXPECT_FALSE(call("app_update_preferences", R"({"suppressReminders":true})").has_value());
    EXPECT_EQ(json::write(*call("app_update_status", "{}")), status_of(false));
}

// Calls through the base interface, as the shell does, so the step that unpacks the call into
// window, name and payload is covered as well.
TEST_F(DispatcherTest, TheShellInterfaceAnswersUnknownNames) {
    shell::CommandHandler& handler = dispatcher;
    std::promise<shell::CommandResult> answer;
    // The name is within the length limits, so it is refused by comparison and not by its size. An
    // unknown command is answered on the calling thread before `handle` returns, which is why the
    // reply may refer to a local promise.
    handler.handle({"main", "no_such_command", parse("{}")},
                   [&answer](shell::CommandResult result) { answer.set_value(std::move(result)); });
    EXPECT_EQ(rejection(answer.get_future().get()), "Command no_such_command not found");
}

}  // namespace
}  // namespace zarn::app::dispatch
