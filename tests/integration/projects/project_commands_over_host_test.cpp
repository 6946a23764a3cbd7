// The project commands behind a real loopback host, called over a window's WebSocket as the page
// calls them, on real files in temporary roots.
#include <sys/stat.h>

#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/projects/commands/project_commands.hpp"
#include "app/projects/opens/pending_opens.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "app/projects/state_stores/state_store_commands.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "app/shell/served_picker.hpp"
#include "app/shell/window_system.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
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

// Gives the path as a JSON string with its quotes and escapes, ready to be joined into request
// text. A newline in a file name therefore reaches the command as part of the path and does not
// break the request.
std::string quoted(const fs::path& path) {
    return json::write(json::Value(path.string()));
}

// Answers 0 when the file cannot be read by `stat`. An equal inode shows that a file was not
// replaced by a new one; a write in place would keep it too, so the tests compare the bytes or the
// folder's names beside it.
ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The command context base provides `context` and `temp`. Bases are built before members, so both
// are ready when the dispatcher and `root` are initialised from them.
class ProjectCommandsOverHost : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    // The lock, the opened projects and the store lock are declared before the command bodies made
    // from them, and so outlive them. Keep that order when adding another shared state.
    ProjectSourceLock source_lock;
    OpenedProjects opened;
    ai::AiStoreLock ai_store;
    dispatch::CommandBodies project_bodies = project_command_bodies(source_lock, opened, ai_store);
    ProjectOpenState open_state;
    dispatch::CommandBodies open_bodies = project_open_command_bodies(open_state);
    state_stores::StateStoreWrites store_writes;
    dispatch::CommandBodies store_bodies = state_stores::state_store_command_bodies(store_writes, opened);
    // Joins the tables of the project, open and store commands with the dispatcher's general ones,
    // so the host answers them all through one dispatcher, including `greet`.
    dispatch::CommandBodies bodies = dispatch::merge_command_bodies(
        {&project_bodies, &open_bodies, &store_bodies, &dispatch::command_bodies()});
    dispatch::Dispatcher dispatcher{context, bodies};
    NoFacilities facilities;
    std::unique_ptr<shell::LoopbackHost> host;
    std::optional<zarn::testing::Page> page;
    int next_id = 0;
    // Canonical, because answers and refusals are compared with these paths as text, and a link in
    // the temporary folder's own path would make them differ. The folder itself is not created
    // here.
    fs::path root = fs::canonical(temp.path()) / "projects";

    // The host is bound first, then given its dispatcher, and only then does the page connect. If
    // binding fails, `host` stays null, which TearDown allows for.
    void SetUp() override {
        auto bound = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(bound) << bound.error().message;
        host = std::move(*bound);
        host->serve(dispatcher, facilities);
        page.emplace(*host);
    }
    // The stores keep records of projects in the project folders only.
    void use_root_as_project_folder() {
        // Created before it is named as a root. A fatal assertion here leaves just this helper,
        // not the test that called it.
        fs::create_directories(root);
        ASSERT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(root) + "]}"), "null");
    }
    // gtest runs this even after a fatal failure in SetUp, hence the check for a host. The page
    // goes first, so its connection is closed before the host it talks to is stopped.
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
            // The right side is evaluated before the left, so the size is taken before the new id
            // is inserted: the first call gets index 0, the second 1. Ids keep counting through
            // the whole test, so an answer cannot be taken for that of an earlier call.
            index_of_id[++next_id] = index_of_id.size();
            page->send_raw(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", next_id, command, arguments));
        }
        // Answers are gathered by id and put at the index of their call, so the host may finish
        // the calls in any order.
        std::vector<json::Value> answers(calls.size());
        for (const auto& [id, index] : index_of_id) {
            answers.at(index) = page->answer(id);
        }
        return answers;
    }
    // The result text of a call that must succeed.
    std::string ok(const std::string& command, const std::string& arguments) {
        const json::Value answer = call_all({{command, arguments}}).front();
        // EXPECT is used because a fatal assertion needs a function that returns nothing. On an
        // unexpected failure the error text is returned instead, so the caller's comparison shows
        // it as well.
        EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << command << ": " << json::write(answer);
        const json::Value* result = answer.as_object().find("result");
        return result != nullptr ? json::write(*result) : json::write(*answer.as_object().find("error"));
    }
    // The rejection of a call that must fail, unquoted.
    std::string refused(const std::string& command, const std::string& arguments) {
        const json::Value answer = call_all({{command, arguments}}).front();
        EXPECT_FALSE(answer.as_object().find("ok")->as_bool()) << command << ": " << json::write(answer);
        const json::Value* error = answer.as_object().find("error");
        // A string error comes back as its bare text. An error that is an object, or a call that
        // succeeded against expectation, gives the whole answer as JSON, so a comparison with a
        // message fails visibly.
        return error != nullptr && error->kind() == json::Kind::string ? error->as_string()
                                                                       : json::write(answer);
    }
    // Sorted, so tests using it do not depend on the order in which the command lists projects.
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
    // The answer is compared as text, so the order of its members is part of what is checked. The
    // name `Demo` becomes both the folder and the document in it.
    EXPECT_EQ(
        ok("create_project", R"({"name":"Demo","board":"arduino:avr:uno","templateId":"empty"})"),
        R"({"name":"Demo","path":)" + quoted(demo) +
            R"(,"board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","block_count":0,"options":"{}"})");

    // The ordinary save of a document project, then the same save again: nothing is written.
    const std::string save =
        R"({"targetPath":)" + quoted(demo) + R"(,"sourcePath":)" + quoted(demo) +
        R"(,"xml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","code":"void loop(){}",)"
        R"("board":"arduino:avr:uno","options":"{}"})";
    // Unlike the answer of `create_project`, this one carries no `block_count`.
    EXPECT_EQ(
        ok("save_project_as", save),
        R"({"name":"Demo","path":)" + quoted(demo) +
            R"(,"board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","options":"{}"})");
    const std::string saved_text = read_file(demo);
    // Taken after the first save, which did write; the two saves that follow must leave both the
    // bytes and the inode as they are.
    const ino_t saved_inode = inode_of(demo);
    ok("save_project_as", save);
    // `save_project` sends neither board nor options, yet the document must stay the same, so
    // those members have to be kept from the stored file.
    ok("save_project",
       R"({"path":)" + quoted(demo) +
           R"(,"blocklyXml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","code":"void loop(){}"})");
    EXPECT_EQ(inode_of(demo), saved_inode);
    EXPECT_EQ(read_file(demo), saved_text);

    // The workspace returns under `xml` as the text that was sent, although it is JSON. A document
    // without a build target answers with null.
    EXPECT_EQ(
        ok("load_project", R"({"path":)" + quoted(demo) + "}"),
        R"({"xml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}","board":"arduino:avr:uno","name":"Demo",)"
        R"("options":"{}","board_package_id":"arduino:avr:uno","build_target":null})");

    // Save as: a folder project is copied whole into a new folder; an existing name is refused.
    write_file(root / "Demo" / "helper.h", "int helper;");
    // The target names a file directly in the root, but the source lives in a folder of its own,
    // so the copy becomes `Copy/Copy.zarn`: the stem of the target names the new folder.
    const std::string copy_args = R"({"targetPath":)" + quoted(root / "Copy.zarn") + R"(,"sourcePath":)" +
                                  quoted(demo) + R"(,"xml":"","code":"","board":"arduino:avr:uno"})";
    EXPECT_NE(ok("save_project_as", copy_args).find(quoted(root / "Copy" / "Copy.zarn")), std::string::npos);
    // No request mentions `helper.h`, so its presence shows that the folder was copied and not
    // just the document.
    EXPECT_EQ(read_file(root / "Copy" / "helper.h"), "int helper;");
    // The same request again now meets the folder it made; the existing copy is neither merged nor
    // replaced.
    EXPECT_EQ(refused("save_project_as", copy_args), "目标文件夹已存在：" + (root / "Copy").string());
    // A file the user wrote under a project's name. A save onto it must fail before it replaces
    // text that it cannot read as a project.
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
    // The folder and the document are renamed together, from `Copy/Copy.zarn` to
    // `Robot/Robot.zarn`, and the answer gives the new path of the document.
    EXPECT_EQ(
        ok("rename_project", R"({"path":)" + quoted(root / "Copy" / "Copy.zarn") + R"(,"newName":"Robot"})"),
        quoted(root / "Robot" / "Robot.zarn"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Demo", "Robot"}));

    // Delete takes the project's folder and nothing a link inside it points at.
    write_tree_file(temp / "outside" / "keep.txt", "keep");
    // A recursive delete that followed this link would take `keep.txt` with it.
    fs::create_directory_symlink(temp / "outside", root / "Robot" / "link");
    EXPECT_EQ(ok("delete_project", R"({"path":)" + quoted(root / "Robot") + "}"), "null");
    EXPECT_FALSE(fs::exists(root / "Robot"));
    EXPECT_EQ(read_file(temp / "outside" / "keep.txt"), "keep");
    // Refused because of where the folder lies, before anything in it is touched.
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
    // The text ends inside `build_target`. That loss is not salvaged, because opening the rest
    // would drop the project's configuration unnoticed.
    EXPECT_EQ(refused("load_project", R"({"path":)" + quoted(root / "Cut.zarn") + "}"),
              "Project configuration cannot be recovered from malformed JSON; original file preserved");
    EXPECT_EQ(read_file(root / "Cut.zarn"), R"({"name":"Cut","board":"b","build_target":{)");
    // A wrong type is caught while the arguments are decoded, so the message names the argument
    // and the command and comes in the decoder's words.
    EXPECT_EQ(refused("save_project", R"({"path":1,"blocklyXml":"","code":""})"),
              "invalid args `path` for command `save_project`: invalid type: integer `1`, expected a string");
}

TEST_F(ProjectCommandsOverHost, ChangingTheRootsMovesNothing) {
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    fs::create_directories(temp / "desktop");
    // An earlier form of the configuration, with a single `project_root`. It has to be read as a
    // list of one.
    write_file(temp / "desktop" / "config.json", R"({"project_root":)" + quoted(first) + "}");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(first) + "]");
    ok("create_project", R"({"name":"Old","board":"arduino:avr:uno"})");

    EXPECT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(second) + "]}"), "null");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(second) + "]");
    // The new root is empty, so the list is too, while the project stays on disk under the first
    // root.
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(first / "Old" / "Old.zarn"));

    // A refused change leaves the stored list as it was.
    write_file(root / "file", "");
    EXPECT_EQ(refused("set_project_roots", R"({"paths":[)" + quoted(root / "file") + "]}"),
              "工程目录不是文件夹: '" + (root / "file").string() + "'");
    // The list is stored and the old single member is set to null, so it cannot bring the first
    // root back. The comparison takes the whole file, indentation included.
    EXPECT_EQ(read_file(temp / "desktop" / "config.json"),
              "{\n  \"project_roots\": [\n    " + quoted(second) + "\n  ],\n  \"project_root\": null\n}");

    // Naming the first root again is enough to bring its project back into the list; nothing has
    // to be imported.
    EXPECT_EQ(ok("set_project_roots", R"({"paths":[)" + quoted(second) + "," + quoted(first) + "]}"), "null");
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Old"});
}

// The commands with the page's own file facilities beside them, whose dialogs are browser mode's served
// picker, with the home and the project roots as they are when asked.
class ProjectRootsOverHost : public ProjectCommandsOverHost {
protected:
    // Each of the three is built with the one before it or with the host: the window system gets
    // the picker, the facilities get the window system. Members are destroyed in reverse, so the
    // users go first.
    std::unique_ptr<shell::ServedPicker> picker;
    std::unique_ptr<shell::HeadlessWindowSystem> windows;
    std::unique_ptr<shell::Facilities> shell_facilities;

    // The page's standing scope, shared by the commands and the file facility: here the test's folder, as
    // a project root the page may write.
    shell::StandingScope standing{{}, [this] { return std::vector<fs::path>{temp.path()}; }};

    // Stands in for the base SetUp and does not call it, because the picker and the facilities
    // have to be made between binding the host and serving.
    void SetUp() override {
        // Made from `standing` before anything is served, and handed to the facilities below as
        // well, so a pick made through a dialog also counts for the commands. A derived fixture
        // has to set its own scope before this line runs.
        context.page_scope = std::make_shared<shell::PageScope>(standing);
        auto bound = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(bound) << bound.error().message;
        host = std::move(*bound);
        // The roots are given as a function, so a change through `set_project_roots` is seen the
        // next time they are asked for, without building the facilities again.
        const shell::ShellFolders folders{
                .app_data = temp / "desktop",
                .app_config = temp / "config",
                .documents = temp / "home" / "Documents",
                .home = temp / "home",
                .project_roots = [this] { return resolve_project_roots(context.paths.desktop_data_root()); },
                .data_roots = {},
                .examples = {},
            };
        // The port is known only once the host is bound.
        picker = std::make_unique<shell::ServedPicker>(*host, host->port(), folders);
        windows = std::make_unique<shell::HeadlessWindowSystem>(*picker);
        shell_facilities = std::make_unique<shell::Facilities>(
            folders, context.page_scope, *windows, *host, [](const std::string&) -> Result<void> { return {}; });
        host->serve(dispatcher, *shell_facilities, picker.get());
        page.emplace(*host);
    }
    // The answer of a facility call: its result, or its error prefixed with "refused: ".
    std::string facility(std::string_view name, std::string_view op, const std::string& arguments) {
        const int id = ++next_id;
        page->send_raw(
            fmt::format(R"({{"id":{},"facility":"{}","op":"{}","args":{}}})", id, name, op, arguments));
        const json::Value answer = page->answer(id);
        const bool ok = answer.as_object().find("ok")->as_bool();
        // A successful answer is read from `result`, a failed one from `error`. The chosen member
        // is dereferenced unchecked, so the answer must carry it.
        const json::Value& value = *answer.as_object().find(ok ? "result" : "error");
        const std::string text = value.kind() == json::Kind::string ? value.as_string() : json::write(value);
        // The prefix lets a test compare one string whether the facility granted the request or
        // not.
        return ok ? text : "refused: " + text;
    }
    // What the user chooses in the served picker for an open dialog with `options`: the dialog's answer,
    // or the picker's refusal prefixed with "refused: ".
    std::string pick(const std::string& options, const fs::path& path) {
        const int id = ++next_id;
        // Counted before the request goes out, so an event left from an earlier pick is not taken
        // for this one.
        const std::size_t seen = page->events.size();
        page->send_raw(fmt::format(R"({{"id":{},"facility":"dialog","op":"open","args":{}}})", id, options));
        page->read_until([&] { return page->events.size() > seen && page->events.back().first == shell::k_picker_event; });
        const std::string url = *json::find_string(page->events.back().second, "url");
        // `pick=` is five characters long, so the text after it names the pick. The picker
        // exchanges that name for the secret which `choose` asks for.
        const std::string secret = picker->secret_of(url.substr(url.find("pick=") + 5)).value_or("");
        // The choice goes to the picker object directly and not over HTTP; the dialog call sent
        // above stays open meanwhile.
        const shell::PickerAnswer chosen =
            picker->call("choose", secret, R"({"paths":[)" + quoted(path) + "]}");
        // A refused choice does not settle the dialog, so the helper returns here and does not
        // wait for an answer to it.
        if (chosen.status != 200) {
            return "refused: " + *json::find_string(chosen.body, "error");
        }
        // The chosen path arrives as the answer to the dialog call itself, under the id it was
        // sent with.
        const json::Value answer = page->answer(id);
        return answer.as_object().find("result")->as_string();
    }
    std::string picked_and_read(const fs::path& file) {
        // Picks first and then reads through the page's file facility, so the result shows whether
        // the pick really opened the file. A refused pick is returned without trying the read.
        const std::string picked = pick("{}", file);
        return picked.starts_with("refused: ")
                   ? picked
                   : facility("fs", "read_text_file", R"({"path":)" + quoted(file) + "}");
    }
};

// The page's scope as the application has it: its own folders and the project roots; the home and every
// other folder only through a pick. Every command that takes a path from the page is held to it.
class PageScopeOverHost : public ProjectRootsOverHost {
protected:
    fs::path home = fs::canonical(temp.path()) / "home";

    // The base has already given `standing` a value that covers the test's folder, so it is
    // replaced here. A constructor runs before SetUp, and SetUp builds the page's scope from it.
    // The roots are resolved anew whenever the scope asks.
    PageScopeOverHost() {
        standing = shell::StandingScope{
            {temp / "desktop", temp / "config"},
            [this] { return resolve_project_roots(context.paths.desktop_data_root()); }};
    }
    // The base SetUp may run before the configuration is written, because the scope reads the
    // roots when asked. `root` must exist before the links are created in it.
    void SetUp() override {
        ProjectRootsOverHost::SetUp();
        fs::create_directories(root);
        write_tree_file(temp / "desktop" / "config.json", R"({"project_roots":[)" + quoted(root) + "]}");
        write_tree_file(home / ".ssh" / "id_rsa", "PRIVATE KEY");
        write_tree_file(home / "notes.ino", "void setup() {}\nvoid loop() {}\n");
        // This link and the next lie inside a project root but lead out of it, one to a system
        // file and one into the home. A check of the path's text alone would let both through.
        fs::create_symlink("/etc/passwd", root / "passwd.ino");
        fs::create_symlink(home / "notes.ino", root / "notes.ino");
    }
    // These three helpers build the full refusal from the scope's own reason constants, so a
    // change of wording there needs no change here. This one is for reading, the next for writing,
    // the last for the system's folders.
    std::string outside_text(const fs::path& path) const {
        return "forbidden path: " + path.string() + ": " + std::string(shell::k_outside_scope_reason);
    }
    std::string unwritable_text(const fs::path& path) const {
        return "forbidden path: " + path.string() + ": " + std::string(shell::k_not_writable_reason);
    }
    std::string system_text(const fs::path& path) const {
        return "forbidden path: " + path.string() + ": " + std::string(shell::k_system_tree_reason);
    }
};

TEST_F(PageScopeOverHost, EveryPathCommandIsHeldToThePagesScope) {
    // A complete, valid document, so that the save can be refused for its path and nothing else.
    const std::string document =
        R"("document":{"format":"zarn-source-project","schemaVersion":1,"code":"void setup(){}\nvoid loop(){}\n"})";
    const std::string save_as = R"(,"xml":"","code":"","board":"arduino:avr:uno"})";
    // Reading outside the scope gives the outside text and writing there the not-writable one,
    // while a system folder gives its own text in both cases. `save_project_as` is held to the
    // scope on its source path as well as its target.
    const struct {
        std::string command;
        std::string arguments;
        std::string refusal;
    } rows[] = {
        // A final link out of the scope is not followed.
        {"open_source_project", R"({"path":)" + quoted(root / "passwd.ino") + "}", system_text(root / "passwd.ino")},
        {"open_source_project", R"({"path":)" + quoted(root / "notes.ino") + "}", outside_text(root / "notes.ino")},
        {"open_source_project", R"({"path":)" + quoted(home / "notes.ino") + "}", outside_text(home / "notes.ino")},
        {"save_source_project", R"({"path":)" + quoted(home / "new.ino") + "," + document + "}",
         unwritable_text(home / "new.ino")},
        {"save_project_as", R"({"targetPath":"/var/tmp/x.zarn")" + save_as, system_text("/var/tmp/x.zarn")},
        {"save_project_as", R"({"targetPath":"/dev/shm/x.zarn")" + save_as, system_text("/dev/shm/x.zarn")},
        {"save_project_as", R"({"targetPath":)" + quoted(home / "x.zarn") + save_as, unwritable_text(home / "x.zarn")},
        {"save_project_as", R"({"targetPath":)" + quoted(root / "y.zarn") + R"(,"sourcePath":)" +
                                quoted(home / ".ssh" / "id_rsa") + save_as,
         outside_text(home / ".ssh" / "id_rsa")},
        // Commands beyond the three first found: a root the page never picked would widen the scope itself.
        {"set_project_roots", R"({"paths":[)" + quoted(root) + "," + quoted(home / ".config" / "autostart") + "]}",
         unwritable_text(home / ".config" / "autostart")},
        {"load_project", R"({"path":)" + quoted(home / ".ssh" / "id_rsa") + "}", outside_text(home / ".ssh" / "id_rsa")},
        {"list_project_sources", R"({"path":)" + quoted(home / "notes.ino") + "}", outside_text(home / "notes.ino")},
        {"show_in_folder", R"({"path":)" + quoted(home / ".ssh") + "}", outside_text(home / ".ssh")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.arguments.substr(0, 200));
        // The whole message is compared, so a command that failed for another reason, such as a
        // file that does not exist, would not pass.
        EXPECT_EQ(refused(row.command, row.arguments), row.refusal);
    }
    // The refusals must come before any effect: no file, no parent folder, no entry among the
    // opened projects. `y.zarn` had a permitted target and must still not appear, because its
    // source was refused.
    EXPECT_FALSE(fs::exists(home / "new.ino"));
    EXPECT_FALSE(fs::exists(home / "x.zarn"));
    EXPECT_FALSE(fs::exists(root / "y.zarn"));
    EXPECT_FALSE(fs::exists(home / ".config"));
    EXPECT_FALSE(opened.contains(home / "x.zarn"));
    // The refused call listed `root` beside the forbidden folder; the stored list must stay as it
    // was.
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(root) + "]");
}

// What the user picked is let through for that window; the page's own open of a project lets nothing in.
TEST_F(PageScopeOverHost, APickLetsThatPathThroughAndThePagesOwnOpenDoesNot) {
    // The same file is refused without a pick in the test above, so the pick is what opens it
    // here.
    ASSERT_EQ(pick("{}", home / "notes.ino"), (home / "notes.ino").string());
    EXPECT_NE(ok("open_source_project", R"({"path":)" + quoted(home / "notes.ino") + "}").find("void loop()"),
              std::string::npos);
    const fs::path dropped = home / "Downloads" / "Lamp.zarn";
    write_tree_file(dropped, R"({"name":"Lamp","board":"arduino:avr:uno","xml":""})");
    // Loaded, prepared and loaded again without a pick. The third call would succeed if preparing
    // an open let the path into the scope by itself.
    EXPECT_EQ(refused("load_project", R"({"path":)" + quoted(dropped) + "}"), outside_text(dropped));
    EXPECT_EQ(refused("prepare_project_open_v2", R"({"path":)" + quoted(dropped) + "}"), outside_text(dropped));
    EXPECT_EQ(refused("load_project", R"({"path":)" + quoted(dropped) + "}"), outside_text(dropped));
    ASSERT_EQ(pick("{}", dropped), dropped.string());
    ok("prepare_project_open_v2", R"({"path":)" + quoted(dropped) + "}");
    EXPECT_NE(ok("load_project", R"({"path":)" + quoted(dropped) + "}").find(R"("name":"Lamp")"), std::string::npos);
    // The project is recorded as opened once the picked path has been loaded.
    EXPECT_TRUE(opened.contains(dropped));
    // Picking a folder permits it as a project root; the test above shows an unpicked one refused.
    ASSERT_EQ(pick(R"({"directory":true})", home / "Downloads"), (home / "Downloads").string());
    ok("set_project_roots", R"({"paths":[)" + quoted(root) + "," + quoted(home / "Downloads") + "]}");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(root) + "," + quoted(home / "Downloads") + "]");
}

// A system folder given as a root is refused and opens nothing to the page, also when an earlier
// configuration holds it; a folder that holds no project document is no project to delete.
TEST_F(ProjectRootsOverHost, SystemFoldersAreNoRootsAndAFolderWithoutADocumentIsNoProject) {
    use_root_as_project_folder();
    write_file(root / "mine.txt", "mine");
    // The control case: an ordinary file in the root can be picked and read, so the refusals below
    // are due to the system folders.
    EXPECT_EQ(picked_and_read(root / "mine.txt"), "mine");
    // Kept to show that the refused changes below do not alter the stored list, even though each
    // names the valid root first.
    const std::string config = read_file(temp / "desktop" / "config.json");

    for (const std::string& system : {std::string("/"), std::string("/etc")}) {
        SCOPED_TRACE(system);
        // The page cannot even name a system folder; the roots' own rule refuses it below.
        EXPECT_EQ(refused("set_project_roots",
                          R"({"paths":[)" + quoted(root) + "," + quoted(fs::path(system)) + "]}"),
                  "forbidden path: " + system + ": in the system's own folders");
        EXPECT_EQ(read_file(temp / "desktop" / "config.json"), config);
        EXPECT_TRUE(picked_and_read("/etc/passwd").starts_with("refused: "))
            << picked_and_read("/etc/passwd");
    }
    // Written straight to the file, past the command's check. The system folder must be dropped
    // when the roots are read, while the valid root beside it survives.
    write_file(temp / "desktop" / "config.json", R"({"project_roots":["/",)" + quoted(root) + "]}");
    EXPECT_EQ(ok("get_project_roots", "{}"), "[" + quoted(root) + "]");
    // An accepted `/` would have put this file inside a project root.
    EXPECT_TRUE(picked_and_read("/etc/passwd").starts_with("refused: "));

    // Source files such as `c.cpp` and `f.ino` are among them, and still do not make the folder a
    // project. One file lies in a subfolder, so a partly done delete would show there too.
    const std::vector<std::string> five{"a.txt", "b.jpg", "c.cpp", "d/e.txt", "f.ino"};
    for (const std::string& name : five) {
        write_tree_file(root / "Photos" / name, name);
    }
    EXPECT_EQ(refused("delete_project", R"({"path":)" + quoted(root / "Photos") + "}"),
              "Not a project: " + (root / "Photos").string());
    for (const std::string& name : five) {
        EXPECT_EQ(read_file(root / "Photos" / name), name);
    }
}

// Hostile paths and files: each is refused, a greeting sent with it is answered, and nothing outside the
// roots is touched.
TEST_F(ProjectCommandsOverHost, HostilePathsAndSpecialFilesAreRefusedWithoutStallingTheHost) {
    ok("set_project_roots", R"({"paths":[)" + quoted(root) + "]}");
    const fs::path outside = temp / "outside";
    fs::create_directories(outside);
    const fs::path demo = root / "Demo" / "Demo.zarn";
    write_tree_file(demo, "{}");
    // Opening a FIFO for reading waits until a writer appears, so a command that simply opened one
    // would never answer. One lies among the project's sources and the other carries a project's
    // extension.
    ASSERT_EQ(::mkfifo((root / "Demo" / "pipe.cpp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside / "fifo.zarn").c_str(), 0600), 0);
    // 100,000 repeats of 13 characters, 1.3 million in all, with no closing tag. A search that
    // began again at every opening tag would run to the end of the text each time.
    write_file(outside / "open.mix", [] {
        std::string text;
        for (int index = 0; index < 100'000; ++index) {
            text += "<xml><config>";
        }
        return text;
    }());
    // The doubled backslash keeps the escape as text in the request; the host's JSON decoder turns
    // it into a NUL. System calls end a path there, so an unchecked target would be written as
    // `nul_trick`, without its extension.
    const std::string nul_target = (outside / "nul_trick").string() + "\\u0000.zarn";
    const std::string save_as = R"(,"xml":"","code":"","board":"arduino:avr:uno"})";

    // Refusals are compared by their beginning, because some go on with details. The texts also
    // tell where a call stopped: in argument decoding, in the check of the file's kind, or in the
    // rules for names.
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
        // The greeting is sent together with the hostile call and must be answered as well, which
        // shows that the refused call does not hold up the host.
        const std::vector<json::Value> answers =
            call_all({{row.command, row.arguments}, {"greet", R"({"name":"next"})"}});
        const json::Object& answer = answers.front().as_object();
        ASSERT_FALSE(answer.find("ok")->as_bool());
        const json::Value& error = *answer.find("error");
        // Some commands reject with an object, such as the one holding `PROJECT_NOT_FILE`; it is
        // compared as JSON text.
        const std::string text = error.kind() == json::Kind::string ? error.as_string() : json::write(error);
        EXPECT_TRUE(text.starts_with(row.refusal)) << text;
        EXPECT_TRUE(answers.back().as_object().find("ok")->as_bool());
    }

    std::vector<std::string> outside_entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
        outside_entries.push_back(entry.path().filename().string());
    }
    std::ranges::sort(outside_entries);
    // Just the two files the test made itself; in particular no `nul_trick` from the shortened
    // path.
    EXPECT_EQ(outside_entries, (std::vector<std::string>{"fifo.zarn", "open.mix"}));
    EXPECT_FALSE(fs::exists(root / "CON.zarn"));
    EXPECT_FALSE(fs::exists(root / "Demo" / " a.cpp"));
}

TEST_F(ProjectCommandsOverHost, CommunityExamplesListAndOpenFromTheExamplesRoot) {
    const fs::path examples = temp / "examples";
    ::setenv("ZARN_V91_EXAMPLES_ROOT", examples.c_str(), 1);
    write_tree_file(examples / "Blink.zarn", R"({"name":"Blink","board":"arduino:avr:uno","xml":""})");
    // The extension is in capitals and the package id is a blank, so the listing has to ignore the
    // extension's case and treat the blank as no id.
    write_tree_file(examples / "Servo.DOVREL",
                    R"({"name":"Servo","board":"arduino:avr:nano","xml":"","board_package_id":" "})");
    // This project lies in a subfolder and the readme below has another extension; neither may
    // appear in the listing.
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
    // Both entries show their board as the package id: Blink has none stored and Servo has a blank
    // one.
    EXPECT_EQ(entries, (std::vector<std::string>{"Blink arduino:avr:uno 0", "Servo arduino:avr:nano 0"}));
    EXPECT_NE(
        ok("load_project", R"({"path":)" + quoted(examples / "Servo.DOVREL") + "}").find(R"("name":"Servo")"),
        std::string::npos);
    ::unsetenv("ZARN_V91_EXAMPLES_ROOT");
}

TEST_F(ProjectCommandsOverHost, ConcurrentSavesOfOneProjectNeverMixTheirFiles) {
    // A project given as a folder is saved as three files, `workspace.xml`, `Legacy.ino` and
    // `project.json`, so two saves could interleave between them. `Single.zarn` covers the form
    // with a single document.
    const fs::path folder = root / "Legacy";
    fs::create_directories(folder);
    const fs::path document = root / "Single.zarn";
    write_file(document, R"({"name":"Single","board":"arduino:avr:uno","xml":""})");
    // Each round sends eight calls at once, four writers with one save to the folder and one to
    // the document. Repeating the round gives an interleaving more chances to show.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int writer = 0; writer < 4; ++writer) {
            // Round 3, writer 2 has the tag `3-2`. One call puts the same tag in every text it
            // saves, so pieces from two calls can be told apart.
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
            // Saves that meet have to wait for one another; none may be turned away.
            ASSERT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
        }
        // Whichever save came last, its three files belong together.
        const std::string workspace = read_file(folder / "workspace.xml");
        // Drops the three characters `ws `, so `ws 3-2` leaves `3-2`. Which writer came last is
        // not known, so the tag is read from one file and the others are held to it.
        const std::string tag = workspace.substr(3);
        EXPECT_EQ(read_file(folder / "Legacy.ino"), "code " + tag);
        EXPECT_EQ(
            json::parse(read_file(folder / "project.json")).value().as_object().find("options")->as_string(),
            "{\"t\":\"" + tag + "\"}");
        const json::Value single = json::parse(read_file(document)).value();
        // In the single document the workspace and the code must likewise come from the same call.
        EXPECT_EQ(single.as_object().find("code")->as_string(),
                  "code " + single.as_object().find("xml")->as_string().substr(3));
    }
}

TEST_F(ProjectCommandsOverHost, CheckpointsOfAProjectComeAndGo) {
    // The project has to lie in a stored root, or the store would keep no record of it.
    use_root_as_project_folder();
    const fs::path project = root / "Demo" / "Demo.zarn";
    write_tree_file(project, "{}");
    const std::string path = R"("projectPath":)" + quoted(project);
    const std::string input = "{" + path +
                              R"(,"reason":"before_upload","workspaceJson":"{}","code":"void loop(){}",)"
                              R"("board":"arduino:avr:uno","options":"{}","blockCount":0})";
    const json::Value summary =
        json::parse(ok("create_project_checkpoint", R"({"input":)" + input + "}")).value();
    const std::string id = summary.as_object().find("id")->as_string();
    EXPECT_EQ(summary.as_object().find("reason")->as_string(), "before_upload");
    // The list must repeat the summary that creating the checkpoint returned, member for member.
    EXPECT_EQ(ok("list_project_checkpoints", "{" + path + "}"), "[" + json::write(summary) + "]");
    const std::string checkpoint = R"(,"checkpointId":")" + id + "\"}";
    const json::Value loaded = json::parse(ok("load_project_checkpoint", "{" + path + checkpoint)).value();
    EXPECT_EQ(loaded.as_object().find("code")->as_string(), "void loop(){}");
    EXPECT_EQ(ok("delete_project_checkpoint", "{" + path + checkpoint), "null");
    EXPECT_EQ(ok("list_project_checkpoints", "{" + path + "}"), "[]");

    // The record's own members are checked before the body runs; the store's rules after.
    EXPECT_EQ(refused("create_project_checkpoint", R"({"input":{)" + path + "}}"),
              "invalid args `input` for command `create_project_checkpoint`: missing field `reason`");
    // The id is checked for its form, so it cannot serve as a path out of the project's folder.
    EXPECT_EQ(refused("load_project_checkpoint", "{" + path + R"(,"checkpointId":"../x"})"),
              "Invalid checkpoint id");
    // Discarding succeeds although no draft was ever saved.
    EXPECT_EQ(ok("discard_project_recovery_drafts", "{" + path + "}"), "null");
}

// The digest the page sends with a draft: its state as a compact JSON array behind a tag.
std::string page_full_state_hash(std::string_view workspace, std::string_view code) {
    json::Array members;
    // The order is part of the digest: tag, workspace, code, board, FQBN, package id, options. The
    // three boards are equal texts, as in draft_input(); a change to any of these values there has
    // to be made here too.
    for (const std::string_view text :
         {std::string_view("recovery-draft-full-state-v1"), workspace, code,
          std::string_view("arduino:avr:uno"), std::string_view("arduino:avr:uno"),
          std::string_view("arduino:avr:uno"), std::string_view("{}")}) {
        members.emplace_back(std::string(text));
    }
    // The digest is taken over written JSON, so the page and the host must escape the texts alike
    // to reach the same value. The prefix belongs to the compared string.
    return "sha256:" + hash::sha256_hex(json::write(json::Value(std::move(members))));
}

class RecoveryDraftsOverHost : public ProjectCommandsOverHost {
protected:
    fs::path project = root / "Blink.zarn";
    // Filled in SetUp with the host's view of the document on disk. draft_input() sends its hash
    // and time back with every draft.
    json::Object baseline;

    // The order matters: the host must run before commands can be called, the root must be stored,
    // and the document must exist before its baseline is asked for.
    void SetUp() override {
        ProjectCommandsOverHost::SetUp();
        use_root_as_project_folder();
        write_tree_file(project, R"({"name":"Blink"})");
        baseline =
            json::parse(ok("get_project_recovery_baseline", "{" + path_member() + R"(,"projectId":null})"))
                .value()
                .as_object();
    }
    std::string path_member(const fs::path& path) const { return R"("projectPath":)" + quoted(path); }
    std::string path_member() const { return path_member(project); }
    // Every project has its own folder, named by the SHA-256 of its path text in bare hex, without
    // the `sha256:` prefix that the baseline carries.
    fs::path folder() const {
        return temp / "desktop" / "recovery-drafts-v1" / hash::sha256_hex(project.string());
    }

    // The input the page sends, all twelve members.
    json::Object draft_input(std::string_view workspace, std::string_view code) const {
        // The expected hash is computed from the same two texts, so the input is consistent until
        // a test replaces a member.
        return zarn::testing::arguments({
            {"projectPath", json::Value(project.string())},
            {"projectId", json::Value()},
            {"diskBaselineHash", *baseline.find("sha256")},
            {"diskBaselineModifiedAt", *baseline.find("modifiedAt")},
            {"workspaceJson", json::Value(std::string(workspace))},
            {"sourceCode", json::Value(std::string(code))},
            {"board", json::Value("arduino:avr:uno")},
            {"fqbn", json::Value("arduino:avr:uno")},
            {"boardPackageId", json::Value("arduino:avr:uno")},
            {"options", json::Value("{}")},
            {"buildTarget", json::Value()},
            {"expectedFullStateHash", json::Value(page_full_state_hash(workspace, code))},
        });
    }
    static std::string save_arguments(json::Object input) {
        return json::write(json::Value(zarn::testing::arguments({{"input", json::Value(std::move(input))}})));
    }
    // Goes through ok(), so a refused save fails the test here. The returned object is the summary
    // of the draft, not its content.
    json::Object save(std::string_view workspace, std::string_view code) {
        return json::parse(ok("save_recovery_draft", save_arguments(draft_input(workspace, code))))
            .value()
            .as_object();
    }
    // Keeps the order of the answer, unlike listed_names(), because the tests check that the
    // newest draft comes first.
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const json::Value listed = json::parse(ok("list_recovery_drafts", "{" + path_member() + "}")).value();
        for (const json::Value& entry : listed.as_array()) {
            ids.push_back(entry.as_object().find("id")->as_string());
        }
        return ids;
    }
    // A folder that does not exist gives an empty list instead of an exception. Subfolders such as
    // `_quarantine` are listed along with the drafts.
    std::vector<std::string> names_in(const fs::path& path) const {
        std::vector<std::string> names;
        if (fs::exists(path)) {
            for (const auto& entry : fs::directory_iterator(path)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::ranges::sort(names);
        return names;
    }
    // Serves loading and deleting alike. The id is written as JSON, so unusual ids reach the
    // command unchanged.
    std::string load_arguments(std::string_view id) const {
        return "{" + path_member() + R"(,"draftId":)" + json::write(json::Value(std::string(id))) + "}";
    }
};

TEST_F(RecoveryDraftsOverHost, DraftsAreFiledOnceListedNewestFirstAndLoadExactly) {
    EXPECT_EQ(baseline.find("projectPath")->as_string(), project.string());
    EXPECT_TRUE(std::regex_match(baseline.find("sha256")->as_string(), std::regex("sha256:[0-9a-f]{64}")));
    const std::string workspace_a = R"({"blocks":{"blocks":[{"type":"led"}]}})";
    // Text beyond ASCII, a tab, quotes and a control character: each has to survive the request,
    // the stored file and the digest, and a difference in escaping would show as a hash mismatch.
    const std::string code_a = "void loop(){}\n// \xE6\xB3\xA8\t\"q\"\x01";
    const json::Object first = save(workspace_a, code_a);
    const std::string first_id = first.find("id")->as_string();
    EXPECT_TRUE(std::regex_match(first_id, std::regex("[0-9]{13}-[0-9a-f]{32}"))) << first_id;
    EXPECT_EQ(first.find("projectName")->as_string(), "Blink");
    EXPECT_EQ(first.find("diskBaselineHash")->as_string(), baseline.find("sha256")->as_string());
    EXPECT_EQ(first.find("fullStateHash")->as_string(), page_full_state_hash(workspace_a, code_a));
    const fs::path first_file = folder() / (first_id + ".draft.json");
    // The size is that of the stored file, not of the workspace and code alone.
    EXPECT_EQ(first.find("byteSize")->as_u64(), fs::file_size(first_file));

    // The same state again answers the stored draft and writes nothing.
    const ino_t first_inode = inode_of(first_file);
    // The summaries are compared whole, so id and times must be those of the first save.
    EXPECT_EQ(json::write(json::Value(save(workspace_a, code_a))), json::write(json::Value(first)));
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{first_id + ".draft.json"});
    // The listing shows that no second file was added, the inode that the first was not replaced.
    EXPECT_EQ(inode_of(first_file), first_inode);

    // A, B, A leave three drafts; a fourth state leaves the newest three.
    const std::string b = save(R"({"b":1})", "b").find("id")->as_string();
    // The state equals the first draft, but B is the newest by now, so it is filed again under a
    // new id. Only a repeat of the newest draft is left out.
    const std::string a_again = save(workspace_a, code_a).find("id")->as_string();
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{a_again, b, first_id}));
    const std::string c = save(R"({"c":1})", "c").find("id")->as_string();
    // The first draft, the oldest of four, was removed; its state lives on in `a_again`.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{c, a_again, b}));

    const json::Value loaded = json::parse(ok("load_recovery_draft", load_arguments(a_again))).value();
    EXPECT_EQ(loaded.as_object().find("workspaceJson")->as_string(), workspace_a);
    EXPECT_EQ(loaded.as_object().find("sourceCode")->as_string(), code_a);
    // Loading returns the stored text itself, with the same member order and compact form.
    EXPECT_EQ(json::write(loaded), read_file(folder() / (a_again + ".draft.json")));

    // A draft edited by hand is quarantined with the reason, and never listed or loaded again.
    const fs::path c_file = folder() / (c + ".draft.json");
    // One letter of the code changes. The file is still valid JSON of the same length, so the
    // damage shows only against the full-state hash stored with it.
    write_file(c_file, std::regex_replace(read_file(c_file), std::regex(R"("sourceCode":"c")"),
                                          R"("sourceCode":"x")"));
    const std::string refusal = refused("load_recovery_draft", load_arguments(c));
    // The quarantined file keeps its name and gets a further suffix that the test does not know,
    // so the message is checked at its two ends.
    EXPECT_TRUE(refusal.starts_with("Recovery draft is damaged and was quarantined at '" +
                                    (folder() / "_quarantine" / (c + ".draft.json.")).string()))
        << refusal;
    EXPECT_TRUE(refusal.ends_with("': Recovery draft full-state hash does not match its payload")) << refusal;
    // The damaged file has left the folder, so a second load finds nothing instead of reporting
    // the damage again.
    EXPECT_EQ(refused("load_recovery_draft", load_arguments(c)), "Recovery draft was not found");
    const fs::path b_file = folder() / (b + ".draft.json");
    write_file(b_file, std::regex_replace(read_file(b_file), std::regex(R"("sourceCode":"b")"),
                                          R"("sourceCode":"y")"));
    // Listing also checks the drafts: the one edited here is moved away and left out, and the call
    // still succeeds with the intact one.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{a_again});
    EXPECT_EQ(names_in(folder() / "_quarantine").size(), 2U);
    EXPECT_EQ(ok("delete_recovery_draft", load_arguments(a_again)), "null");
    // Deleting a draft that is already gone succeeds as well, so a repeated request does no harm.
    EXPECT_EQ(ok("delete_recovery_draft", load_arguments(a_again)), "null");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{});
}

TEST_F(RecoveryDraftsOverHost, BadInputIsRefusedAndChangesNothing) {
    const json::Object kept = save("{}", "kept");
    // Compared again after the refusals, when no name may have been added or removed.
    const std::vector<std::string> stored = names_in(folder());

    for (const std::string& id :
         {std::string("."), std::string("/"), std::string(" a"), std::string(97, 'a')}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refused("load_recovery_draft", load_arguments(id)), "Invalid recovery draft id");
        EXPECT_EQ(refused("delete_recovery_draft", load_arguments(id)), "Invalid recovery draft id");
    }
    // With 96 letters the id passes the check of its form and is merely not found, so 96 is the
    // longest length allowed; the 97 above are refused as invalid.
    EXPECT_EQ(refused("load_recovery_draft", load_arguments(std::string(96, 'a'))),
              "Recovery draft was not found");

    // Takes the input by value, so replacing a member leaves `base` intact for the next case.
    const auto with = [&](json::Object input, std::string_view key, json::Value value) {
        input.set(std::string(key), std::move(value));
        return save_arguments(std::move(input));
    };
    const json::Object base = draft_input("{}", "new");
    // The counted members of this input add up to one byte over the limit.
    const std::size_t counted = project.string().size() + baseline.find("sha256")->as_string().size() +
                                baseline.find("modifiedAt")->as_string().size() + 2 + 3 * 15 + 2 +
                                page_full_state_hash("{}", "").size();
    // A FIFO is neither a file nor a folder, and the link below points at nothing: two paths that
    // exist by name but hold no project.
    ASSERT_EQ(::mkfifo((root / "pipe.zarn").c_str(), 0600), 0);
    fs::create_symlink(root / "gone.zarn", root / "dangling.zarn");
    // The first source is 8 MiB + 1 - `counted` long, which brings the total to 8,388,609 bytes.
    // In `counted`, each 2 is a `{}` and `3 * 15` stands for three times `arduino:avr:uno`. The
    // digest no longer fits in the first two cases either, so their messages show that size and
    // form are checked before it.
    const std::pair<std::string, std::string> cases[] = {
        {with(base, "sourceCode", json::Value(std::string(8 * 1024 * 1024 + 1 - counted, 'x'))),
         "Recovery draft is too large (maximum 8 MiB)"},
        {with(base, "workspaceJson", json::Value("[]")), "Recovery workspace must be a JSON object"},
        {with(base, "expectedFullStateHash", json::Value(page_full_state_hash("{}", "other"))),
         "Client and backend full-state hashes do not match"},
        {with(base, "projectPath", json::Value((root / "pipe.zarn").string())),
         "Project path is neither a file nor a directory"},
        {with(base, "projectPath", json::Value((root / "dangling.zarn").string())),
         "Project path is unavailable: No such file or directory"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(refused("save_recovery_draft", arguments), message);
    }
    EXPECT_EQ(names_in(folder()), stored);
    // A single project folder remains, so the refused paths did not get folders of their own.
    EXPECT_EQ(names_in(temp / "desktop" / "recovery-drafts-v1").size(), 1U);

    // A draft copied into another project's folder is that folder's damage, not a draft of it.
    const fs::path other = root / "Other.zarn";
    write_file(other, "{}");
    // No draft was ever saved for this project, so the folder is made by hand under the name the
    // store would look for.
    const fs::path other_folder = temp / "desktop" / "recovery-drafts-v1" / hash::sha256_hex(other.string());
    fs::create_directories(other_folder);
    const std::string id = kept.find("id")->as_string();
    // The copy is byte for byte a valid draft; the only thing wrong with it is the project it
    // belongs to.
    fs::copy_file(folder() / (id + ".draft.json"), other_folder / (id + ".draft.json"));
    // The foreign draft is not offered and the listing does not fail. It goes into the other
    // project's quarantine.
    EXPECT_EQ(ok("list_recovery_drafts", "{" + path_member(other) + "}"), "[]");
    EXPECT_EQ(names_in(other_folder / "_quarantine").size(), 1U);
    // The original stays where it was and is still listed for its own project.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{id});
}

}  // namespace
}  // namespace zarn::app::projects
