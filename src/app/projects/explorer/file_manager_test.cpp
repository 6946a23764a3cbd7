/*
 * Checks what the desktop is asked to show for a path, and what is reported when that fails,
 * without needing a real file manager. Shell scripts stand in for the opener: one records its
 * arguments, others just end with a chosen exit code. For selecting a file, a second fixture
 * starts a private message bus and answers ShowItems on a thread of its own, storing the requested
 * items under a mutex. Tests that must not reach a service use a bus address where nothing
 * listens, so a file falls back to its folder being opened.
 */
#include "app/projects/explorer/file_manager.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A bus address where nothing listens: the file manager service cannot be reached.
constexpr std::string_view k_no_bus = "unix:path=/nonexistent/zarn-test-bus";

// A stand-in file manager that writes the argument it got, then a line feed, to a file.
class RecordingFileManager : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    testing::TempDir temp;
    fs::path program = temp / "opener";
    fs::path record = temp / "opened";
    // Desktop holds a view of the opener's name, so the characters need an owner that lives as
    // long as the fixture.
    std::string program_text = program.string();
    Desktop desktop{.opener = program_text, .bus_address = k_no_bus};

    // The script records the argument count as well, for example "1|/t/Demo", which proves that a
    // path is passed as one argument. It writes to a .tmp file and renames it, so the waiting test
    // never reads a half-written record.
    void SetUp() override {
        write_file(program, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" + record.string() +
                                ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
        ::chmod(program.c_str(), 0755);
    }
    // The started program runs on its own; the test waits for its record.
    std::string opened() {
        // Waits at most 500 times 10 ms, about 5 seconds.
        for (int attempt = 0; attempt < 500 && !fs::exists(record); ++attempt) {
            ::usleep(10'000);
        }
        std::string text = fs::exists(record) ? read_file(record) : "(nothing)";
        // Without this the next row would find the old record and not wait for its own.
        fs::remove(record);
        return text;
    }
};

TEST_F(RecordingFileManager, OpensTheFolderThatHoldsThePath) {
    fs::create_directories(temp / "Projects" / "Demo");
    write_file(temp / "Projects" / "Demo" / "Demo.zarn", "{}");
    const std::string d = temp.path().string();
    const struct {
        // "bare.zarn" has no parent, so its folder is ".". In a working directory /w that becomes
        // "/w/.", then "/w/" in normal form, and with the last slash cut the opener gets "/w".
        fs::path path;
        bool show;  // show_in_folder, else open_path_in_explorer
        std::string opened;
    } rows[] = {
        {temp / "Projects" / "Demo" / "Demo.zarn", true, "1|" + d + "/Projects/Demo\n"},
        {temp / "Projects" / "Demo", true, "1|" + d + "/Projects/Demo\n"},
        // A relative folder is passed absolute, so that it reads neither as an option nor as an address.
        {"bare.zarn", true, "1|" + fs::current_path().string() + "\n"},
        {temp / "Projects" / "Demo" / "Demo.zarn", false, "1|" + d + "/Projects/Demo\n"},
        {temp / "Projects", false, "1|" + d + "/Projects\n"},
        {temp / "Projects" / "gone.zarn", false, "1|" + d + "/Projects\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        // The Demo.zarn rows first try to select the file; with no bus to reach, they end at the
        // opener with the containing folder.
        const Result<void> started =
            row.show ? show_in_folder(row.path, desktop) : open_path_in_explorer(row.path, desktop);
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(opened(), row.opened);
    }
}

// The opener takes a text that is no folder for an address ("javascript:alert(1)/x" has the parent
// "javascript:alert(1)"): nothing is started for a folder that is not there.
TEST_F(RecordingFileManager, StartsNothingForAFolderThatIsNotThere) {
    for (const fs::path& path : {fs::path("javascript:alert(1)/x"), fs::path("steam://run/123/x"),
                                 fs::path("-x/y.zarn"), temp / "missing" / "x.zarn"}) {
        SCOPED_TRACE(path.string());
        const Result<void> started = show_in_folder(path, desktop);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, "the folder does not exist");
    }
    // A single look without waiting: the opener's end is normally awaited before the call returns,
    // and the script makes its record before it ends.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(RecordingFileManager, ReportsWhatCannotBeOpened) {
    // Folder "a" is missing too. If "b" alone were missing, its parent would be opened instead of
    // reporting an error.
    EXPECT_EQ(open_path_in_explorer(temp / "a" / "b", desktop).error().message,
              "路径不存在：" + (temp / "a" / "b").string());
    const std::string missing = (temp / "no-such-program").string();
    // The program cannot be started at all, so the reason is the system's text for the spawn error
    // and not one for an exit code. The bus address is left at its default, which does not matter
    // because a folder is never sent to the bus.
    EXPECT_EQ(open_path_in_explorer(temp.path(), {.opener = missing}).error().message,
              "无法打开资源管理器：No such file or directory");
    EXPECT_EQ(show_in_folder(temp.path(), {.opener = missing}).error().message,
              "No such file or directory");
}

// An opener that ends at once with an exit code, as xdg-open does when it cannot show the folder.
TEST(FileManager, SaysWhyTheOpenerCouldNotShowTheFolder) {
    testing::TempDir temp;
    // Codes 3 and 2 have wordings of their own; 4 stands for the rest, where the number itself is
    // put in the message.
    const struct {
        int code;
        std::string reason;
    } rows[] = {
        {3, "no program that can show folders is installed (xdg-open found none); install a file manager"},
        {2, "the folder does not exist"},
        {4, "the file manager could not show the folder (xdg-open exit code 4)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const fs::path opener = temp / ("exits-" + std::to_string(row.code));
        write_file(opener, "#!/bin/sh\nexit " + std::to_string(row.code) + "\n");
        ::chmod(opener.c_str(), 0755);
        const std::string opener_text = opener.string();
        // The reason can be returned because the script ends well within the 3 second wait. An
        // opener still running after that counts as having shown the folder.
        EXPECT_EQ(show_in_folder(temp.path(), {.opener = opener_text}).error().message, row.reason);
        // The same reason, with the prefix that open_path_in_explorer adds.
        EXPECT_EQ(open_path_in_explorer(temp.path(), {.opener = opener_text}).error().message,
                  "无法打开资源管理器：" + row.reason);
    }
}

TEST_F(RecordingFileManager, OpensTheFolderOfAFileWhenNoFileManagerServiceAnswersAndSaysSo) {
    const fs::path file = temp / "Demo.zarn";
    write_file(file, "{}");
    // Empties the captured log, so that the line count below covers just this call.
    testing::LogCapture::installed().take();
    ASSERT_TRUE(show_in_folder(file, desktop));
    EXPECT_EQ(opened(), "1|" + temp.path().string() + "\n");
    const auto lines = testing::LogCapture::installed().take();
    ASSERT_EQ(lines.size(), 1u);
    // The comparison stops at the bracket, since the text inside it is the bus error.
    EXPECT_TRUE(testing::level_and_message(lines[0]).starts_with(
        "[WARN] [FileManager] Cannot select " + file.string() + " in the file manager ("))
        << testing::level_and_message(lines[0]);
}

// A private session bus (Debian's dbus-daemon) with a stand-in file manager service on it that records
// the items it was asked to show.
class FileManagerService : public ::testing::Test {
protected:
    testing::TempDir temp;
    std::string address;
    // Stays 0 until the bus has been started, which tells TearDown whether there is a process to
    // end.
    pid_t daemon = 0;
    GMainContext* context = nullptr;
    // Also serves as the sign that the service thread was started: nothing can leave SetUp between
    // creating the loop and starting the thread.
    GMainLoop* loop = nullptr;
    std::thread service;
    std::mutex mutex;
    // Written by the service thread and read by the test, so access goes through the mutex.
    std::vector<std::string> shown;

    void SetUp() override {
        // A missing dbus-daemon fails the test where tools are required and skips it elsewhere.
        // gtest runs TearDown in both cases, so the members must still hold their initial values
        // then.
        if (testing::find_tool("dbus-daemon").empty()) {
            if (testing::tools_required()) FAIL() << "dbus-daemon is missing";
            GTEST_SKIP() << "dbus-daemon is missing";
        }
        const std::string socket = (temp / "bus").string();
        // With --fork the command returns while the bus keeps running, and --print-pid=1 writes
        // the process id to standard output, where it is read for the later kill.
        const testing::CommandResult started = testing::run_command(
            "dbus-daemon --session --fork --print-pid=1 --address=unix:path=" + socket);
        ASSERT_EQ(started.exit_code, 0) << started.output;
        daemon = static_cast<pid_t>(std::stol(started.output));
        address = "unix:path=" + socket;
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        std::atomic<bool> ready = false;
        service = std::thread([this, &ready] { serve(ready); });
        // A request sent before the service has its name would fall back to the opener, so the
        // test body must not start earlier.
        ASSERT_TRUE(testing::eventually([&] { return ready.load(); }));
    }

    // The order matters: the loop is stopped and the thread joined before loop and context are
    // released, because serve() uses both until it returns. The bus is ended last, as a forked
    // process that the test run would otherwise leave behind.
    void TearDown() override {
        if (loop != nullptr) {
            g_main_loop_quit(loop);
            service.join();
            g_main_loop_unref(loop);
            g_main_context_unref(context);
        }
        if (daemon > 0) ::kill(daemon, SIGTERM);
    }

    // Returns a copy made under the lock, so the caller can compare it while the service goes on.
    std::vector<std::string> items() {
        const std::lock_guard lock(mutex);
        return shown;
    }

private:
    // The argument types "as" and "s" must agree with the format string that on_call unpacks.
    static constexpr const char* k_interface =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
        "</method></interface></node>";

    // Runs on the service thread. It is static because GLib calls it as a plain C function, and
    // the fixture comes back through the user data pointer.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* fixture = static_cast<FileManagerService*>(self);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The & borrows the string from parameters, so startup is not freed, while the
            // iterator is a new object and has to be.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) {
                const std::lock_guard lock(fixture->mutex);
                fixture->shown.emplace_back(uri);
            }
            g_variant_iter_free(uris);
        }
        // The reply is sent after the items are stored, so a client that waits for it can rely on
        // finding them in items().
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(std::atomic<bool>& ready) {
        // GLib delivers calls on the context that is the thread's default when the object is
        // registered, so this must come first for on_call to run in this thread's loop.
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_interface, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so there is no moment when the
        // name is owned but nothing answers at its path.
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (owned != nullptr) g_variant_unref(owned);
        ready = true;
        g_main_loop_run(loop);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    }
};

TEST_F(FileManagerService, ShowsAFileSelectedThroughTheFileManagerService) {
    // The space and the comma test the escaping in the URI: the space becomes %20, the comma stays
    // as it is.
    const fs::path file = temp / "My Projects" / "Demo, 1.zarn";
    testing::write_tree_file(file, "{}");
    const fs::path opener = temp / "opener";
    write_file(opener, "#!/bin/sh\ntouch '" + (temp / "opened").string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    const std::string opener_text = opener.string();
    const Desktop desktop{.opener = opener_text, .bus_address = address};

    ASSERT_TRUE(show_in_folder(file, desktop));
    ASSERT_TRUE(open_path_in_explorer(file, desktop));
    const std::string uri = "file://" + (temp / "My%20Projects" / "Demo,%201.zarn").string();
    // One entry from each of the two calls above, both with the same URI.
    EXPECT_EQ(items(), (std::vector<std::string>{uri, uri}));
    // A folder is opened itself, never asked to be selected.
    ASSERT_TRUE(open_path_in_explorer(temp / "My Projects", desktop));
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(temp / "opened"); }));
    // Still the two items from before, so opening the folder sent nothing to the service.
    EXPECT_EQ(items().size(), 2u);
}

}  // namespace
}  // namespace zarn::app::projects
