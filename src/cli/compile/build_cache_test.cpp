/*
 * Exercises the build cache against real temporary folders: how settings text and core keys are
 * read, how entries are published, restored and verified, and how the purge, the byte budgets and
 * cleaning remove them. The cache tests share a fixture that gives each test its own folder and
 * opens caches on it with chosen settings. Most follow one path: publish or keep an entry, change
 * the disk behind the cache's back, then check what a restore returns and which files remain.
 * State lives on disk rather than in the cache object, so several tests open a cache repeatedly
 * and expect counts and entries to carry over. Where age matters, write times are set after the
 * entry is written, because writing renews them.
 */
#include "cli/compile/build_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "cli/compile/content_digest.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/kept_folder.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Duration, ReadsTheSettingsForms) {
    // The escaped bytes before the s are the UTF-8 micro sign, an alternative spelling of "us".
    // The last two rows show that neither a sign nor a space between parts is accepted, although
    // "1h30m" without the space is.
    const std::pair<std::string_view, std::optional<std::chrono::nanoseconds>> cases[] = {
        {"87600h", 87600h},      {"720h", 720h},        {"1h30m", 90min},
        {"1.5s", 1500ms},        {"300ms", 300ms},      {"2us", 2us},
        {"2\xC2\xB5s", 2us},     {"42", 42ns},          {"0", 0ns},
        {"", std::nullopt},      {"h", std::nullopt},   {"5x", std::nullopt},
        {"1..5s", std::nullopt}, {"-1h", std::nullopt}, {"1h 2m", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_duration(text), expected);
    }
}

// Two builds of the same core in different folders must get one key, while a change to a command,
// the board, a file's digest or a tool's identity must give another.
TEST(CoreCacheKey, IgnoresTheBuildFolderAndFollowsEverythingElse) {
    // The command holds two paths that begin with the text "/b/one": argument 3 lies in the build
    // folder, argument 4 names a separate folder, "/b/one2". The cases below depend on these
    // positions.
    const CoreCacheInputs base{"arduino:avr:uno",
                               "/b/one",
                               {{"/t/avr-g++", "-mmcu=atmega328p", "-o", "/b/one/core/x.o", "-I/b/one2"}},
                               {{"core/x.cpp", "aa"}, {"/t/avr-g++", "10 1.0"}}};
    // Only the build path and the output inside it move. "-I/b/one2" stays as it is, since it is
    // no part of the build folder, so after the placeholder goes in both commands read the same.
    CoreCacheInputs moved = base;
    moved.build_path = "/elsewhere";
    moved.commands[0][3] = "/elsewhere/core/x.o";
    EXPECT_EQ(core_cache_key(base), core_cache_key(moved));
    EXPECT_EQ(core_cache_key(base).size(), 64U);

    // A folder beside the build folder is not the build folder.
    CoreCacheInputs sibling = base;
    // Replacing the bare text of the build path would turn "-I/b/one2" and "-I/b/two2" both into
    // the placeholder followed by "2" and make the keys equal. They must differ, so a match has to
    // end where a path component ends.
    sibling.build_path = "/b/two";
    sibling.commands[0][3] = "/b/two/core/x.o";
    sibling.commands[0][4] = "-I/b/two2";
    CoreCacheInputs option = base;
    option.commands[0][1] = "-mmcu=atmega2560";
    CoreCacheInputs board = base;
    board.fqbn = "arduino:avr:nano:cpu=atmega328old";
    CoreCacheInputs file = base;
    file.files[0].second = "ab";
    CoreCacheInputs tool = base;
    tool.files[1].second = "10 2.0";
    // Each variant differs from the base in one respect, so an equal key points at the input that
    // was left out of the digest.
    for (const CoreCacheInputs* other : {&sibling, &option, &board, &file, &tool}) {
        EXPECT_NE(core_cache_key(base), core_cache_key(*other));
    }
}

// Gives each test a temporary folder with a cache path inside it, and helpers that open a cache
// there. Tests that need unusual settings start from settings() and change single fields.
class BuildCacheTest : public ::testing::Test {
protected:
    // Everything but the folder keeps its default, so a purge comes at the tenth compilation and
    // the budget is 128 MiB per folder; short tests reach neither unless they lower them.
    BuildCacheSettings settings(const fs::path& folder) const {
        BuildCacheSettings result;
        result.folder = folder;
        return result;
    }
    BuildCache open() { return open(settings(m_folder)); }
    // An EXPECT is used because gtest's ASSERT macros return without a value and so need a void
    // function. The cache is moved out of the result, which ends here.
    BuildCache open(const BuildCacheSettings& with) {
        auto cache = BuildCache::open(with);
        EXPECT_TRUE(cache) << cache.error().message;
        return std::move(*cache);
    }
    // The cache, removing what went unused for an hour at every `compilations`-th compilation (0: never).
    BuildCache open_purging(unsigned compilations) {
        BuildCacheSettings purging = settings(m_folder);
        purging.compilations_before_purge = compilations;
        purging.ttl = 1h;
        return open(purging);
    }

    // Must stay declared before m_folder, whose initializer reads it; members are initialized in
    // declaration order.
    zarn::testing::TempDir m_temp;
    // Neither "parent" nor "cache" exists at first, so opening the cache has to create the missing
    // parent as well.
    fs::path m_folder = m_temp / "parent" / "cache";
    // Has the length of a real core key, 64 hexadecimal digits, without computing one.
    const std::string m_key = std::string(64, 'a');
};

TEST_F(BuildCacheTest, CreatesAPrivateFolderAndRefusesLinksAndOpenFolders) {
    open();
    struct stat status {};
    ASSERT_EQ(::stat(m_folder.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions, which must be exactly those of
    // the owner.
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    EXPECT_TRUE(fs::is_directory(m_folder / "cores"));

    // The target is still a good cache at this point, so the refusal can only come from the link
    // itself.
    fs::create_symlink(m_folder, m_temp / "link");
    EXPECT_FALSE(BuildCache::open(settings(m_temp / "link")));
    fs::create_directory(m_temp / "open");
    fs::permissions(m_temp / "open", fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(BuildCache::open(settings(m_temp / "open")));
    // The check reaches below the top folder: a cache whose own folder is in order is refused when
    // its "cores" is a link.
    fs::remove_all(m_folder / "cores");
    fs::create_symlink(m_temp / "open", m_folder / "cores");
    EXPECT_FALSE(BuildCache::open(settings(m_folder)));
}

// Publishes one entry again and again, damages it in a different way each time, and expects both a
// failed restore and the removal of the entry.
TEST_F(BuildCacheTest, GivesBackOnlyIntactEntries) {
    const BuildCache cache = open();
    const fs::path build = m_temp / "build";
    fs::create_directories(build);
    // The objects the archive was made of come back too, on their own: a build's compilation database
    // names them.
    const fs::path made = m_temp / "made";
    zarn::testing::write_tree_file(made / "wiring.c.o", "wiring object");
    zarn::testing::write_tree_file(made / "sub" / "new.cpp.o", "nested object");
    const std::vector<fs::path> objects{made / "wiring.c.o", made / "sub" / "new.cpp.o"};
    // The key stays the same whatever the content. An entry already in place is kept, so new
    // content takes effect only once the former entry is gone.
    const auto publish = [&](std::string_view content) {
        zarn::testing::write_file(made / "made.a", content);
        return cache.publish_core(m_key, made / "made.a", objects);
    };
    // Restores into an emptied build folder, so no file of an earlier round can pass for a
    // restored one. The result is empty when either the archive or its objects fail, since damage
    // may show in the one step or the other.
    const auto restored = [&]() -> std::optional<std::string> {
        fs::remove_all(build);
        fs::create_directories(build);
        const auto digest = cache.restore_core(m_key, build / "core.a");
        if (!digest) {
            // A failed restore must not leave a partial copy, which a later step could take for a
            // finished archive.
            EXPECT_FALSE(fs::exists(build / "core.a"));
            return std::nullopt;
        }
        if (!cache.restore_core_objects(*digest, build)) {
            return std::nullopt;
        }
        EXPECT_EQ(zarn::testing::read_file(build / "wiring.c.o"), "wiring object");
        EXPECT_EQ(zarn::testing::read_file(build / "sub" / "new.cpp.o"), "nested object");
        return zarn::testing::read_file(build / "core.a");
    };
    EXPECT_FALSE(restored());
    const auto entry = publish("!<arch>\ncontent");
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(restored(), "!<arch>\ncontent");
    // Nothing of the publication or the copy is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder / "cores"), fs::directory_iterator()), 1);
    // Counts the top level only: "core.a", "wiring.c.o" and the folder "sub". A leftover temporary
    // file would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(build), fs::directory_iterator()), 3);
    // The object lies beside the folder "made", not below it, so it has no relative place under
    // which a restore could put it back.
    EXPECT_FALSE(cache.publish_core(m_key, made / "made.a", {m_temp / "outside.o"}));

    // Publishes first because the previous round ended with the entry removed. The change then
    // acts on a whole entry, and the failed restore is due to that change alone.
    const auto damage = [&](const std::function<void()>& change) {
        ASSERT_TRUE(publish("!<arch>\ncontent"));
        change();
        EXPECT_FALSE(restored());
        // symlink_status does not follow links, so an entry that was replaced by a link also
        // counts as present until the link itself is removed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(*entry))) << "a damaged entry is removed";
    };
    damage([&] { zarn::testing::write_file(*entry / "core.a", "!<arch>\ncont"); });
    damage([&] { fs::remove(*entry / "core.a.sha256"); });
    // "o1" holds the second object. Only the case of its last letter changes, so the size stays at
    // 13 bytes and the digest is what tells the difference.
    damage([&] { zarn::testing::write_file(*entry / "o1", "nested objecT"); });
    damage([&] { fs::remove(*entry / "objects"); });
    // A list cut short names fewer objects than the entry holds.
    damage([&] {
        // Keeps the first line with its newline: the list is still well formed but names one
        // object where the entry holds two.
        const std::string list = zarn::testing::read_file(*entry / "objects");
        zarn::testing::write_file(*entry / "objects", list.substr(0, list.find('\n') + 1));
    });
    damage([&] { zarn::testing::write_file(*entry / "objects", ""); });
    damage([&] {
        std::string list = zarn::testing::read_file(*entry / "objects");
        // The listed name now climbs out of the build folder. The restore has to refuse it rather
        // than write a file next to that folder.
        list.replace(list.find("wiring.c.o"), 10, "../w.c.o");
        zarn::testing::write_file(*entry / "objects", list);
    });
    damage([&] {
        // The content behind the link is complete and matches its digests; being a link is enough
        // for the entry to be refused.
        fs::rename(*entry, m_temp / "elsewhere");
        fs::create_directory_symlink(m_temp / "elsewhere", *entry);
    });
    damage([&] {
        fs::rename(*entry / "core.a", m_temp / "archive");
        fs::create_symlink(m_temp / "archive", *entry / "core.a");
    });
    // A publication after the damage gives a good entry again.
    ASSERT_TRUE(publish("!<arch>\nnew"));
    EXPECT_EQ(restored(), "!<arch>\nnew");
}

// The file layer's opens of one file, counted.
class OpenCountingDisk final : public platform::fs::KernelDisk {
public:
    explicit OpenCountingDisk(fs::path file) : m_file(std::move(file)) {}
    // Compares the name as text with the whole path, so an open by a name relative to a folder
    // descriptor is not counted. The call is passed on unchanged.
    int open(int at, const char* name, int flags, std::uint64_t resolve) override {
        if (name == m_file.native()) {
            ++m_opens;
        }
        return KernelDisk::open(at, name, flags, resolve);
    }
    int opens() const { return m_opens; }

private:
    fs::path m_file;
    // Atomic so that opens made from more than one thread are counted correctly.
    std::atomic<int> m_opens = 0;
};

// The link takes a restored archive's digest from the bytes its copy wrote, without reading it again,
// while the copy keeps the version it was named with; a copy changed since is read again.
TEST_F(BuildCacheTest, ARestoredArchivesDigestServesItsCopyUntilTheCopyChanges) {
    const BuildCache cache = open();
    const fs::path made = m_temp / "made";
    zarn::testing::write_tree_file(made / "wiring.c.o", "wiring object");
    zarn::testing::write_file(made / "made.a", "!<arch>\ncontent");
    ASSERT_TRUE(cache.publish_core(m_key, made / "made.a", {made / "wiring.c.o"}));
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string content;
    };
    // Each row changes the copy after the restore and gives the content the digest must then
    // describe. The second row keeps both size and write time, so a check of those two alone would
    // hand out the old digest.
    const Row rows[] = {
        {"untouched", [](const fs::path&) {}, "!<arch>\ncontent"},
        {"rewritten keeping its size and write time",
         [](const fs::path& copy) { zarn::testing::rewrite_keeping_times(copy, "!<arch>\nCONTENT"); },
         "!<arch>\nCONTENT"},
        {"replaced by another file",
         [](const fs::path& copy) {
             zarn::testing::write_file(copy.parent_path() / "other.a", "!<arch>\nother");
             fs::rename(copy.parent_path() / "other.a", copy);
         },
         "!<arch>\nother"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path build = m_temp / "build" / row.name;
        fs::create_directories(build / "core");
        const fs::path archive = build / "core" / "core.a";
        OpenCountingDisk disk(archive);
        // Declared after the disk it refers to, and therefore destroyed before it.
        const platform::fs::DiskInPlace in_place(disk);
        const auto restored = cache.restore_core(m_key, archive);
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->archive.digest, hash::sha256_hex("!<arch>\ncontent"));
        row.change(archive);
        // Taken after the restore and the change, so that only the opens made by kept_digest are
        // counted.
        const int before = disk.opens();
        const KeptDigest taken = kept_digest(archive, &restored->archive);
        EXPECT_EQ(taken.digest, hash::sha256_hex(row.content));
        // An untouched copy is served from the remembered digest with no open; a changed one costs
        // exactly one open to read it again.
        EXPECT_EQ(disk.opens() - before, row.content == "!<arch>\ncontent" ? 0 : 1);
    }
}

// Covers the search order and the conditions under which an extra folder is read: missing folders
// are passed over, unsuitable entries are refused but left in place, and the cache's own entry
// wins.
TEST_F(BuildCacheTest, ExtraFoldersServeCoresTheFolderLacksWhenNoOneElseCanChangeThem) {
    const fs::path extra = m_temp / "extra";
    // Opening a cache on the extra folder gives it the same layout as the main one.
    ASSERT_TRUE(BuildCache::open(settings(extra)));
    BuildCacheSettings with_extras = settings(m_folder);
    with_extras.extra_folders = {m_temp / "missing", extra};
    const auto cache = BuildCache::open(with_extras);
    ASSERT_TRUE(cache);
    zarn::testing::write_file(m_temp / "core.a", "!<arch>\nshared");
    // Published through a cache whose own folder is the extra one, because a cache only reads its
    // extra folders.
    const auto published = BuildCache::open(settings(extra))->publish_core(m_key, m_temp / "core.a", {});
    ASSERT_TRUE(published);
    const auto restored = cache->restore_core(m_key, m_temp / "restored.a");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->entry, *published);
    EXPECT_EQ(zarn::testing::read_file(m_temp / "restored.a"), "!<arch>\nshared");

    // Entries anyone could have planted or changed are not read, nor removed: the folder is not ours.
    const std::pair<std::string_view, std::function<void()>> untrusted[] = {
        {"archive open to others",
         [&] { fs::permissions(*published / "core.a", fs::perms::others_write, fs::perm_options::add); }},
        {"entry open to the group",
         [&] { fs::permissions(*published, fs::perms::group_write, fs::perm_options::add); }},
        {"cores folder a link",
         [&] {
             fs::rename(extra / "cores", m_temp / "cores_elsewhere");
             fs::create_directory_symlink(m_temp / "cores_elsewhere", extra / "cores");
         }},
        {"damaged archive", [&] { zarn::testing::write_file(*published / "core.a", "!<arch>\nshare"); }},
    };
    for (const auto& [name, change] : untrusted) {
        SCOPED_TRACE(name);
        // A snapshot taken before the change. The extra folder is put back from it at the end of
        // the round, so each row starts from an intact entry and tests one change.
        const zarn::testing::TempDir copy_of_extra;
        fs::copy(extra, copy_of_extra / "extra", fs::copy_options::recursive);
        change();
        EXPECT_FALSE(cache->restore_core(m_key, m_temp / "refused.a"));
        // Also holds in the row with the link, where the path leads through the link to the moved
        // folder.
        EXPECT_TRUE(fs::exists(*published / "core.a"));
        fs::remove_all(extra);
        // In the row with the link, removing the extra folder deletes the link but not its target,
        // so the moved folder needs a removal of its own.
        fs::remove_all(m_temp / "cores_elsewhere");
        fs::copy(copy_of_extra / "extra", extra, fs::copy_options::recursive);
    }

    // The folder's own entry comes first.
    zarn::testing::write_file(m_temp / "own.a", "!<arch>\nown");
    // Both folders now hold the key with different content, and "restored.a" still has the shared
    // text, so the restore must pick the own entry and replace an existing destination.
    ASSERT_TRUE(cache->publish_core(m_key, m_temp / "own.a", {}));
    const auto own = cache->restore_core(m_key, m_temp / "restored.a");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->entry, cache->core_entry(m_key));
    EXPECT_EQ(zarn::testing::read_file(m_temp / "restored.a"), "!<arch>\nown");
}

// Six publications of one key race. Those that find the entry already there must still succeed and
// name it, and none may leave its temporary folder behind.
TEST_F(BuildCacheTest, ConcurrentPublicationsKeepOneWholeEntry) {
    const BuildCache cache = open();
    const std::string archive(256 * 1024, 'x');
    zarn::testing::write_file(m_temp / "core.a", archive);
    std::vector<std::future<Result<fs::path>>> publications;
    for (int i = 0; i < 6; ++i) {
        // The async policy gives each call its own thread; a deferred one would run them in turn
        // inside get(). The futures are declared after the cache and wait when destroyed, so the
        // references stay valid even if an assertion ends the test early.
        publications.push_back(
            std::async(std::launch::async, [&] { return cache.publish_core(m_key, m_temp / "core.a", {}); }));
    }
    for (auto& publication : publications) {
        const auto entry = publication.get();
        ASSERT_TRUE(entry) << entry.error().message;
        EXPECT_EQ(*entry, cache.core_entry(m_key));
    }
    ASSERT_TRUE(cache.restore_core(m_key, m_temp / "restored.a"));
    // Compared inside EXPECT_TRUE, so that a failure does not print 256 KiB twice.
    EXPECT_TRUE(zarn::testing::read_file(m_temp / "restored.a") == archive);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder / "cores"), fs::directory_iterator()), 1);
}

// What builds killed while they published or removed an entry left goes with the next publication;
// what a live build stages stays.
TEST_F(BuildCacheTest, APublicationRemovesWhatKilledBuildsLeftAndNothingInUse) {
    const BuildCache cache = open();
    for (const char* left : {".publish-Ab12Cd", ".discard-x9Y8z7"}) {
        zarn::testing::write_tree_file(m_folder / "cores" / left / "o0", "half an object");
    }
    fs::create_directory(m_folder / "cores" / ".publish-Live01");
    // Holds the folder as a running build would. It has to outlive the publication below, which
    // otherwise sees one more leftover.
    const platform::fs::OwnedFolder live(m_folder / "cores" / ".publish-Live01");
    zarn::testing::write_file(m_temp / "core.a", "!<arch>\n");
    ASSERT_TRUE(cache.publish_core(m_key, m_temp / "core.a", {}));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder / "cores")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{".publish-Live01", m_key}));
}

TEST_F(BuildCacheTest, PurgesUnusedEntriesEveryNthCompilation) {
    BuildCache cache = open_purging(2);
    // Two hours against the one-hour lifetime of open_purging, far enough past the bound for the
    // test's own running time not to matter.
    const auto old_time = fs::file_time_type::clock::now() - 2h;
    const fs::path old_core = m_folder / "cores" / "old";
    const fs::path old_sketch = m_folder / "sketches" / "old";
    const fs::path in_use = m_folder / "sketches" / "current";
    const fs::path fresh = m_folder / "cores" / "fresh";
    // Past the years the clock holds: not used before the purge's bound, as a fresh one is not.
    const fs::path far_ahead = m_folder / "cores" / "year-2400";
    // Kept discoveries, translation units and library indexes are files.
    const fs::path old_discovery = cache.discovery_entry("old");
    const fs::path old_unit = cache.sketch_unit_entry("old");
    const fs::path old_index = cache.library_index_entry("old");
    const fs::path fresh_unit = cache.sketch_unit_entry("fresh");
    for (const fs::path& folder : {old_core, old_sketch, in_use, fresh, far_ahead}) {
        fs::create_directories(folder);
    }
    // This many seconds after 1970 is the start of 2400. A signed 64-bit count of nanoseconds from
    // 1970 ends in 2262; wrapped round, this time would land in 1815 and a fresh entry would look
    // long unused.
    const std::timespec year_2400[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, far_ahead.c_str(), year_2400, 0), 0);
    for (const fs::path& file : {old_discovery, old_unit, old_index, fresh_unit}) {
        fs::create_directories(file.parent_path());
        zarn::testing::write_file(file, "entry");
    }
    // Set last, since creating or writing an entry gives it the current time. The folder in use is
    // aged too, so that it survives the purge for being in use and not for being young.
    for (const fs::path& entry : {old_core, old_sketch, in_use, old_discovery, old_unit, old_index}) {
        fs::last_write_time(entry, old_time);
    }
    cache.count_compilation(in_use);
    EXPECT_TRUE(fs::exists(old_core)) << "not yet the second compilation";
    // The second count reaches the interval of two and purges. The files go by the same age rule
    // as the folders.
    cache.count_compilation(in_use);
    for (const fs::path& purged : {old_core, old_sketch, old_discovery, old_unit, old_index}) {
        EXPECT_FALSE(fs::exists(purged)) << purged;
    }
    EXPECT_TRUE(fs::exists(in_use));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(far_ahead));
    EXPECT_TRUE(fs::exists(fresh_unit));

    // A used entry is renewed.
    for (const fs::path& folder : {old_core, old_sketch}) {
        fs::create_directories(folder);
        fs::last_write_time(folder, old_time);
    }
    // Both folders were aged alike; this call is all that sets the core apart from the sketch when
    // the fourth compilation purges.
    mark_used(old_core);
    cache.count_compilation(in_use);
    cache.count_compilation(in_use);
    EXPECT_TRUE(fs::exists(old_core));
    EXPECT_FALSE(fs::exists(old_sketch));

    // With 0 the cache is never purged.
    BuildCache never = open_purging(0);
    fs::last_write_time(old_core, old_time);
    for (int i = 0; i < 3; ++i) {
        never.count_compilation(in_use);
    }
    EXPECT_TRUE(fs::exists(old_core));
}

// An entry's age is judged on the disk's clock: a test that moves it on ages what the cache holds.
TEST_F(BuildCacheTest, APurgeJudgesAgesOnTheDisksClock) {
    BuildCache cache = open_purging(1);
    const fs::path used = m_folder / "cores" / "used";
    const fs::path in_use = m_folder / "sketches" / "current";
    for (const fs::path& folder : {used, in_use}) {
        fs::create_directories(folder);
    }
    // Never handed to the cache: constructing it is what puts it in force. The entries were made
    // before its clock moves two hours on, so they outlive their one-hour lifetime without any
    // write time being changed.
    platform::fs::testing::FakeDisk disk;
    disk.advance(2h);
    cache.count_compilation(in_use);
    EXPECT_FALSE(fs::exists(used));
    EXPECT_TRUE(fs::exists(in_use));
}

// Each folder of kept entries stays within its budget by least recent use, counted across processes (a
// cache opened for each write), and a use renews an entry however old it was written.
TEST_F(BuildCacheTest, KeptEntriesPastTheBudgetGoLeastRecentlyUsedFirst) {
    BuildCacheSettings small = settings(m_folder);
    small.entry_folder_bytes = 1000;
    const std::string bytes(300, 'x');
    const auto entry_of = [](const BuildCache& cache, std::string_view folder, std::string_view key) {
        const std::map<std::string_view, fs::path> entries{{"discovery", cache.discovery_entry(key)},
                                                           {"units", cache.sketch_unit_entry(key)},
                                                           {"searches", cache.compiler_search_entry(key)},
                                                           {"libraries", cache.library_index_entry(key)},
                                                           {"partitions", cache.link_partitions_entry(key)}};
        return entries.at(folder);
    };
    for (const std::string_view folder : {"discovery", "units", "searches", "libraries", "partitions"}) {
        SCOPED_TRACE(folder);
        // The entries get ages of 40, 30 and 20 seconds, so that without later use "a" would be
        // the first to go.
        auto age = 40s;
        for (const std::string_view key : {"a", "b", "c"}) {
            // A new cache for each write means the byte count has to come from the disk, not from
            // a member of an earlier object.
            const auto cache = BuildCache::open(small);
            ASSERT_TRUE(cache);
            cache->keep(entry_of(*cache, folder, key), bytes);
            fs::last_write_time(entry_of(*cache, folder, key), fs::file_time_type::clock::now() - age);
            age -= 10s;
        }
        const auto cache = BuildCache::open(small);
        ASSERT_TRUE(cache);
        // Within the budget nothing goes.
        for (const std::string_view key : {"a", "b", "c"}) {
            EXPECT_TRUE(fs::exists(entry_of(*cache, folder, key))) << key;
        }
        // Makes "a" the most recent of the three, so the order of removal becomes b, c, a.
        mark_used(entry_of(*cache, folder, "a"));
        // The fourth entry brings 900 bytes to 1200, over the 1000 allowed. The sweep aims at 750:
        // without b 900 remain, without c 600, and it stops there with a and d kept.
        cache->keep(entry_of(*cache, folder, "d"), bytes);
        // 1200 bytes: b and c, used least lately, go until a quarter of the budget is free.
        for (const auto& [key, kept] : {std::pair("a", true), {"b", false}, {"c", false}, {"d", true}}) {
            EXPECT_EQ(fs::exists(entry_of(*cache, folder, key)), kept) << key;
        }
    }
}

// A keep of the text an entry already holds writes no new file and counts nothing: the bytes are the
// folder's once however often builds keep them, and the entry counts as used again.
TEST_F(BuildCacheTest, KeepingTheSameTextAgainOnlyRenewsTheEntry) {
    const auto cache = open();
    const std::string bytes(300, 'x');
    const std::map<std::string_view, fs::path> entries{{"discovery", cache.discovery_entry("a")},
                                                       {"units", cache.sketch_unit_entry("a")},
                                                       {"searches", cache.compiler_search_entry("a")},
                                                       {"libraries", cache.library_index_entry("a")},
                                                       {"partitions", cache.link_partitions_entry("a")}};
    for (const auto& [folder, entry] : entries) {
        SCOPED_TRACE(folder);
        cache.keep(entry, bytes);
        // The running total of the folder is kept in a file of its own; comparing its text shows
        // whether a write was counted.
        const fs::path count = platform::fs::kept_bytes_file(entry.parent_path());
        const std::string counted = zarn::testing::read_file(count);
        struct stat before {};
        ASSERT_EQ(::stat(entry.c_str(), &before), 0);
        const auto old = fs::file_time_type::clock::now() - 40s;
        // Moves the time back so that the renewal by the second keep can be seen.
        fs::last_write_time(entry, old);
        cache.keep(entry, bytes);
        struct stat after {};
        ASSERT_EQ(::stat(entry.c_str(), &after), 0);
        // The same inode means the entry was not replaced by a newly written file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_GT(fs::last_write_time(entry), old);
        EXPECT_EQ(zarn::testing::read_file(count), counted);
        // Another text is written and counted.
        cache.keep(entry, bytes + "y");
        EXPECT_EQ(zarn::testing::read_file(entry), bytes + "y");
        EXPECT_NE(zarn::testing::read_file(count), counted);
    }
}

// A write killed midway leaves its temporary file, which is no entry and which no later write of another
// key sweeps: the sweep past the budget removes it once its writer is gone, never one a writer holds.
TEST_F(BuildCacheTest, TheSweepPastTheBudgetRemovesWhatKilledWritesLeft) {
    BuildCacheSettings small = settings(m_folder);
    small.entry_folder_bytes = 1000;
    const auto cache = BuildCache::open(small);
    ASSERT_TRUE(cache);
    const fs::path folder = cache->discovery_entry("a").parent_path();
    fs::create_directories(folder);
    const fs::path killed = folder / ".z.zarn-write-0123abcd-0123-4abc-8def-0123456789ab.tmp";
    zarn::testing::write_file(killed, std::string(100, 'k'));
    // Named for key "b", which is written below. The open handle marks its writer as alive, so
    // neither that write nor the sweep may take it.
    auto running = platform::fs::TempFile::create(folder, ".b.zarn-write-1123abcd-0123-4abc-8def-0123456789ab.tmp");
    ASSERT_TRUE(running);
    cache->keep(cache->discovery_entry("a"), std::string(600, 'a'));
    EXPECT_TRUE(fs::exists(killed)) << "within the budget nothing is listed";
    // 600 and 600 make 1200 bytes, past the budget of 1000, so now the folder is listed and swept.
    cache->keep(cache->discovery_entry("b"), std::string(600, 'b'));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running->path()));
    EXPECT_TRUE(fs::exists(cache->discovery_entry("b")));
}

// A core entry counts with the bytes of its files, and the one just published is never the one to go.
TEST_F(BuildCacheTest, APublishedCoreCountsAgainstTheBudgetAndStays) {
    BuildCacheSettings small = settings(m_folder);
    small.entry_folder_bytes = 1000;
    const auto cache = BuildCache::open(small);
    ASSERT_TRUE(cache);
    zarn::testing::write_file(m_temp / "core.a", std::string(600, 'a'));
    const std::string older(64, 'b');
    ASSERT_TRUE(cache->publish_core(older, m_temp / "core.a", {}));
    // Ages the first core so that it is clearly the less recently used of the two.
    fs::last_write_time(cache->core_entry(older), fs::file_time_type::clock::now() - 60s);
    // Larger than the whole budget by itself. Removing the older core cannot bring the folder
    // within bounds, yet the new entry has to stay, or the build that published it would lose it
    // at once.
    zarn::testing::write_file(m_temp / "core.a", std::string(1200, 'c'));
    ASSERT_TRUE(cache->publish_core(m_key, m_temp / "core.a", {}));
    EXPECT_FALSE(fs::exists(cache->core_entry(older)));
    fs::create_directories(m_temp / "restored");
    EXPECT_TRUE(cache->restore_core(m_key, m_temp / "restored" / "core.a"));
}

TEST_F(BuildCacheTest, CleaningRemovesOnlyWhatTheCacheHolds) {
    const BuildCache cache = open();
    zarn::testing::write_file(m_temp / "core.a", "archive");
    ASSERT_TRUE(cache.publish_core(m_key, m_temp / "core.a", {}));
    for (const fs::path& entry :
         {cache.discovery_entry("d"), cache.sketch_unit_entry("u"), cache.compiler_search_entry("s"),
          cache.library_index_entry("l")}) {
        fs::create_directories(entry.parent_path());
        zarn::testing::write_file(entry, "entry");
    }
    // The entries above are written directly and bypass the count. This one goes through keep,
    // which creates the counter file ".discovery.bytes" that cleaning must remove as well.
    cache.keep(cache.discovery_entry("counted"), "entry");
    zarn::testing::write_file(m_folder / "other.txt", "kept");
    ASSERT_TRUE(clean_build_cache(m_folder));
    for (const char* part : {"cores", "discovery", "units", "searches", "libraries", ".discovery.bytes"}) {
        EXPECT_FALSE(fs::exists(m_folder / part)) << part;
    }
    EXPECT_TRUE(fs::exists(m_folder / "other.txt"));
    // A folder that does not exist has nothing to clean, which counts as success.
    EXPECT_TRUE(clean_build_cache(m_temp / "missing"));
}

}  // namespace
}  // namespace zarn::cli::compile
