// The project commands behind a real loopback host, called over a window's WebSocket as the page
// calls them, on real files in temporary roots.
#include <sys/stat.h>

#include <optional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/projects/commands/project_commands.hpp"
#include "app/projects/opens/pending_opens.hpp"
#include "app/projects/state_stores/state_store_commands.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_tree_file;

using zarn::testing::NoFacilities;

std::string quoted(const fs::path& path) {
    return json::write(json::Value(path.string()));
}

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class ProjectCommandsOverHost : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    ProjectSourceLock source_lock;
    dispatch::CommandBodies project_bodies = project_command_bodies(source_lock);
    ProjectOpenState open_state;
    dispatch::CommandBodies open_bodies = project_open_command_bodies(open_state);
    dispatch::CommandBodies bodies = dispatch::merge_command_bodies(
        {&project_bodies, &open_bodies, &state_stores::state_store_command_bodies(),
         &dispatch::command_bodies()});
    dispatch::Dispatcher dispatcher{context, bodies};
    NoFacilities facilities;
    std::unique_ptr<shell::LoopbackHost> host;
    std::optional<zarn::testing::Page> page;
    int next_id = 0;
    fs::path root = fs::canonical(temp.path()) / "projects";

    void SetUp() override {
        auto bound = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(bound) << bound.error().message;
        host = std::move(*bound);
        host->serve(dispatcher, facilities);
        page.emplace(*host);
    }
    void TearDown() override {
        if (host) {
            page.reset();
            host->stop();
        }
    }

    // Sends every call at once and answers each call's answer in the order of the calls.
    std::vector<json::Value> call_all(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::map<int, std::size_t> index_of_id;
        for (const auto& [command, arguments] : calls) {
            index_of_id[++next_id] = index_of_id.size();
            page->send_raw(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", next_id, command, arguments));
        }
        std::vector<json::Value> answers(calls.size());
        for (const auto& [id, index] : index_of_id) {
            answers.at(index) = page->answer(id);
        }
        return answers;
    }
    // The result text of a call that must succeed.
    std::string ok(const std::string& command, const std::string& arguments) {
        const json::Value answer = call_all({{command, arguments}}).front();
        EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << command << ": " << json::write(answer);
        const json::Value* result = answer.as_object().find("result");
        return result != nullptr ? json::write(*result) : json::write(*answer.as_object().find("error"));
    }
    // The rejection of a call that must fail, unquoted.
    std::string refused(const std::string& command, const std::string& arguments) {
        const json::Value answer = call_all({{command, arguments}}).front();
        EXPECT_FALSE(answer.as_object().find("ok")->as_bool()) << command << ": " << json::write(answer);
        const json::Value* error = answer.as_object().find("error");
        return error != nullptr && error->kind() == json::Kind::string ? error->as_string()
                                                                       : json::write(answer);
    }
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        const json::Value listed = json::parse(ok("list_projects", "{}")).value();
        for (const json::Value& entry : listed.as_array()) {
            names.push_back(entry.as_object().find("name")->as_string());
        }
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(ProjectCommandsOverHost, AProjectLivesThroughEveryCommand) {
    EXPECT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(root) + "]}"), "null");
    const fs::path demo = root / "Demo" / "Demo.zarn";
    EXPECT_EQ(
        ok("create_project", R"({"name":"Demo","board":"arduino:avr:uno","templateId":"empty"})"),
        R"({"name":"Demo","path":)" + quoted(demo) +
            R"(,"board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","block_count":0,"options":"{}"})");

    // The ordinary save of a document project, then the same save again: nothing is written.
    const std::string save =
        R"({"targetPath":)" + quoted(demo) + R"(,"sourcePath":)" + quoted(demo) +
        R"(,"xml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","code":"void loop(){}",)"
        R"("board":"arduino:avr:uno","options":"{}"})";
    EXPECT_EQ(
        ok("save_project_as", save),
        R"({"name":"Demo","path":)" + quoted(demo) +
            R"(,"board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","options":"{}"})");
    const std::string saved_text = read_file(demo);
    const ino_t saved_inode = inode_of(demo);
    ok("save_project_as", save);
    ok("save_project",
       R"({"path":)" + quoted(demo) +
           R"(,"blocklyXml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","code":"void loop(){}"})");
    EXPECT_EQ(inode_of(demo), saved_inode);
    EXPECT_EQ(read_file(demo), saved_text);

    EXPECT_EQ(
        ok("load_project", R"({"path":)" + quoted(demo) + "}"),
        R"({"xml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","board":"arduino:avr:uno","name":"Demo",)"
        R"("options":"{}","board_package_id":"arduino:avr:uno","build_target":null})");

    // Save as: a folder project is copied whole into a new folder; an existing name is refused.
    write_file(root / "Demo" / "helper.h", "int helper;");
    const std::string copy_args = R"({"targetPath":)" + quoted(root / "Copy.zarn") + R"(,"sourcePath":)" +
                                  quoted(demo) + R"(,"xml":"","code":"","board":"arduino:avr:uno"})";
    EXPECT_NE(ok("save_project_as", copy_args).find(quoted(root / "Copy" / "Copy.zarn")), std::string::npos);
    EXPECT_EQ(read_file(root / "Copy" / "helper.h"), "int helper;");
    EXPECT_EQ(refused("save_project_as", copy_args), "目标文件夹已存在：" + (root / "Copy").string());
    write_file(root / "notes.zarn", "my notes");
    EXPECT_TRUE(
        refused("save_project_as", R"({"targetPath":)" + quoted(root / "notes.zarn") +
                                       R"(,"xml":"","code":"","board":"arduino:avr:uno"})")
            .starts_with("Destination project '" + (root / "notes.zarn").string() + "' is invalid JSON: "));
    EXPECT_EQ(read_file(root / "notes.zarn"), "my notes");
    fs::remove(root / "notes.zarn");

    // Rename, also onto a taken name.
    EXPECT_EQ(refused("rename_project",
                      R"({"path":)" + quoted(root / "Copy" / "Copy.zarn") + R"(,"newName":"Demo"})"),
              "Project name already taken");
    EXPECT_EQ(
        ok("rename_project", R"({"path":)" + quoted(root / "Copy" / "Copy.zarn") + R"(,"newName":"Robot"})"),
        quoted(root / "Robot" / "Robot.zarn"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Demo", "Robot"}));

    // Delete takes the project's folder and nothing a link inside it points at.
    write_tree_file(temp / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(temp / "outside", root / "Robot" / "link");
    EXPECT_EQ(ok("delete_project", R"({"path":)" + quoted(root / "Robot") + "}"), "null");
    EXPECT_FALSE(fs::exists(root / "Robot"));
    EXPECT_EQ(read_file(temp / "outside" / "keep.txt"), "keep");
    EXPECT_EQ(refused("delete_project", R"({"path":)" + quoted(temp / "outside") + "}"),
              "Refusing to delete outside the project folders: " + (temp / "outside").string());
    // The user's own folder outside the roots is no project to rename either.
    EXPECT_EQ(refused("rename_project", R"({"path":)" + quoted(temp / "outside") + R"(,"newName":"Mine"})"),
              "Refusing to rename outside the project folders: " + (temp / "outside").string());
    EXPECT_EQ(read_file(temp / "outside" / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(temp / "Mine"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Demo"}));

    // A damaged document is refused or salvaged and never rewritten.
    write_file(root / "Cut.zarn", R"({"name":"Cut","board":"b","build_target":{)");
    EXPECT_EQ(refused("load_project", R"({"path":)" + quoted(root / "Cut.zarn") + "}"),
              "Project configuration cannot be recovered from malformed JSON; original file preserved");
    EXPECT_EQ(read_file(root / "Cut.zarn"), R"({"name":"Cut","board":"b","build_target":{)");
    EXPECT_EQ(refused("save_project", R"({"path":1,"blocklyXml":"","code":""})"),
              "invalid args `path` for command `save_project`: invalid type: integer `1`, expected a string");
}

TEST_F(ProjectCommandsOverHost, ChangingTheRootsMovesNothing) {
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    fs::create_directories(temp / "desktop");
    write_file(temp / "desktop" / "config.json", R"({"project_root":)" + quoted(first) + "}");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(first) + "]");
    ok("create_project", R"({"name":"Old","board":"arduino:avr:uno"})");

    EXPECT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(second) + "]}"), "null");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(second) + "]");
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(first / "Old" / "Old.zarn"));

    // A refused change leaves the stored list as it was.
    write_file(root / "file", "");
    EXPECT_EQ(refused("set_project_roots", R"({"paths":[)" + quoted(root / "file") + "]}"),
              "工程目录不是文件夹: '" + (root / "file").string() + "'");
    EXPECT_EQ(read_file(temp / "desktop" / "config.json"),
              "{\n  \"project_roots\": [\n    " + quoted(second) + "\n  ],\n  \"project_root\": null\n}");

    EXPECT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(second) + "," + quoted(first) + "]}"), "null");
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Old"});
}

// Hostile paths and files: each is refused, a greeting sent with it is answered, and nothing outside the
// roots is touched.
TEST_F(ProjectCommandsOverHost, HostilePathsAndSpecialFilesAreRefusedWithoutStallingTheHost) {
    ok("set_project_roots", R"({"paths":[)" + quoted(root) + "]}");
    const fs::path outside = temp / "outside";
    fs::create_directories(outside);
    const fs::path demo = root / "Demo" / "Demo.zarn";
    write_tree_file(demo, "{}");
    ASSERT_EQ(::mkfifo((root / "Demo" / "pipe.cpp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside / "fifo.zarn").c_str(), 0600), 0);
    write_file(outside / "open.mix", [] {
        std::string text;
        for (int index = 0; index < 100'000; ++index) {
            text += "<xml><config>";
        }
        return text;
    }());
    const std::string nul_target = (outside / "nul_trick").string() + "\\u0000.zarn";
    const std::string save_as = R"(,"xml":"","code":"","board":"arduino:avr:uno"})";

    const struct {
        std::string command;
        std::string arguments;
        std::string refusal;  // the start of the rejection text
    } rows[] = {
        {"load_project", R"({"path":"/etc/passwd\u0000.zarn"})",
         "invalid args `path` for command `load_project`: a path must not contain a NUL character"},
        {"save_project_as", R"({"targetPath":")" + nul_target + "\"" + save_as,
         "invalid args `targetPath` for command `save_project_as`: a path must not contain a NUL character"},
        {"load_project", R"({"path":)" + quoted(outside / "fifo.zarn") + "}",
         "Failed to read file: not an ordinary file (a folder, device, FIFO or socket)"},
        {"prepare_project_open_v2", R"({"path":)" + quoted(outside / "fifo.zarn") + "}",
         R"({"code":"PROJECT_NOT_FILE")"},
        {"list_project_sources", R"({"path":)" + quoted(demo) + "}", "需要普通文件"},
        {"load_project", R"({"path":)" + quoted(outside / "open.mix") + "}",
         "Invalid .mix file: missing <xml>...</xml> payload"},
        {"write_project_source", R"({"path":)" + quoted(demo) + R"(,"name":" a.cpp","code":"int a;"})",
         "无效的工程源码文件名： a.cpp"},
        {"save_project_as", R"({"targetPath":)" + quoted(root / "CON.zarn") + save_as,
         "Project name is reserved by Windows"},
        {"save_project_as", R"({"targetPath":)" + quoted(root / "two\nlines.zarn") + save_as,
         "Project name must be a safe single filename without path separators"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.arguments.substr(0, 200));
        const std::vector<json::Value> answers =
            call_all({{row.command, row.arguments}, {"greet", R"({"name":"next"})"}});
        const json::Object& answer = answers.front().as_object();
        ASSERT_FALSE(answer.find("ok")->as_bool());
        const json::Value& error = *answer.find("error");
        const std::string text = error.kind() == json::Kind::string ? error.as_string() : json::write(error);
        EXPECT_TRUE(text.starts_with(row.refusal)) << text;
        EXPECT_TRUE(answers.back().as_object().find("ok")->as_bool());
    }

    std::vector<std::string> outside_entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
        outside_entries.push_back(entry.path().filename().string());
    }
    std::ranges::sort(outside_entries);
    EXPECT_EQ(outside_entries, (std::vector<std::string>{"fifo.zarn", "open.mix"}));
    EXPECT_FALSE(fs::exists(root / "CON.zarn"));
    EXPECT_FALSE(fs::exists(root / "Demo" / " a.cpp"));
}

TEST_F(ProjectCommandsOverHost, CommunityExamplesListAndOpenFromTheExamplesRoot) {
    const fs::path examples = temp / "examples";
    ::setenv("ZARN_V91_EXAMPLES_ROOT", examples.c_str(), 1);
    write_tree_file(examples / "Blink.zarn", R"({"name":"Blink","board":"arduino:avr:uno","xml":""})");
    write_tree_file(examples / "Servo.DOVREL",
                    R"({"name":"Servo","board":"arduino:avr:nano","xml":"","board_package_id":" "})");
    write_tree_file(examples / "Robot" / "Robot.zarn", R"({"name":"Robot","board":"b","xml":""})");
    write_tree_file(examples / "readme.md", "");

    EXPECT_EQ(ok("get_community_examples_dir_cmd", "{}"), quoted(examples));
    const json::Value listed = json::parse(ok("list_community_examples", "{}")).value();
    std::vector<std::string> entries;
    for (const json::Value& entry : listed.as_array()) {
        const json::Object& object = entry.as_object();
        entries.push_back(object.find("name")->as_string() + " " +
                          object.find("board_package_id")->as_string() + " " +
                          std::to_string(object.find("block_count")->as_u64()));
    }
    std::ranges::sort(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"Blink arduino:avr:uno 0", "Servo arduino:avr:nano 0"}));
    EXPECT_NE(
        ok("load_project", R"({"path":)" + quoted(examples / "Servo.DOVREL") + "}").find(R"("name":"Servo")"),
        std::string::npos);
    ::unsetenv("ZARN_V91_EXAMPLES_ROOT");
}

TEST_F(ProjectCommandsOverHost, ConcurrentSavesOfOneProjectNeverMixTheirFiles) {
    const fs::path folder = root / "Legacy";
    fs::create_directories(folder);
    const fs::path document = root / "Single.zarn";
    write_file(document, R"({"name":"Single","board":"arduino:avr:uno","xml":""})");
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int writer = 0; writer < 4; ++writer) {
            const std::string tag = fmt::format("{}-{}", round, writer);
            calls.emplace_back(
                "save_project",
                fmt::format(
                    R"({{"path":{},"blocklyXml":"ws {}","code":"code {}","options":"{{\"t\":\"{}\"}}"}})",
                    quoted(folder), tag, tag, tag));
            calls.emplace_back(
                "save_project_as",
                fmt::format(
                    R"({{"targetPath":{},"sourcePath":{},"xml":"ws {}","code":"code {}","board":"arduino:avr:uno"}})",
                    quoted(document), quoted(document), tag, tag));
        }
        for (const json::Value& answer : call_all(calls)) {
            ASSERT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
        }
        // Whichever save came last, its three files belong together.
        const std::string workspace = read_file(folder / "workspace.xml");
        const std::string tag = workspace.substr(3);
        EXPECT_EQ(read_file(folder / "Legacy.ino"), "code " + tag);
        EXPECT_EQ(
            json::parse(read_file(folder / "project.json")).value().as_object().find("options")->as_string(),
            "{\"t\":\"" + tag + "\"}");
        const json::Value single = json::parse(read_file(document)).value();
        EXPECT_EQ(single.as_object().find("code")->as_string(),
                  "code " + single.as_object().find("xml")->as_string().substr(3));
    }
}

TEST_F(ProjectCommandsOverHost, CheckpointsOfAProjectComeAndGo) {
    const fs::path project = root / "Demo" / "Demo.zarn";
    const std::string path = R"("projectPath":)" + quoted(project);
    const std::string input = "{" + path +
                              R"(,"reason":"before_upload","workspaceJson":"{}","code":"void loop(){}",)"
                              R"("board":"arduino:avr:uno","options":"{}","blockCount":0})";
    const json::Value summary =
        json::parse(ok("create_project_checkpoint", R"({"input":)" + input + "}")).value();
    const std::string id = summary.as_object().find("id")->as_string();
    EXPECT_EQ(summary.as_object().find("reason")->as_string(), "before_upload");
    EXPECT_EQ(ok("list_project_checkpoints", "{" + path + "}"), "[" + json::write(summary) + "]");
    const std::string checkpoint = R"(,"checkpointId":")" + id + "\"}";
    const json::Value loaded = json::parse(ok("load_project_checkpoint", "{" + path + checkpoint)).value();
    EXPECT_EQ(loaded.as_object().find("code")->as_string(), "void loop(){}");
    EXPECT_EQ(ok("delete_project_checkpoint", "{" + path + checkpoint), "null");
    EXPECT_EQ(ok("list_project_checkpoints", "{" + path + "}"), "[]");

    // The record's own members are checked before the body runs; the store's rules after.
    EXPECT_EQ(refused("create_project_checkpoint", R"({"input":{"projectPath":"p"}})"),
              "missing field `reason`");
    EXPECT_EQ(refused("load_project_checkpoint", "{" + path + R"(,"checkpointId":"../x"})"),
              "Invalid checkpoint id");
    EXPECT_EQ(ok("discard_project_recovery_drafts", "{" + path + "}"), "null");
}

}  // namespace
}  // namespace zarn::app::projects
