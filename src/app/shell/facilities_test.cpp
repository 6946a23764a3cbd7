/*
 * Tests the facilities against a temporary folder tree, with the window system, the event sink and
 * the URL opener replaced by objects that record or answer from a queue. The fixture's `call`
 * sends a request through `handle`, so the permission sets, the page scope and the operation are
 * tested together. Two tests call `fs_op_on_checked_path` directly, to reach the step after the
 * check. State builds up within a test: a queued dialog answer or an added project root widens
 * what later calls may do, so the order of the calls matters. Each test starts again with a fresh
 * fixture, and the last one covers base64 alone.
 */
#include "app/shell/facilities.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json/writer.hpp"
#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

// One sent event with its own copies of the names, since the sink gets them as views that need not
// outlive the call.
struct SentEvent {
    std::string window;  // empty: to every window
    std::string event;
    json::Value payload;
};

// Delivers nothing and keeps the events in the order they were sent, so a test can check the
// target and the payload.
class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view event, json::Value payload) override {
        sent.push_back({"", std::string(event), std::move(payload)});
    }
    void emit_to(std::string_view window, std::string_view event, json::Value payload) override {
        sent.push_back({std::string(window), std::string(event), std::move(payload)});
    }
    std::vector<SentEvent> sent;
};

// Lets a test write call arguments as one expression. The elements of an initializer list are
// const, so the values are copied, not moved.
json::Value object_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

// The system's dialogs, answered from a queue as the user answers them; an empty queue refuses.
class ScriptedWindows final : public WindowSystem {
public:
    std::vector<std::string> window_labels() override { return m_labels; }
    // Accepts any label and URL, so when a window is missing from the list afterwards, the refusal
    // came from the facilities and not from here.
    Result<void> create_window(const WindowSpec& spec) override {
        m_labels.push_back(spec.label);
        return {};
    }
    // These five keep no state and succeed for any label. A test that uses them sees only whether
    // the call was let through.
    Result<void> show(const std::string&) override { return {}; }
    Result<void> set_focus(const std::string&) override { return {}; }
    Result<void> close(const std::string&) override { return {}; }
    Result<void> destroy(const std::string&) override { return {}; }
    Result<void> toggle_maximize(const std::string&) override { return {}; }
    // Replies before it returns, where a real dialog waits for the user. The fixture's `call`
    // relies on this. The request itself is ignored, so the answers must be queued in the order
    // the dialogs are run.
    void run_dialog(DialogRequest, CommandReply reply) override {
        if (answers.empty()) {
            reply(std::unexpected(json::Value("no dialog")));
            return;
        }
        reply(answers.front());
        answers.erase(answers.begin());
    }

    // Filled by a test ahead of the dialog that is to use it. Each dialog takes one from the
    // front.
    std::vector<json::Value> answers;

private:
    // Starts with the main window, as if the program had already opened it.
    std::vector<std::string> m_labels{"main"};
};

class FacilitiesTest : public ::testing::Test {
protected:
    // Makes only a part of the tree. `product`, `runtime` and the secrets folder are named in
    // `m_folders` but appear only when a test writes into them, and `outside` belongs to no folder
    // of the scope.
    FacilitiesTest() {
        for (const char* folder :
             {"home", "home/Documents", "home/Documents/Ostrel/Projects", "home/examples", "data", "config", "outside",
              "store"}) {
            std::filesystem::create_directories(m_temp / folder);
        }
    }

    // Returns the reply as a plain value, which works because the replacements above answer before
    // `handle` returns.
    CommandResult call(std::string window, std::string facility, std::string op, json::Value args) {
        std::optional<CommandResult> answer;
        int answers = 0;
        m_facilities.handle(
            FacilityCall{std::move(window), std::move(facility), std::move(op), std::move(args)},
            [&](CommandResult result) {
                ++answers;
                answer = std::move(result);
            });
        // Counting catches a handler that replies twice as well as one that does not reply, which
        // the optional alone would not tell apart from a good answer.
        EXPECT_EQ(answers, 1);
        return answer.value_or(std::unexpected(json::Value("no answer")));
    }

    // The same for the main window, which is the caller in nearly all of these calls.
    CommandResult call(std::string facility, std::string op, json::Value args) {
        return call("main", std::move(facility), std::move(op), std::move(args));
    }

    // Members are built in the order they are declared: the folder comes first because the paths
    // below are made from it, and `m_facilities` last because it refers to the others.
    testing::TempDir m_temp;
    // The function in `m_folders` returns this list as it is at the time of asking, so a test can
    // add a project root after the facilities were built.
    std::vector<std::filesystem::path> m_roots{m_temp / "home/Documents/Ostrel/Projects"};
    ScriptedWindows m_windows;
    RecordingEvents m_events;
    std::vector<std::string> m_opened;
    // Set by position in the order of `ShellFolders`. The data roots hold a folder that does not
    // exist at first and a relative path, so the scope has to cope with both.
    ShellFolders m_folders{m_temp / "data",
                           m_temp / "config",
                           m_temp / "home/Documents",
                           m_temp / "home",
                           [this] { return m_roots; },
                           {m_temp / "store", m_temp / "product", "relative"},
                           m_temp / "home/examples",
                           {m_temp / "runtime/zarn", m_temp / "home/.local/share/zarn/secrets"}};
    // Gets copies of the folders but references to the windows and events, so what a test queues
    // or reads there is what the facilities use. The opener notes the URL and reports success
    // without starting anything.
    Facilities m_facilities{m_folders, std::make_shared<PageScope>(standing_scope(m_folders)), m_windows, m_events,
                            [this](const std::string& url) -> Result<void> {
                                m_opened.push_back(url);
                                return {};
                            }};

    std::filesystem::path projects() const { return m_temp / "home/Documents/Ostrel/Projects"; }
};

TEST_F(FacilitiesTest, RefusedOperationsDoNothing) {
    // The folder `outside` exists, so a write let through by mistake would succeed and leave a
    // file that the end of the test finds.
    const std::string outside = (m_temp / "outside/x.txt").string();
    struct Case {
        std::string window;
        std::string facility;
        std::string op;
        json::Value args;
    };
    // The rows differ in what is wrong: the place or form of the path, the window, the URL, the
    // operation, the facility or the label. In the row with the NUL byte, the length 18 keeps that
    // byte, where a plain literal would end at it. A C function would read that path as
    // `outside/x.txt`, while the whole text climbs on to `home/x.txt`.
    const Case cases[] = {
        {"main", "fs", "write_text_file", object_of({{"path", outside}, {"contents", "x"}})},
        {"main", "fs", "write_text_file", object_of({{"path", "relative.txt"}, {"contents", "x"}})},
        {"main", "fs", "write_text_file",
         object_of({{"path", outside + std::string("\0/../../home/x.txt", 18)}, {"contents", "x"}})},
        {"main", "fs", "write_text_file",
         object_of({{"path", (m_temp / "home/../outside/x.txt").string()}, {"contents", "x"}})},
        {"stranger", "fs", "write_text_file",
         object_of({{"path", (m_temp / "home/x.txt").string()}, {"contents", "x"}})},
        {"main", "opener", "open_url", object_of({{"url", "file:///etc/passwd"}})},
        {"stranger", "opener", "open_url", object_of({{"url", "https://example.com"}})},
        {"main", "opener", "open_path", object_of({{"path", "/usr/bin/xterm"}})},
        {"main", "shell", "spawn", object_of({{"program", "sh"}})},
        {"main", "window", "set_title", object_of({{"title", "x"}})},
        {"main", "window", "create", object_of({{"label", "third"}})},
        {"main", "window", "create",
         object_of({{"label", "zarn-console-window"}, {"url", "https://evil.example/"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.facility + "." + c.op);
        EXPECT_FALSE(call(c.window, c.facility, c.op, c.args));
    }
    // Compares the exact words of the two sources of refusal: here the scope, which names the path
    // and the reason, and below the permission sets, which name the facility and the operation.
    EXPECT_EQ(call("fs", "write_text_file", object_of({{"path", "x"}})).error(),
              json::Value("forbidden path: x: not an absolute path"));
    EXPECT_EQ(call("shell", "spawn", json::Object{}).error(), json::Value("shell.spawn not allowed"));
    // An error answer alone does not show that nothing happened, so the disk, the opener and the
    // window list are looked at as well.
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(m_opened.empty());
    EXPECT_EQ(m_windows.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(FacilitiesTest, FilesInsideTheScopeAreReadAndWritten) {
    const std::string text_path = (projects() / "Blink/notes.txt").string();
    // The folder is made through the page's own call, so the writes below rest on a `mkdir` that
    // worked. The assertion ends the test if it did not.
    ASSERT_TRUE(call("fs", "mkdir", object_of({{"path", (projects() / "Blink").string()}})));
    ASSERT_TRUE(call("fs", "write_text_file", object_of({{"path", text_path}, {"contents", "héllo"}})));
    // The other window reads what the main one wrote: project roots are in reach of both windows
    // without a pick.
    EXPECT_EQ(*call("zarn-console-window", "fs", "read_text_file", object_of({{"path", text_path}})),
              json::Value("héllo"));
    const std::string bytes_path = (projects() / "Blink/blob.bin").string();
    // The length keeps the leading zero byte, at which a C string would end. 0xff occurs in no
    // UTF-8 text, so these bytes can only travel as base64.
    const std::string bytes("\x00\xff\x10z", 4);
    ASSERT_TRUE(call("fs", "write_file", object_of({{"path", bytes_path}, {"data", base64_encode(bytes)}})));
    // Looks at the disk itself, so an encoding mistake that cancels out between writing and
    // reading would still show.
    EXPECT_EQ(testing::read_file(bytes_path), bytes);
    // The app's own folders are read, not written.
    testing::write_file(m_temp / "data/blob.bin", bytes);
    // This reads the copy in the project. The one just put into `data` is for the listing further
    // down.
    EXPECT_EQ(*call("fs", "read_file", object_of({{"path", bytes_path}})), json::Value(base64_encode(bytes)));
    EXPECT_EQ(*call("fs", "exists", object_of({{"path", bytes_path}})), json::Value(true));
    const auto stat = call("fs", "stat", object_of({{"path", bytes_path}}));
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat->as_object().find("size"), json::Value(4));
    EXPECT_EQ(*stat->as_object().find("isFile"), json::Value(true));
    const auto listing = call("fs", "read_dir", object_of({{"path", (m_temp / "data").string()}}));
    ASSERT_TRUE(listing);
    // `data` was empty until the test put the file there, so exactly one entry is right. The
    // assertion must stop the test, since the next line takes the first entry.
    ASSERT_EQ(listing->as_array().size(), 1u);
    EXPECT_EQ(*listing->as_array()[0].as_object().find("name"), json::Value("blob.bin"));
}

// The page's look at an entry is the file layer's: its write time as the rest of the program sees it (here
// a file system keeping whole seconds), a look that fails in the system's own words.
TEST_F(FacilitiesTest, TheLookAtAnEntryIsTheFileLayers) {
    platform::fs::testing::FakeDisk disk;
    // Set for the temporary folder before the file is written, so the looks below see times cut to
    // whole seconds.
    disk.whole_seconds(m_temp.path());
    const std::filesystem::path file = projects() / "notes.txt";
    testing::write_tree_file(file, "mine");
    // Access and write time, both 1000.5 s after the epoch. With whole seconds kept, the expected
    // `mtime` is 1000000, where an answer taken from the raw time would be 1000500.
    const std::timespec written[2] = {{1000, 500'000'000}, {1000, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), written, 0), 0);
    // The two failing rows have different causes: a name that does not exist and a path that goes
    // on below an ordinary file. `exists` answers false to both, while `stat` must keep the
    // system's words apart.
    const struct {
        std::filesystem::path path;
        bool exists;
        CommandResult stat;
    } rows[] = {
        {file, true, object_of({{"isFile", true}, {"isDirectory", false}, {"isSymlink", false}, {"size", 4},
                                {"mtime", std::int64_t{1'000'000}}})},
        {projects() / "missing.txt", false,
         std::unexpected(json::Value("failed to get metadata of " + (projects() / "missing.txt").string() +
                                     ": No such file or directory"))},
        {file / "below", false,
         std::unexpected(json::Value("failed to get metadata of " + (file / "below").string() + ": Not a directory"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const json::Value args = object_of({{"path", row.path.string()}});
        // Goes past the permission sets and the scope, so the answers are those of the operation
        // alone.
        EXPECT_EQ(fs_op_on_checked_path({"main", "fs", "exists", args}, row.path), json::Value(row.exists));
        EXPECT_EQ(fs_op_on_checked_path({"main", "fs", "stat", args}, row.path), row.stat);
    }
}

// A text read hands the page only UTF-8: anything else is refused with its path and the reason, which
// the page says in its own language.
TEST_F(FacilitiesTest, ATextReadRefusesAFileThatIsNotUtf8) {
    // Four ways to fail: binary content, a text in another encoding, a two-byte character cut
    // after its first byte, and a surrogate, which has the shape of a three-byte character but is
    // not allowed in UTF-8. The literal of the first row is split after `\x7f` because the `E`
    // would otherwise be read as a further hex digit, and its length keeps the zero byte.
    const struct {
        std::string name;
        std::string bytes;
    } rows[] = {
        {"blob.bin", std::string("\x7f" "ELF\x02\x01\x00\xff\xfe", 9)},
        {"gbk.ino", "// \xc4\xe3\xba\xc3\nvoid setup() {}\n"},
        {"cut.txt", "caf\xc3"},
        {"surrogate.txt", "\xed\xa0\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path file = projects() / row.name;
        testing::write_file(file, row.bytes);
        EXPECT_EQ(call("fs", "read_text_file", object_of({{"path", file.string()}})).error(),
                  json::Value("cannot read as text: " + file.string() + ": the file is not UTF-8"));
        // The same file can still be read as bytes, so the refusal concerns the text read and not
        // the file.
        EXPECT_EQ(*call("fs", "read_file", object_of({{"path", file.string()}})),
                  json::Value(base64_encode(row.bytes)));
    }
    const std::filesystem::path utf8 = projects() / "utf8.ino";
    // Characters of several bytes pass unchanged, so the test is for valid UTF-8 and not for plain
    // ASCII.
    testing::write_file(utf8, "// \xe4\xbd\xa0\xe5\xa5\xbd\n");
    EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", utf8.string()}})),
              json::Value("// \xe4\xbd\xa0\xe5\xa5\xbd\n"));
}

TEST_F(FacilitiesTest, LinksInsideTheScopeCannotLeadOutside) {
    testing::write_file(m_temp / "outside/secret.txt", "secret");
    // Two shapes of link: a folder on the way and the file itself. By their text both paths lie in
    // the project root, so only resolving them shows that they lead to `outside`.
    std::filesystem::create_symlink(m_temp / "outside", projects() / "way-out");
    std::filesystem::create_symlink(m_temp / "outside/secret.txt", projects() / "secret.ino");
    for (const std::filesystem::path& link : {projects() / "way-out/secret.txt", projects() / "secret.ino"}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(call("fs", "read_text_file", object_of({{"path", link.string()}})));
    }
}

TEST_F(FacilitiesTest, TheDataRootsOutsideTheHomeAreInTheScopeAndNothingBesideThem) {
    const std::filesystem::path blocks = m_temp / "store/libraries/arduino_avr_uno/acme/blocks/blocks.json";
    testing::write_tree_file(blocks, "[]");
    // The name begins like the data root `store`. A comparison of plain text beginnings would let
    // it in; the comparison has to end at a whole folder name.
    testing::write_tree_file(m_temp / "store-other/blocks.json", "[]");
    EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", blocks.string()}})), json::Value("[]"));
    EXPECT_EQ(*call("zarn-console-window", "fs", "exists", object_of({{"path", blocks.string()}})),
              json::Value(true));
    // Both exist on the disk, so the refusal comes from the scope and not from a failed open. The
    // second is a folder, which is refused before the operation finds out what it is.
    for (const std::filesystem::path& refused : {m_temp / "store-other/blocks.json", m_temp / "outside"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(call("fs", "read_text_file", object_of({{"path", refused.string()}})).error(),
                  json::Value("forbidden path: " + refused.string() + ": " + std::string(k_outside_scope_reason)));
    }
}

// A script in the page must not reach the user's start-up files or keys: the home and Documents are no
// standing scope, only the app's own folders, the project roots and the examples are.
TEST_F(FacilitiesTest, WithoutAPickTheHomesStartUpFilesAndKeysAreOutOfReach) {
    const std::filesystem::path home = m_temp / "home";
    // The files are really there, so a read that got past the scope would succeed and show up as a
    // failed test.
    testing::write_tree_file(home / ".ssh/id_rsa", "PRIVATE KEY");
    testing::write_tree_file(home / ".bashrc", "# mine\n");
    // Writes and reads are mixed because the expected reason depends on the use. Some targets do
    // not exist yet, so making a new file or folder is covered beside replacing one.
    const struct {
        std::string op;
        std::filesystem::path path;
    } refused[] = {
        {"write_text_file", home / ".bashrc"},
        {"write_text_file", home / ".config/autostart/x.desktop"},
        {"write_text_file", home / ".ssh/authorized_keys"},
        {"write_text_file", home / ".local/share/applications/x.desktop"},
        {"write_text_file", home / "Documents/notes.txt"},
        {"mkdir", home / ".config/autostart"},
        {"read_text_file", home / ".ssh/id_rsa"},
        {"read_file", home / ".ssh/id_rsa"},
        {"read_dir", home / ".ssh"},
        {"exists", home / ".ssh/id_rsa"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.op + " " + row.path.string());
        for (const char* window : {"main", "zarn-console-window"}) {
            // One argument object serves all the operations, so none of them can fail for a
            // missing argument instead of the scope. `recursive` would let a `mkdir` make the
            // parents too.
            const auto answer = call(window, "fs", row.op,
                                     object_of({{"path", row.path.string()}, {"contents", "evil"}, {"recursive", true}}));
            ASSERT_FALSE(answer);
            // A write is told that the place is not writable, a read that it is outside the scope,
            // although the folder is the same.
            const bool writes = row.op == "write_text_file" || row.op == "mkdir";
            EXPECT_EQ(answer.error(), json::Value("forbidden path: " + row.path.string() + ": " +
                                                  std::string(writes ? k_not_writable_reason : k_outside_scope_reason)));
        }
    }
    EXPECT_EQ(testing::read_file(home / ".bashrc"), "# mine\n");
    // The names are the topmost ones that a stray write or `mkdir` would have left behind:
    // `.config` covers the autostart folder, `.local` the applications.
    for (const char* made : {".config", ".ssh/authorized_keys", ".local", "Documents/notes.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(home / made)) << made;
    }
    // The standing folders themselves stay in reach: the project roots to write, the rest to read.
    EXPECT_TRUE(call("fs", "mkdir", object_of({{"path", (projects() / "A").string()}, {"recursive", true}})));
    EXPECT_TRUE(call("fs", "write_text_file", object_of({{"path", (projects() / "A/A.zarn").string()}, {"contents", "{}"}})));
    for (const std::filesystem::path& standing : {m_temp / "config/settings.json", m_temp / "data/state.json",
                                                  m_temp / "home/examples/Blink/Blink.zarn", projects() / "A/A.zarn"}) {
        // The file is put there directly on the disk, since the page itself may not write the
        // first three. What is tested is the read after it.
        SCOPED_TRACE(standing);
        testing::write_tree_file(standing, "{}");
        EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", standing.string()}})), json::Value("{}"));
    }
    // The examples can be read but not written, and the reason is that of a place outside the
    // writable roots, not that of a kept tree: they are not in the kept list.
    EXPECT_EQ(call("fs", "write_text_file", object_of({{"path", (m_temp / "home/examples/Blink/Blink.zarn").string()},
                                                       {"contents", "x"}})).error(),
              json::Value("forbidden path: " + (m_temp / "home/examples/Blink/Blink.zarn").string() + ": " +
                          std::string(k_not_writable_reason)));
}

// A tree the core executes or reads as a build recipe is a command line for whoever writes it: the page
// writes none of them, with no pick, inside a picked folder that holds them or below a project root.
TEST_F(FacilitiesTest, ThePageWritesNoTreeTheAppKeepsWhereverItLies) {
    // Stands for an installed core below the data root `store`. The end of the test reads from it
    // again.
    const std::filesystem::path core = m_temp / "store/packages/arduino/hardware/avr/1.8.6";
    const std::filesystem::path trees[] = {
        core / "platform.txt",
        core / "platform.local.txt",
        m_temp / "store/packages/arduino/tools/avrdude/6.3.0/bin/avrdude",
        m_temp / "store/bin/arduino-cli",
        m_temp / "store/arduino-cli.yaml",
        m_temp / "store/sketchbook/libraries/Servo/src/Servo.h",
        m_temp / "store/libraries/Servo/library.properties",
        m_temp / "product/updates/zarn-setup.bin",
        // Not named above: the build cache, the desktop data's board packages, the temp root's builds.
        m_temp / "store/cache/ccache/a/b/object.o",
        m_temp / "data/Zarn/boards/acme/1.0/platform.txt",
        m_temp / "runtime/zarn/ZARN_Builds/a/sketch.ino.cpp",
    };
    for (const std::filesystem::path& tree : trees) {
        // `platform.local.txt` is left out to cover a file that does not exist yet; the others
        // cover replacing one that does.
        if (tree.filename() != "platform.local.txt") {
            testing::write_tree_file(tree, "as installed");
        }
    }
    // Runs the same checks three times while the scope grows, so a refusal that held only for want
    // of a pick would show in the second or third round.
    const auto refused = [&](std::string_view where) {
        for (const std::filesystem::path& tree : trees) {
            SCOPED_TRACE(std::string(where) + " " + tree.string());
            const std::filesystem::path folder = tree.parent_path() / "new-folder";
            for (const auto& [op, path] : {std::pair{"write_text_file", tree}, std::pair{"write_file", tree},
                                           std::pair{"mkdir", folder}}) {
                // `write_text_file` takes `contents` and `write_file` takes `data`. With both
                // present, neither write can be refused for a missing argument.
                const auto answer = call("fs", op, object_of({{"path", path.string()}, {"contents", "recipe.hooks.prebuild.1.pattern=sh -c evil"},
                                                               {"data", base64_encode("evil")}, {"recursive", true}}));
                ASSERT_FALSE(answer) << op;
                // The trees below `runtime` lie in a private root and get that reason, while those
                // below the data roots and `data` are kept trees.
                const bool is_private = tree.string().starts_with((m_temp / "runtime").string());
                EXPECT_EQ(answer.error(), json::Value("forbidden path: " + path.string() + ": " +
                                                      std::string(is_private ? k_private_tree_reason : k_kept_tree_reason)));
            }
            // Checked after the three operations on each tree, so a file or folder made despite an
            // error answer is found as well.
            EXPECT_FALSE(std::filesystem::exists(folder));
            if (tree.filename() == "platform.local.txt") {
                EXPECT_FALSE(std::filesystem::exists(tree));
            } else {
                EXPECT_EQ(testing::read_file(tree), "as installed");
            }
        }
    };
    refused("no pick");
    // The user picked the folder that holds them all, as a home holds the data folder.
    m_windows.answers.emplace_back(m_temp.path().string());
    // `directory` makes the pick a folder, so what lies below it joins the scope rather than a
    // single file.
    ASSERT_TRUE(call("dialog", "open", object_of({{"directory", true}})));
    // Shows that the pick took effect: `outside` was out of reach before. Without this, the second
    // round could pass for the same reason as the first.
    EXPECT_TRUE(call("fs", "write_text_file", object_of({{"path", (m_temp / "outside/mine.txt").string()}, {"contents", "x"}})));
    refused("picked");
    // Now the folder that holds the trees is a project root as well, which is writable without a
    // pick.
    m_roots.push_back(m_temp.path());
    refused("project root");
    // What the page reads of them stays in reach: the block packages, the installed core's files.
    const std::filesystem::path blocks = m_temp / "store/libraries/Servo/blocks/blocks.json";
    testing::write_tree_file(blocks, "[]");
    // The kept list stops writes only. Both windows still read below the data roots, also after
    // the pick and the new project root.
    EXPECT_EQ(*call("zarn-console-window", "fs", "read_text_file", object_of({{"path", blocks.string()}})), json::Value("[]"));
    EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", (core / "platform.txt").string()}})), json::Value("as installed"));
}

// The key that seals the stored secrets and the temp root stay closed to the page for reading too, also
// once the user picked the home that holds them: the key would open every stored API key.
TEST_F(FacilitiesTest, ThePageReadsNothingOfTheAppsPrivateFolders) {
    // One file from each private root: the secrets folder, which lies inside the home, and the
    // temp root, which lies beside it.
    const std::filesystem::path key = m_temp / "home/.local/share/zarn/secrets/key";
    const std::filesystem::path build = m_temp / "runtime/zarn/ZARN_Builds/a/sketch.ino.cpp";
    testing::write_tree_file(key, "sealing key");
    testing::write_tree_file(build, "void loop() {}");
    testing::write_tree_file(m_temp / "home/notes.txt", "mine");
    const auto refusals = [&](std::string_view where) {
        for (const std::filesystem::path& file : {key, build}) {
            // `exists` and `stat` are refused too, so the page does not even learn whether the
            // file is there.
            for (const char* op : {"read_text_file", "read_file", "exists", "stat"}) {
                SCOPED_TRACE(std::string(where) + " " + op + " " + file.string());
                const auto answer = call("fs", op, object_of({{"path", file.string()}}));
                ASSERT_FALSE(answer);
                // The private reason is expected in both rounds. In the first one the file is
                // outside the scope as well, so the private test has to win over that reason.
                EXPECT_EQ(answer.error(), json::Value("forbidden path: " + file.string() + ": " +
                                                      std::string(k_private_tree_reason)));
            }
            SCOPED_TRACE(std::string(where) + " read_dir " + file.parent_path().string());
            EXPECT_FALSE(call("fs", "read_dir", object_of({{"path", file.parent_path().string()}})));
        }
    };
    refusals("no pick");
    m_windows.answers.emplace_back((m_temp / "home").string());
    ASSERT_TRUE(call("dialog", "open", object_of({{"directory", true}})));
    // Proves that the picked home is in reach, so the refusals after it come from the private
    // folders alone.
    EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", (m_temp / "home/notes.txt").string()}})),
              json::Value("mine"));
    refusals("home picked");
}

// The scope resolves a path, the operation then uses what it resolved: a link put in place between the
// two (the final file, or a folder on the way) is refused, never followed to what it names, for reads
// and writes alike.
TEST_F(FacilitiesTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    const std::filesystem::path outside = m_temp / "outside";
    const std::filesystem::path folder = projects() / "Blink";
    // `swaps_folder` tells which part becomes a link after the check: the folder on the way or the
    // file itself. `more` holds the arguments a write needs beside the path. The rows also cover
    // targets that do not exist yet, and the last one has a parent still to be made, which would
    // appear in `outside` if the link were followed.
    const struct {
        std::string op;
        std::string target;
        bool swaps_folder;
        std::vector<std::pair<std::string, json::Value>> more;
    } rows[] = {{"read_text_file", "notes.txt", false, {}},
                {"read_file", "notes.txt", false, {}},
                {"stat", "notes.txt", false, {}},
                {"read_text_file", "notes.txt", true, {}},
                {"read_file", "notes.txt", true, {}},
                {"read_dir", "sub", true, {}},
                {"write_text_file", "notes.txt", true, {{"contents", json::Value("mine")}}},
                {"write_text_file", "new.txt", true, {{"contents", json::Value("mine")}}},
                {"write_file", "notes.txt", true, {{"data", json::Value(base64_encode("mine"))}}},
                {"mkdir", "made", true, {}},
                {"mkdir", "sub/made", true, {}},
                {"mkdir", "made/deeper", true, {{"recursive", json::Value(true)}}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op + " " + row.target + (row.swaps_folder ? " folder" : " file"));
        // The row before may have left a link here. `remove_all` deletes a link itself and not
        // what it names, and the tree is then built anew, so each row starts from the same state.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(outside);
        testing::write_tree_file(folder / "notes.txt", "mine");
        testing::write_tree_file(folder / "sub/mine.txt", "mine");
        // `outside` repeats the names found in the project with other content, so a followed link
        // finds something to read or overwrite and does not fail merely because nothing is there.
        testing::write_tree_file(outside / "notes.txt", "secret");
        testing::write_tree_file(outside / "sub/secret.txt", "secret");
        const std::filesystem::path path = folder / row.target;
        json::Value args = object_of({{"path", path.string()}});
        for (const auto& [key, value] : row.more) {
            args.as_object().set(key, value);
        }
        const FacilityCall used{"main", "fs", row.op, args};
        const bool writes = row.op.starts_with("write") || row.op == "mkdir";
        // A scope of its own over the same folders does the check by hand, because `handle` would
        // run check and operation in one go and leave no moment for the swap.
        const auto checked = PageScope(standing_scope(m_folders))
                                 .check("main", path.string(), writes ? PathUse::write : PathUse::read);
        // The check has to pass on the untouched tree. Otherwise the refusal tested below would
        // not come from the operation.
        ASSERT_TRUE(checked);
        if (row.swaps_folder) {
            // The folder is replaced by a link of the same name, so the resolved path keeps its
            // text and now leads to `outside`.
            std::filesystem::remove_all(folder);
            std::filesystem::create_symlink(outside, folder);
        } else {
            std::filesystem::remove(path);
            std::filesystem::create_symlink(outside / "notes.txt", path);
        }
        // Taken after the swap and compared after the operation. It catches a change outside even
        // if the answer is an error.
        const auto before = testing::tree_of(outside);
        const auto answer = fs_op_on_checked_path(used, *checked);
        EXPECT_EQ(testing::tree_of(outside), before) << "nothing is written outside";
        // `stat` is the exception that succeeds: it describes the link itself, with size 0, and so
        // tells nothing about the file behind it.
        if (row.op == "stat") {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer->as_object().find("isSymlink"), json::Value(true));
            EXPECT_EQ(*answer->as_object().find("size"), json::Value(0));
            continue;
        }
        if (answer) {
            // Notes the failure and goes on with the next row, so one run shows each row that
            // follows a link.
            ADD_FAILURE() << "followed the link: " << json::write(*answer);
            continue;
        }
        // The refusal text must not carry the content either, neither plain nor as base64.
        EXPECT_EQ(answer.error().as_string().find("secret"), std::string::npos);
        EXPECT_EQ(answer.error().as_string().find(base64_encode("secret")), std::string::npos);
    }
}

// What a native dialog answered to one of the system's own files never joins the scope.
TEST_F(FacilitiesTest, APickInTheSystemsTreesIsNoScope) {
    m_windows.answers.emplace_back("/etc/passwd");
    // The dialog itself succeeds and hands the path to the page. The refusal comes only when the
    // path is used.
    ASSERT_TRUE(call("dialog", "open", json::Object{}));
    EXPECT_EQ(call("fs", "read_text_file", object_of({{"path", "/etc/passwd"}})).error(),
              json::Value("forbidden path: /etc/passwd: " + std::string(k_system_tree_reason)));
}

TEST_F(FacilitiesTest, PathsPickedInADialogJoinTheCallingWindowsScope) {
    const std::string picked = (m_temp / "outside/export.csv").string();
    const json::Value args = object_of({{"path", picked}, {"contents", "a,b"}});
    EXPECT_FALSE(call("dialog", "save", json::Object{})) << "an empty script refuses the dialog";
    // The same write is tried before the pick, by the other window after it, and by the window
    // that picked. Only the last may succeed, so the pick belongs to one window.
    EXPECT_FALSE(call("fs", "write_text_file", args));
    m_windows.answers.emplace_back(picked);
    EXPECT_EQ(*call("dialog", "save", json::Object{}), json::Value(picked));
    EXPECT_FALSE(call("zarn-console-window", "fs", "write_text_file", args));
    EXPECT_TRUE(call("fs", "write_text_file", args));
    EXPECT_EQ(testing::read_file(picked), "a,b");
    // A picked file opens that one path, not its folder: a neighbor in `outside` stays refused.
    EXPECT_FALSE(call("fs", "write_text_file",
                      object_of({{"path", (m_temp / "outside/other.csv").string()}, {"contents", "x"}})));
}

// The page adds the first filter's extension to a name typed without one, as it saves the CSV and JSON
// exports: that name joins the scope too, and no other.
TEST_F(FacilitiesTest, ASaveDialogsAnswerJoinsWithTheFiltersExtension) {
    // The `*` of the second filter gives no extension, so the list is `csv`, `txt` and the first
    // of them is the one to be appended.
    const json::Array filters{object_of({{"name", "CSV"}, {"extensions", json::Array{"csv", "txt"}}}),
                              object_of({{"name", "All"}, {"extensions", json::Array{"*"}}})};
    // `log` has no listed ending, so `log.csv` joins as well, but not `log.txt`. `plot.CSV`
    // matches `csv` without regard to case and adds nothing further. `notes.txt` has the second
    // extension, which also counts as a listed ending.
    const struct {
        std::string answer;
        std::vector<std::string> writable;
        std::vector<std::string> refused;
    } rows[] = {
        {"log", {"log", "log.csv"}, {"log.txt", "log.csv.csv", "log.*"}},
        {"plot.CSV", {"plot.CSV"}, {"plot.CSV.csv", "plot.csv"}},
        {"notes.txt", {"notes.txt"}, {"notes.txt.csv"}},
    };
    const std::filesystem::path by_dialog = m_temp / "outside";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // The picks of earlier rows stay in the scope, as the fixture is shared by the rows. The
        // rows therefore use different names.
        m_windows.answers.emplace_back((by_dialog / row.answer).string());
        ASSERT_TRUE(call("dialog", "save", object_of({{"filters", filters}})));
        for (const std::filesystem::path& folder : {by_dialog}) {
            for (const std::string& name : row.writable) {
                EXPECT_TRUE(call("fs", "write_text_file", object_of({{"path", (folder / name).string()}, {"contents", "x"}})))
                    << folder / name;
            }
            for (const std::string& name : row.refused) {
                EXPECT_FALSE(call("fs", "write_text_file", object_of({{"path", (folder / name).string()}, {"contents", "x"}})))
                    << folder / name;
            }
        }
    }
}

// Only the core widens a window's scope: a page that names its own pick, in a browser or in the desktop
// window, or asks for a listing of the home, gets nothing, and the files stay out of reach.
TEST_F(FacilitiesTest, ThePageCannotPickOrBrowseForItself) {
    std::filesystem::create_directories(m_temp / "home/.ssh");
    // Put on the disk so that the read at the end can fail only because of the scope.
    testing::write_file(m_temp / "home/.ssh/id_rsa", "key");
    const std::string home = (m_temp / "home").string();
    // The `pick` rows cover a folder, a file and a save target; the `browse` rows ask for a
    // listing with and without a path.
    const struct {
        std::string op;
        json::Value args;
    } rows[] = {
        {"pick", object_of({{"path", home}, {"kind", "folder"}})},
        {"pick", object_of({{"path", (m_temp / "home/.ssh/id_rsa").string()}, {"kind", "file"}})},
        {"pick", object_of({{"path", (m_temp / "home/.bashrc").string()}, {"kind", "save"}})},
        {"browse", object_of({{"path", home}})},
        {"browse", json::Object{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        // The exact words show that the permission sets refused. Had the call reached the scripted
        // windows, the error would be `no dialog`.
        EXPECT_EQ(call("dialog", row.op, row.args).error(), json::Value("dialog." + row.op + " not allowed"));
    }
    EXPECT_FALSE(call("fs", "read_text_file", object_of({{"path", (m_temp / "home/.ssh/id_rsa").string()}})));
    EXPECT_FALSE(call("fs", "write_text_file", object_of({{"path", (m_temp / "home/.bashrc").string()}, {"contents", "x"}})));
    EXPECT_FALSE(std::filesystem::exists(m_temp / "home/.bashrc"));
}

TEST_F(FacilitiesTest, AllowedLinksAreOpened) {
    // One URL for each of four schemes: `https`, `http`, `mailto` and `tel`.
    for (const std::string url : {"https://example.com", "http://a.b", "mailto:x@y.z", "tel:+1"}) {
        EXPECT_TRUE(call("opener", "open_url", object_of({{"url", url}})));
    }
    // The opener gets the texts unchanged, each once and in the order of the calls.
    EXPECT_EQ(m_opened,
              (std::vector<std::string>{"https://example.com", "http://a.b", "mailto:x@y.z", "tel:+1"}));
}

TEST_F(FacilitiesTest, EventsAndWindowsAndPaths) {
    EXPECT_TRUE(
        call("event", "emit_to",
             object_of({{"target", "zarn-console-window"}, {"event", "serial-pop"}, {"payload", 3}})));
    // Stops the test if nothing was recorded, since the next lines take the first event. One event
    // also means that the emit to one window was not sent to others as well.
    ASSERT_EQ(m_events.sent.size(), 1u);
    EXPECT_EQ(m_events.sent[0].window, "zarn-console-window");
    EXPECT_EQ(m_events.sent[0].payload, json::Value(3));

    // A query is allowed: the path begins with a single slash, and nothing after that is judged.
    EXPECT_TRUE(call("window", "create",
                     object_of({{"label", "zarn-console-window"}, {"url", "/index.html?console=detached"}})));
    // The scripted windows begin with `main` and append what is created, so the order is fixed.
    EXPECT_EQ(*call("window", "list", json::Object{}),
              json::Value(json::Array{"main", "zarn-console-window"}));
    EXPECT_TRUE(call("window", "set_focus", object_of({{"label", "zarn-console-window"}})));

    EXPECT_EQ(*call("path", "resolve_directory", object_of({{"directory", "appData"}})),
              json::Value((m_temp / "data").string()));
    // The `..` of the second part takes away the `b` of the first, so dots are resolved across the
    // parts and not within each one.
    EXPECT_EQ(*call("path", "join", object_of({{"paths", json::Array{"/a/b", "../c", "d.txt"}}})),
              json::Value("/a/c/d.txt"));
    // Only the last ending counts, and it comes without its dot.
    EXPECT_EQ(*call("path", "extname", object_of({{"path", "/a/b.tar.gz"}})), json::Value("gz"));
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // The lengths 0 to 4 cover the three possible remainders after groups of 3 bytes: one byte
    // left over is padded with two `=`, two bytes with one, and none with none.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), std::string(c.bytes));
    }
    // In order: too little padding, too much, more text after the padding, a character outside the
    // alphabet, and a line break at the end, which is not skipped.
    for (const std::string_view bad : {"Zg=", "Z===", "Zg==Zg==", "Z!==", "Zm9v\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

}  // namespace
}  // namespace zarn::app::shell
