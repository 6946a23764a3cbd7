/*
 * Exercises the atomic writers on real files in temporary folders. Besides the content, most tests
 * compare the complete list of names in the folder, which shows up a leftover temporary file as
 * well as a lost neighbour. Crashes are played out by a forked child that is killed while it holds
 * a written but unmoved temporary file. Others check that live writers and lookalike names survive
 * the sweep, that unsafe destinations are refused, and that prepared commits show only once
 * committed.
 */
#include "platform/fs/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Dotted names are listed too, so temporary files appear here. The set makes comparisons
// independent of the order in which the folder is read.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

using HeldWriter = std::function<void(const std::function<void()>& hold_here)>;

// Runs `writer` in a child that stops where it calls `hold_here` until it is killed, so the kill lands
// after the temporary file is written and before any rename, every time.
pid_t start_writer_held_before_rename(const HeldWriter& writer) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // The byte is sent from inside the writer, at the point where it holds, so its arrival
        // tells the parent that everything before that point is done. If the writer never holds,
        // or the byte cannot be sent, the child leaves through `_exit`, without running the
        // parent's test code or its exit handlers.
        writer([&] {
            const char signal_byte = 'r';
            if (::write(ready[1], &signal_byte, 1) == 1) {
                ::pause();
            }
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    char received = 0;
    // The parent has closed its own writing end, so a child that ends early gives an end of file
    // here, a read of 0 bytes, and not an endless wait.
    const bool child_ready = ::read(ready[0], &received, 1) == 1;
    ::close(ready[0]);
    // A result of -1 thus also stands for a child that ended before it held; the caller's check
    // for a positive pid catches both.
    return child_ready ? pid : -1;
}

// Both durabilities replace whole files the same way; only the flushes differ.
TEST(WriteFileAtomically, CreatesAndReplacesWithoutLeftovers) {
    for (const Durability durability : {Durability::flushed, Durability::rebuildable}) {
        TempDir dir;
        const auto target = dir / "doc.zarn";
        ASSERT_TRUE(write_file_atomically(target, "first", durability));
        EXPECT_EQ(read_file(target), "first");
        // Empty content is a replacement like any other and must leave an empty file, not the old
        // text.
        ASSERT_TRUE(write_file_atomically(target, "", durability));
        EXPECT_EQ(read_file(target), "");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.zarn"});
    }
}

// As a rename does: the link itself gives way, and the file it led to keeps its content.
TEST(WriteFileAtomically, ALinkInTheDestinationsPlaceIsReplacedNotFollowed) {
    for (const Durability durability : {Durability::flushed, Durability::rebuildable}) {
        TempDir dir;
        write_file(dir / "elsewhere", "kept");
        std::filesystem::create_symlink(dir / "elsewhere", dir / "doc.zarn");
        ASSERT_TRUE(write_file_atomically(dir / "doc.zarn", "new", durability));
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "doc.zarn"));
        EXPECT_EQ(read_file(dir / "doc.zarn"), "new");
        EXPECT_EQ(read_file(dir / "elsewhere"), "kept");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"doc.zarn", "elsewhere"}));
    }
}

TEST(WriteFileAtomically, MissingFolderTouchesNothing) {
    TempDir dir;
    const auto result = write_file_atomically(dir / "absent" / "doc.zarn", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Project destination directory does not exist: " + (dir / "absent").string());
    // The missing folder is not created on the way either.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomically, FailedMoveLeavesDestinationAndNoTemporaryFile) {
    for (const Durability durability : {Durability::flushed, Durability::rebuildable}) {
        TempDir dir;
        const auto target = dir / "doc.zarn";
        // A file cannot be renamed onto a folder, so the write gets as far as the move and fails
        // there. The entry inside shows that the folder is left as it was.
        std::filesystem::create_directories(target / "inside");
        const auto result = write_file_atomically(target, "x", durability);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "Failed to atomically save '" + target.string() + "': Is a directory");
        // Only the blocking folder is left, so the temporary file was removed after the failed
        // move.
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.zarn"});
        EXPECT_EQ(names_in(target), std::set<std::string>{"inside"});
    }
}

// The system would write "doc".
TEST(WriteFileAtomically, ANameHoldingANulWritesNothing) {
    TempDir dir;
    // The explicit length of 9 keeps the NUL and the ".zarn" behind it; built from the literal
    // alone, the string would end after "doc".
    const auto result = write_file_atomically(dir / std::string("doc\0.zarn", 9), "x");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.ends_with("': a path must not contain a NUL character"))
        << result.error().message;
    EXPECT_TRUE(names_in(dir.path()).empty());
    // The same rule for the temporary name, while the destination's name is fine.
    EXPECT_FALSE(write_file_through_temp(dir / "doc.zarn", std::string("t\0mp", 4), "x"));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileThroughTemp, NamedTemporaryIsExclusiveAndNeverLeftBehind) {
    TempDir dir;
    const auto target = dir / "a.draft.json";
    ASSERT_TRUE(write_file_through_temp(target, ".a.1.tmp", "first"));
    ASSERT_TRUE(write_file_through_temp(target, ".a.2.tmp", "second"));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.draft.json"});

    // Someone else's file of the temporary name is neither used nor removed.
    write_file(dir / ".a.3.tmp", "theirs");
    // The creation is exclusive, so it fails on the existing entry. Its message is the bare system
    // text, with no path around it.
    const auto taken = write_file_through_temp(target, ".a.3.tmp", "third");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "File exists");
    EXPECT_EQ(read_file(dir / ".a.3.tmp"), "theirs");

    // A failed rename removes the temporary file and keeps what is in the way.
    std::filesystem::create_directories(dir / "b.draft.json" / "inside");
    // Here the temporary file is created and written, and only the move fails.
    const auto blocked = write_file_through_temp(dir / "b.draft.json", ".b.1.tmp", "x");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Is a directory");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".a.3.tmp", "a.draft.json", "b.draft.json"}));
}

TEST(AtomicWriters, KilledWriterKeepsOldContentAndNextWriteClearsItsLeftover) {
    // `write_temp` runs in the child and holds before the move, `write` is the complete call whose
    // sweep has to clear what the child left, and `leftover` is the form of the name it left.
    const struct {
        const char* label;
        std::function<void(const std::filesystem::path&, const std::function<void()>&)> write_temp;
        std::function<bool(const std::filesystem::path&, std::string_view)> write;
        // For the first writer the pattern is stricter than the sweep's own test: it wants the
        // dashes in place, the version digit 4 and a variant digit of 8, 9, a or b, as in a random
        // UUID.
        std::regex leftover;
    } writers[] = {
        {"write_file_atomically",
         [](const std::filesystem::path& target, const std::function<void()>& hold_here) {
             // `AtomicFile` stands in for `write_file_atomically`, which offers no place to stop
             // between writing and moving. Both get their temporary file from `create_write_temp`,
             // so the names have the same form.
             auto file = AtomicFile::create(target);
             if (file && file->write("half-done")) {
                 hold_here();
             }
         },
         [](const std::filesystem::path& target, std::string_view bytes) {
             return write_file_atomically(target, bytes).has_value();
         },
         std::regex(
             R"(\.state\.json\.zarn-write-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)")},
        {"commit_file_atomically",
         [](const std::filesystem::path& target, const std::function<void()>& hold_here) {
             // Builds the name by hand as `PreparedFileCommit::prepare` would, with the child's
             // own pid and the counter at 0.
             const std::string name =
                 ".state.json.zarn-native-relink-" + std::to_string(::getpid()) + "-0.tmp";
             auto temp = TempFile::create(target.parent_path(), name);
             if (temp && write_all(temp->file(), "half-done")) {
                 hold_here();
             }
         },
         [](const std::filesystem::path& target, std::string_view bytes) {
             return commit_file_atomically(target, bytes).has_value();
         },
         std::regex(R"(\.state\.json\.zarn-native-relink-[0-9]+-0\.tmp)")},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.label);
        TempDir dir;
        // Resolved first, because the guarded commit refuses a folder that is itself a link.
        const auto target = std::filesystem::canonical(dir.path()) / "state.json";
        write_file(target, "old");

        const pid_t child = start_writer_held_before_rename(
            [&](const std::function<void()>& hold_here) { writer.write_temp(target, hold_here); });
        ASSERT_GT(child, 0);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Once the child has been waited for, its files are closed and its lock is free; without
        // the wait the next write could still find the lock held and spare the leftover.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Makes sure that the kill ended the child, and not its own `_exit`.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(read_file(target), "old");
        const auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 2u);
        // The set is sorted and "." comes before any letter, so the temporary file stands ahead of
        // state.json.
        const std::string leftover = *names.begin();
        EXPECT_TRUE(std::regex_match(leftover, writer.leftover)) << leftover;
        EXPECT_EQ(read_file(dir / leftover), "half-done");

        // One ordinary write has to do both: put the new content in place and remove the dead
        // writer's file.
        ASSERT_TRUE(writer.write(target, "new"));
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
    }
}

TEST(AtomicWriters, LiveWritersTemporaryFileIsNotTakenForALeftover) {
    TempDir dir;
    const auto target = dir / "doc.zarn";
    // `pending` stays alive across the second write and keeps its lock, which is how the sweep
    // tells a writer at work from a dead one.
    auto pending = AtomicFile::create(target);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->write("from the slow writer"));

    ASSERT_TRUE(write_file_atomically(target, "from the fast writer"));
    // The finished document and the temporary file still pending.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);

    // The later commit wins, although its writer started first.
    ASSERT_TRUE(pending->commit());
    EXPECT_EQ(read_file(target), "from the slow writer");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.zarn"});
}

TEST(AtomicWriters, UnrelatedLookalikesStay) {
    TempDir dir;
    // Each name misses the sweep's pattern in one respect: the first has no UUID after the marker,
    // the second belongs to another destination, and the third has "x" where the counter's digits
    // should be.
    const std::set<std::string> lookalikes = {
        ".doc.zarn.zarn-write-not-a-uuid.tmp",
        ".other.zarn.zarn-write-00000000-0000-4000-8000-000000000000.tmp",
        ".doc.zarn.zarn-native-relink-12-x.tmp"};
    for (const auto& name : lookalikes) {
        write_file(dir / name, "keep");
    }
    ASSERT_TRUE(write_file_atomically(dir / "doc.zarn", "x"));
    // The second writer sweeps for its own marker, so only this call puts the third name to the
    // test.
    ASSERT_TRUE(commit_file_atomically(std::filesystem::canonical(dir.path()) / "doc.zarn", "y"));
    auto expected = lookalikes;
    expected.insert("doc.zarn");
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(AtomicFile, NothingChangesWithoutCommit) {
    TempDir dir;
    const auto target = dir / "settings.json";
    write_file(target, "old");
    {
        // The file goes out of scope without a commit, which must remove the temporary file and
        // leave the old text.
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("new"));
        EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(AtomicFile, KeepModeNeverReplaces) {
    TempDir dir;
    const auto target = dir / "new.ino";
    write_file(target, "existing");
    {
        auto file = AtomicFile::create(target, 0600);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("mine"));
        // The refusal comes from the move itself, after the bytes were written, so the temporary
        // file has to be cleaned up in this case too.
        const auto committed = file->commit(ExistingFile::keep);
        ASSERT_FALSE(committed);
        EXPECT_NE(committed.error().message.find("File exists"), std::string::npos);
    }
    EXPECT_EQ(read_file(target), "existing");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.ino"});

    // With the name free again, the same steps must succeed; `keep` refuses only an existing
    // destination.
    std::filesystem::remove(target);
    auto file = AtomicFile::create(target, 0600);
    ASSERT_TRUE(file && file->write("mine") && file->commit(ExistingFile::keep));
    EXPECT_EQ(read_file(target), "mine");
    // The mode given to `create` belongs to the temporary file and has to reach the destination
    // through the move.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(CommitFileAtomically, RefusesUnsafeDestinations) {
    TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    std::filesystem::create_directory(root / "folder");
    std::filesystem::create_symlink(root / "folder", root / "folder-link");
    write_file(root / "file", "x");
    std::filesystem::create_symlink(root / "file", root / "file-link");
    // Every row is stopped by one of the checks in `prepare`. The bytes c2 85 are valid UTF-8 for
    // the control character U+0085, so that name gets past the UTF-8 check and is refused as
    // unsafe; the byte ff never occurs in UTF-8, so the next name fails earlier.
    const struct {
        std::filesystem::path destination;
        GuardFailure kind;
        std::string message;
    } cases[] = {
        {"/", GuardFailure::invalid_path, "commit path has no parent: /"},
        {"relative/state.json", GuardFailure::invalid_path, "path is not absolute: relative"},
        {root / "absent" / "state.json", GuardFailure::missing_file,
         "cannot inspect directory " + (root / "absent").string() + ": No such file or directory"},
        {root / "folder-link" / "state.json", GuardFailure::unsafe_filesystem_entry,
         "directory is not an ordinary directory: " + (root / "folder-link").string()},
        {root / "bad\tname", GuardFailure::invalid_path, "commit file name is unsafe"},
        {root / "bad\xc2\x85name", GuardFailure::invalid_path, "commit file name is unsafe"},
        {root / "bad\xffname", GuardFailure::invalid_path, "commit file name is not UTF-8"},
        {root / "folder", GuardFailure::unsafe_filesystem_entry,
         "commit destination is not an ordinary file: " + (root / "folder").string()},
        {root / "file-link", GuardFailure::unsafe_filesystem_entry,
         "commit destination is not an ordinary file: " + (root / "file-link").string()},
    };
    // Taken after the setup, so that a temporary file left by a refused commit would show as a
    // difference.
    const auto before = names_in(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.string());
        const auto result = commit_file_atomically(c.destination, "new");
        ASSERT_FALSE(result);
        // Compares the kind as well as the whole message, so a change of wording has to be made
        // here too.
        EXPECT_EQ(result.error(), (GuardError{c.kind, c.message}));
    }
    EXPECT_EQ(names_in(root), before);
    EXPECT_EQ(read_file(root / "file"), "x");
}

TEST(CommitFileAtomically, WritesBothBufferForms) {
    TempDir dir;
    const auto target = std::filesystem::canonical(dir.path()) / "manifest.json";
    ASSERT_TRUE(commit_file_atomically(target, "text"));
    EXPECT_EQ(read_file(target), "text");
    // The zero in the middle shows that the length decides what is written and that no byte ends
    // the text.
    const std::vector<std::uint8_t> bytes = {'b', 0, 'y'};
    ASSERT_TRUE(commit_file_atomically(target, bytes));
    EXPECT_EQ(read_file(target), std::string("b\0y", 3));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"manifest.json"});
}

// Two replacements written at once land in the order of their commits; an uncommitted one leaves nothing.
TEST(CommitFileAtomically, APreparedFileIsOnlyVisibleOnceCommitted) {
    TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    write_file(root / "manifest.json", "old manifest");
    {
        auto backup = PreparedFileCommit::prepare(root / "backup.ino", "new backup");
        auto manifest = PreparedFileCommit::prepare(root / "manifest.json", "new manifest");
        auto dropped = PreparedFileCommit::prepare(root / "dropped.json", "never");
        ASSERT_TRUE(backup && manifest && dropped);
        // All three files are written and flushed by now, yet the old manifest still stands.
        EXPECT_EQ(read_file(root / "manifest.json"), "old manifest");
        const std::regex temporary(R"(\.(backup\.ino|manifest\.json|dropped\.json)\.zarn-native-relink-\d+-\d+\.tmp)");
        std::set<std::string> written;
        for (const std::string& name : names_in(root)) {
            if (std::regex_match(name, temporary)) {
                // Cuts the destination's name out of the temporary one: in
                // ".backup.ino.zarn-native-relink-..." the marker is found at 11, so 10 characters
                // from position 1 give "backup.ino".
                written.insert(name.substr(1, name.find(".zarn-") - 1));
            }
        }
        EXPECT_EQ(written, (std::set<std::string>{"backup.ino", "manifest.json", "dropped.json"}));

        ASSERT_TRUE(backup->commit());
        EXPECT_EQ(read_file(root / "backup.ino"), "new backup");
        // The first commit moves its own file only, so the manifest still has its old text.
        EXPECT_EQ(read_file(root / "manifest.json"), "old manifest");
        ASSERT_TRUE(manifest->commit());
        EXPECT_EQ(read_file(root / "manifest.json"), "new manifest");
    }
    // `dropped` ended with its scope and left neither its temporary file nor a dropped.json.
    EXPECT_EQ(names_in(root), (std::set<std::string>{"backup.ino", "manifest.json"}));

    // A destination that became a folder after the bytes were written refuses the move and stays; the
    // temporary file goes with its commit.
    {
        // Accepted, because nothing has that name yet.
        auto late = PreparedFileCommit::prepare(root / "late.json", "x");
        ASSERT_TRUE(late);
        std::filesystem::create_directories(root / "late.json" / "child");
        const auto refused = late->commit();
        ASSERT_FALSE(refused);
        // The failed move reports `invalid_path`; had the folder been there earlier, `prepare`
        // would have reported `unsafe_filesystem_entry`.
        EXPECT_EQ(refused.error().kind, GuardFailure::invalid_path);
        EXPECT_TRUE(
            refused.error().message.starts_with("cannot atomically commit " + (root / "late.json").string()))
            << refused.error().message;
    }
    // late.json is the folder that was in the way, not the file.
    EXPECT_EQ(names_in(root), (std::set<std::string>{"backup.ino", "late.json", "manifest.json"}));
}

TEST(CommitFileAtomically, CounterIsTakenOncePerUse) {
    // Compared with the first value taken and not with 0, as other tests in the same process may
    // have used the counter before.
    const std::uint64_t first = take_native_relink_counter();
    EXPECT_EQ(take_native_relink_counter(), first + 1);
}

}  // namespace
}  // namespace zarn::platform::fs
