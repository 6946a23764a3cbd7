/*
 * Exercises the source scan, the name rules, the size limits, the digest and the revision-checked
 * edits on real files in a temporary folder. Each test builds its own project, changes the disk
 * directly or through the operations, then compares the result with exact text. A reworded message
 * or a changed order of checks therefore fails here. Scans go through the project's lock, while
 * reading a single source takes none.
 */
#include "app/projects/sources/project_sources.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// A folder project Robot/Robot.zarn in a fresh folder.
struct FolderProject {
    // Must stay the first member: the folder and the document path are initialised from it in
    // declaration order.
    TempDir dir;
    // Resolving the temporary path first keeps links above the project out of the paths that tests
    // compare.
    fs::path folder = fs::canonical(dir.path()) / "Robot";
    fs::path document = folder / "Robot.zarn";
    ProjectSourceLock lock;

    // The folder does not exist yet; writing the document creates it along with the file.
    FolderProject() { write_tree_file(document, "{}"); }
    void add(std::string_view name, std::string_view content) { write_tree_file(folder / name, content); }
    // An empty string stands for success, which includes a document that has no source set at all.
    std::string walk_failure() {
        auto set = read_project_sources_gated(lock, document);
        return set ? std::string() : set.error().message;
    }
    std::vector<std::string> names() {
        auto set = read_project_sources_gated(lock, document);
        // The check is not fatal: after a failed scan the test goes on with an empty list and is
        // already marked as failed.
        EXPECT_TRUE(set) << set.error().message;
        std::vector<std::string> out;
        if (set && *set) {
            for (const auto& entry : **set) {
                out.push_back(entry.first);
            }
        }
        return out;
    }
};

// A document counts only if its stem equals the folder's name and its extension fits:
// Robots/Robot.zarn misses the first condition, Other/Other.dovrel the second.
TEST(ProjectSources, FolderProjectRecognition) {
    FolderProject project;
    EXPECT_EQ(resolve_folder_project(project.document).value(), std::optional<fs::path>(project.folder));
    write_tree_file(project.dir / "Robots" / "Robot.zarn", "{}");
    write_tree_file(project.dir / "Other" / "Other.dovrel", "{}");
    for (const fs::path& none :
         {project.dir / "Robots" / "Robot.zarn", project.dir / "Other" / "Other.dovrel"}) {
        EXPECT_EQ(resolve_folder_project(none).value(), std::nullopt) << none;
        // Not being a folder project is a successful result without a set, not an error.
        EXPECT_EQ(read_project_sources_gated(project.lock, none).value(), std::nullopt);
    }
    // No set and an empty set share one digest, so the digest alone cannot tell them apart.
    EXPECT_EQ(hash_project_sources(std::nullopt), hash::sha256_hex(""));
    EXPECT_EQ(hash_project_sources(ProjectSourceSet{}), hash::sha256_hex(""));

    // The extension is matched here regardless of case, so this file counts as a second project
    // entry beside Robot.zarn and the whole scan fails.
    project.add("B.DOVREL", "{}");
    EXPECT_EQ(project.walk_failure(), "一个工程目录只能有一个 Zarn 工程入口");
    fs::remove(project.folder / "B.DOVREL");
    fs::remove(project.document);
    // A directory with the document's name does not serve as the entry; it is reported as if the
    // entry were absent.
    fs::create_directory(project.document);
    EXPECT_EQ(project.walk_failure(), "工程入口不存在");
}

TEST(ProjectSources, LinksAreRefused) {
    FolderProject project;
    project.add("src/a.cpp", "int a;");
    write_tree_file(project.dir / "elsewhere" / "b.cpp", "int b;");
    fs::create_directory_symlink(project.dir / "elsewhere", project.folder / "src" / "linked");
    // The message names the link itself, neither its target nor the file requested behind it.
    EXPECT_EQ(project.walk_failure(), "工程文件不能是链接：" + (project.folder / "src" / "linked").string());
    EXPECT_EQ(read_project_source(project.document, "src/linked/b.cpp").error().message,
              "工程文件不能是链接：" + (project.folder / "src" / "linked").string());

    // The project folder itself reached through a link.
    fs::create_directory(project.dir / "Outer");
    // The link is also called Robot, so the names match and only the link check can turn this
    // document down. The result is an error, not an absent set.
    fs::create_directory_symlink(project.folder, project.dir / "Outer" / "Robot");
    auto through_link =
        read_project_sources_gated(project.lock, project.dir / "Outer" / "Robot" / "Robot.zarn");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().message,
              "工程文件不能是链接：" + (project.dir / "Outer" / "Robot").string());
}

// A FIFO would block a reader forever; it is refused like a folder without being opened for a writer.
TEST(ProjectSources, SpecialFilesAreRefusedWithoutBlocking) {
    FolderProject project;
    ASSERT_EQ(::mkfifo((project.folder / "pipe.cpp").c_str(), 0600), 0);
    EXPECT_EQ(project.walk_failure(), "需要普通文件");
    EXPECT_EQ(read_project_source(project.document, "pipe.cpp").error().message, "需要普通文件");
    // Passing a revision asks to replace an existing file, so this takes the path that has to look
    // at the current entry; the FIFO must be refused there too.
    EXPECT_EQ(write_project_source(project.lock, project.document, "pipe.cpp", "int a;", std::string(64, '0'))
                  .error()
                  .message,
              "需要普通文件");
}

TEST(ProjectSources, WalkRules) {
    FolderProject project;
    project.add("a.cpp", "a");
    project.add("b.h", "b");
    project.add("src/x/y.hpp", "y");
    project.add("src/a.S", "s");
    project.add("src/a.H", "h");
    // Accepted below src, whereas the table further down expects Sketch.INO.cpp at the top level
    // to be refused.
    project.add("src/sketch.ino.cpp", "generated elsewhere, ordinary here");
    project.add("lib/z.cpp", "not walked");
    // Names starting with a dot are skipped silently by the scan, although the name check refuses
    // src/.a.h when it is asked for explicitly.
    project.add(".git/c.cpp", "hidden");
    project.add("src/.cache/d.cpp", "hidden");
    project.add(".Robot.zarn.zarn-write-x.tmp", "temp");
    project.add("notes.txt", "ignored");
    // The order is by byte, so upper-case H sorts before S, and both before the longer names that
    // start with later letters.
    EXPECT_EQ(project.names(), (std::vector<std::string>{"a.cpp", "b.h", "src/a.H", "src/a.S",
                                                         "src/sketch.ino.cpp", "src/x/y.hpp"}));

    // One such file fails the entire scan instead of being skipped like notes.txt. The first three
    // rows fail on the extension, the last two on a name whose extension is accepted.
    const struct {
        std::string name;
        std::string message;
    } failures[] = {
        {"main.ino", "请将主程序保存在 .zarn 中，附带源码使用 .cpp、.c 或 .S：main.ino"},
        {"src/a.CPP", "请将主程序保存在 .zarn 中，附带源码使用 .cpp、.c 或 .S：src/a.CPP"},
        {"src/a.s", "请将主程序保存在 .zarn 中，附带源码使用 .cpp、.c 或 .S：src/a.s"},
        {"Sketch.INO.cpp", "无效的工程源码文件名：Sketch.INO.cpp"},
        {"src/con.h", "无效的工程源码文件名：src/con.h"},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        FolderProject bad;
        bad.add("ok.cpp", "fine");
        bad.add(row.name, "x");
        EXPECT_EQ(bad.walk_failure(), row.message);
    }
}

TEST(ProjectSources, NameRules) {
    // Reserved device names match in any case but only as the whole stem: con, com1 and Lpt9 fail,
    // while console, com10, COM0 and con2 pass. Spaces are allowed inside a part, not at its
    // edges, and the wide space U+3000 counts as one. The two long names bracket the length limit:
    // 130 bytes in total pass, 135 do not.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"a.cpp", true},
        {"src/console.h", true},
        {"src/com10.h", true},
        {"src/COM0.h", true},
        {"src/con2.h", true},
        {"src/a.Hpp", true},
        {"src/a.S", true},
        {"src/con.h", false},
        {"src/com1.cpp", false},
        {"src/Lpt9.cpp", false},
        {"src//a.h", false},
        {"src/a./b.h", false},
        {"src/x /b.h", false},
        {" a.cpp", false},
        {"src/ x/b.h", false},
        {"src/\u3000a.h", false},
        {"src/a b.h", true},
        {"src/.a.h", false},
        {"lib/a.cpp", false},
        {"a.s", false},
        {"a.CPP", false},
        {"a", false},
        {"a.", false},
        {"SKETCH.ino.CPP", false},
        {"src/a:b.h", false},
        {"src/../a.h", false},
        {"/src/a.h", false},
        {"src/" + std::string(129, 'x') + ".h", false},
        {"src/" + std::string(124, 'x') + ".h", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto result = validate_source_file_name(row.name);
        EXPECT_EQ(result.has_value(), row.valid);
        if (!result) {
            // Whatever rule was broken, the message is the same and repeats the name unchanged.
            EXPECT_EQ(result.error().message, "无效的工程源码文件名：" + row.name);
        }
    }
}

TEST(ProjectSources, SizeAndCountLimits) {
    FolderProject project;
    // Exactly 1 MiB is still allowed; the next file is one byte longer and fails. Together they
    // stay below 4 MiB, so the limit per file is what reports.
    project.add("src/full.cpp", std::string(k_max_source_file_bytes, 'x'));
    EXPECT_EQ(project.walk_failure(), "");
    project.add("src/over.cpp", std::string(k_max_source_file_bytes + 1, 'x'));
    EXPECT_EQ(project.walk_failure(), "文件超过 1 MiB：" + (project.folder / "src" / "over.cpp").string());

    FolderProject many;
    // One byte per file keeps the total tiny, so the 257th file can only fail on the count.
    for (std::size_t index = 0; index < k_max_source_files; ++index) {
        many.add("src/f" + std::to_string(index) + ".h", "x");
    }
    EXPECT_EQ(many.names().size(), k_max_source_files);
    many.add("src/one_more.h", "x");
    EXPECT_EQ(many.walk_failure(), "工程附带源码限 256 个文件、合计 4 MiB");

    FolderProject heavy;
    // Four files of 1 MiB reach the 4 MiB total exactly and pass; a single further byte in a fifth
    // file exceeds it.
    for (int index = 0; index < 4; ++index) {
        heavy.add("src/f" + std::to_string(index) + ".h", std::string(k_max_source_file_bytes, 'x'));
    }
    EXPECT_EQ(heavy.walk_failure(), "");
    heavy.add("src/g.h", "x");
    EXPECT_EQ(heavy.walk_failure(), "工程附带源码限 256 个文件、合计 4 MiB");
}

TEST(ProjectSources, IdentityDigest) {
    ProjectSourceSet set{{"a.cpp", "abc"}};
    // The length 24 is 8 + 5 + 8 + 3 and must be given, because the text contains zero bytes. The
    // literals are split since a hex escape takes in every following hex digit: \x05 directly
    // before a.cpp would read as \x05a.
    std::string input(
        "\0\0\0\0\0\0\0\x05"
        "a.cpp"
        "\0\0\0\0\0\0\0\x03"
        "abc",
        24);
    EXPECT_EQ(hash_project_sources(set), hash::sha256_hex(input));
    const std::string digest = hash_project_sources(ProjectSourceSet{{"a.cpp", "abc"}, {"b.h", "x"}});
    EXPECT_NE(hash_project_sources(ProjectSourceSet{{"a.cpp", "abd"}, {"b.h", "x"}}), digest);
    EXPECT_NE(hash_project_sources(ProjectSourceSet{{"a.cpp", "abc"}, {"c.h", "x"}}), digest);
}

TEST(ProjectSources, RevisionCheckedEdits) {
    FolderProject project;
    const std::optional<std::string> none;
    auto created = write_project_source(project.lock, project.document, "src/a.cpp", "int a;", none);
    ASSERT_TRUE(created) << created.error().message;
    auto read = read_project_source(project.document, "src/a.cpp");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, "int a;");
    // A write returns the same revision that a later read reports, so saves can follow one another
    // without reading again.
    EXPECT_EQ(read->revision, *created);

    // Without a revision the call may only create, so an existing file is an error and keeps its
    // content.
    auto again = write_project_source(project.lock, project.document, "src/a.cpp", "int b;", none);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
    auto replaced =
        write_project_source(project.lock, project.document, "src/a.cpp", "int b;", read->revision);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, hash::sha256_hex("int b;"));
    // This revision still belongs to "int a;", but the file now holds "int b;", so the write is
    // refused.
    EXPECT_EQ(write_project_source(project.lock, project.document, "src/a.cpp", "int c;", read->revision)
                  .error()
                  .message,
              "文件已被外部修改，请重新打开核对");
    EXPECT_EQ(testing::read_file(project.folder / "src" / "a.cpp"), "int b;");
    // The explicit length keeps the zero byte, which makes the content invalid.
    EXPECT_EQ(write_project_source(project.lock, project.document, "src/n.cpp", std::string("a\0b", 3), none)
                  .error()
                  .message,
              "无效源码或超过 1 MiB");
    EXPECT_EQ(write_project_source(project.lock, project.document, "../x.cpp", "x", none).error().message,
              "无效的工程源码文件名：../x.cpp");

    project.add("src/gbk.cpp", "// \xD6\xD0\xCE\xC4");
    EXPECT_EQ(read_project_source(project.document, "src/gbk.cpp").error().message,
              "此文件可参与编译，但编辑器只支持 UTF-8");
    // The two are src/a.cpp and src/gbk.cpp: a file that is not UTF-8 still counts in the scan,
    // and the refused writes left nothing behind.
    EXPECT_EQ(project.names().size(), 2u);

    FolderProject single;
    EXPECT_EQ(read_project_source(project.dir / "loose.zarn", "a.cpp").error().message, "需要独立文件夹工程");
}

TEST(ProjectSources, RenamesNeverReplace) {
    FolderProject project;
    project.add("src/a.cpp", "a");
    project.add("src/b.cpp", "b");
    const std::string revision = hash::sha256_hex("a");
    // Moving a file onto its own name succeeds, although a target that exists is otherwise
    // refused.
    EXPECT_TRUE(change_project_source(project.lock, project.document, "src/a.cpp", revision, "src/a.cpp"));
    auto onto = change_project_source(project.lock, project.document, "src/a.cpp", revision, "src/b.cpp");
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().message, "无法移动到 src/b.cpp：File exists");
    EXPECT_EQ(testing::read_file(project.folder / "src" / "b.cpp"), "b");
    // No new name means deletion, which needs the current revision just as a move does.
    EXPECT_EQ(change_project_source(project.lock, project.document, "src/a.cpp", "stale", std::nullopt)
                  .error()
                  .message,
              "文件已被外部修改，请重新打开核对");
    ASSERT_TRUE(
        change_project_source(project.lock, project.document, "src/a.cpp", revision, "src/new/dir/a.cpp"));
    EXPECT_EQ(testing::read_file(project.folder / "src" / "new" / "dir" / "a.cpp"), "a");
    // The revision depends on content alone, so it remains valid after the move.
    ASSERT_TRUE(
        change_project_source(project.lock, project.document, "src/new/dir/a.cpp", revision, std::nullopt));
    EXPECT_EQ(project.names(), std::vector<std::string>{"src/b.cpp"});
}

TEST(ProjectSources, BatchCreation) {
    FolderProject project;
    const auto create = [&](std::vector<dispatch::NewSource> files) {
        auto result = create_ai_project_sources(project.lock, project.document, files);
        return result ? std::string() : result.error().message;
    };
    // Paths differing only in case count as duplicates, even on a file system that would keep
    // both.
    EXPECT_EQ(create({{"src/A.cpp", "int a;"}, {"src/a.cpp", "int b;"}}),
              "已有同名文件或路径重复：src/a.cpp");
    EXPECT_EQ(create({}), "一次可新建 1–8 个源码文件，工程总数限 256");
    // All nine entries share one path, yet the count is reported, so it is checked before
    // duplicates.
    EXPECT_EQ(create(std::vector<dispatch::NewSource>(9, {"src/x.cpp", "x"})),
              "一次可新建 1–8 个源码文件，工程总数限 256");
    // Whitespace alone counts as empty.
    EXPECT_EQ(create({{"src/a.cpp", " \n "}}), "只能在 src/ 中新建非空源码，每个文件最多 64 KiB");
    EXPECT_EQ(create({{"a.cpp", "x"}}), "只能在 src/ 中新建非空源码，每个文件最多 64 KiB");
    EXPECT_EQ(create({{"src/a.cpp", std::string(65537, 'x')}}),
              "只能在 src/ 中新建非空源码，每个文件最多 64 KiB");
    // The refused batches created nothing, not even their valid first file.
    EXPECT_EQ(project.names(), std::vector<std::string>{});

    EXPECT_EQ(create({{"src/one/a.cpp", "int a;"}, {"src/two/b.h", "int b;"}}), "");
    EXPECT_EQ(project.names(), (std::vector<std::string>{"src/one/a.cpp", "src/two/b.h"}));
    EXPECT_EQ(create({{"src/one/a.cpp", "int c;"}}), "已有同名文件或路径重复：src/one/a.cpp");

    // The third file cannot be created (the second is a file where its folder must go): the batch is undone.
    const std::string failure =
        create({{"src/three/c.cpp", "int c;"}, {"src/four.cpp", "int d;"}, {"src/four.cpp/e.cpp", "int e;"}});
    EXPECT_EQ(failure, "未创建本批源码：Not a directory");
    // Undoing a batch also removes folders it made, while src and the earlier files stay.
    EXPECT_FALSE(fs::exists(project.folder / "src" / "three"));
    EXPECT_FALSE(fs::exists(project.folder / "src" / "four.cpp"));
    EXPECT_EQ(project.names(), (std::vector<std::string>{"src/one/a.cpp", "src/two/b.h"}));

    TempDir loose;
    write_tree_file(loose / "loose.zarn", "{}");
    EXPECT_EQ(create_ai_project_sources(project.lock, loose / "loose.zarn",
                                        std::vector<dispatch::NewSource>{{"src/a.cpp", "x"}})
                  .error()
                  .message,
              "请先另存为独立文件夹工程");
}

TEST(ProjectSources, BrokenLockRefusesEveryOperation) {
    FolderProject project;
    try {
        // Unwinding destroys the guard while the exception is in flight, which is what breaks the
        // lock for good.
        auto guard = project.lock.lock();
        throw std::runtime_error("internal fault");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(project.walk_failure(), "源码读取不可用");
    EXPECT_EQ(
        write_project_source(project.lock, project.document, "src/a.cpp", "x", std::nullopt).error().message,
        "源码写入不可用");
    // Neither the file nor the revision exists, but the lock is tried first and decides the
    // message.
    EXPECT_EQ(
        change_project_source(project.lock, project.document, "src/a.cpp", "r", std::nullopt).error().message,
        "源码写入不可用");
}

}  // namespace
}  // namespace zarn::app::projects
