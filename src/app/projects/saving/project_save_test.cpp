/*
 * Runs saves against real files in a temporary folder and compares exact bytes, refusal messages
 * and what is left on disk. The fixture supplies a fresh folder and source lock per test, plus a
 * content with just the two required texts, to which tests add optional fields. Refusal tests
 * check both the message and that nothing was created or altered, since the code under test
 * promises to check before it writes. Several tests save twice on the same path, so later
 * expectations build on the state left by earlier steps.
 */
#include "app/projects/saving/project_save.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/quality/report/certified_package_fixture.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::string_view k_uno = "arduino:avr:uno";

// An atomic write puts a new file in place of the old one, so an equal inode before and after
// shows that no write took place. A failed stat gives 0.
ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class ProjectSave : public ::testing::Test {
protected:
    testing::TempDir temp;
    // Needed by each save under a new name, which takes it when it reads the sources of the
    // project.
    ProjectSourceLock source_lock;

    // All optional fields stay absent, so stored board, options and package id are expected to
    // survive a save with this content.
    static ProjectContent content(std::string workspace, std::string code) {
        ProjectContent content;
        content.workspace = std::move(workspace);
        content.code = std::move(code);
        return content;
    }
    // Comparing with "ok" instead of testing for success makes a failed check print the error
    // message.
    static std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().message; }
};

TEST_F(ProjectSave, AFolderProjectGetsItsThreeFilesAndKeepsUnknownMembers) {
    const fs::path folder = temp / "Lamp";
    fs::create_directory(folder);
    // The folder starts empty, so this covers missing metadata. With no board fields given the
    // metadata stays an empty object, while the file is still written.
    ASSERT_EQ(outcome(save_project(folder, content("{}", "void loop() {}"))), "ok");
    EXPECT_EQ(read_file(folder / "project.json"), "{}");
    EXPECT_EQ(read_file(folder / "workspace.xml"), "{}");
    EXPECT_EQ(read_file(folder / "Lamp.ino"), "void loop() {}");

    // The member "zeta" is unknown to the saving code and stored first. It must survive and move
    // to the end, because keys are written in sorted order.
    write_file(folder / "project.json", R"({"zeta":[1],"name":"Lamp","options":"{\"cpu\":\"x\"}"})");
    ProjectContent board = content("w", "c");
    board.board = std::string(k_uno);
    board.board_package_id = std::string(k_uno);
    ASSERT_EQ(outcome(save_project(folder, board)), "ok");
    // Members in key order; options untouched without an options argument.
    EXPECT_EQ(
        read_file(folder / "project.json"),
        "{\n  \"board\": \"arduino:avr:uno\",\n  \"board_package_id\": \"arduino:avr:uno\",\n  \"name\": "
        "\"Lamp\",\n  \"options\": \"{\\\"cpu\\\":\\\"x\\\"}\",\n  \"zeta\": [\n    1\n  ]\n}");

    // The same save again writes nothing: every file keeps its inode.
    const ino_t before[] = {inode_of(folder / "project.json"), inode_of(folder / "workspace.xml"),
                            inode_of(folder / "Lamp.ino")};
    // The content is identical, so the write is skipped for each of the three files separately.
    ASSERT_EQ(outcome(save_project(folder, board)), "ok");
    const ino_t after[] = {inode_of(folder / "project.json"), inode_of(folder / "workspace.xml"),
                           inode_of(folder / "Lamp.ino")};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
}

TEST_F(ProjectSave, RefusalsLeaveTheFilesAsTheyWere) {
    const fs::path folder = temp / "Bom";
    fs::create_directory(folder);
    // The byte order mark alone makes this metadata invalid, although the same mark is accepted at
    // the start of a single-file document.
    write_file(folder / "project.json", "\xEF\xBB\xBF{}");
    write_file(temp / "array.zarn", "[]");
    write_file(temp / "doc.zarn", R"({"name":"d","board":"arduino:avr:uno","xml":""})");
    ProjectContent bad_target = content("w", "c");
    // A build target without its other members fails validation. At that point the new workspace
    // and code are already set in memory, so the unchanged file below shows that they never
    // reached the disk.
    bad_target.build_target = R"({"schemaVersion":1})";
    const struct {
        fs::path path;
        ProjectContent content;
        std::string refusal;
    } rows[] = {
        {temp / "none", content("w", "c"), "Project not found"},
        {folder, content("w", "c"), "Invalid project metadata; refusing overwrite: "},
        {temp / "array.zarn", content("w", "c"), "Zarn project root must be a JSON object"},
        {temp / "doc.zarn", bad_target, "Invalid project build target: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        // Some of these messages end with a detail from the parser or validator, so only the fixed
        // start is compared.
        EXPECT_TRUE(outcome(save_project(row.path, row.content)).starts_with(row.refusal));
    }
    EXPECT_FALSE(fs::exists(temp / "none"));
    // The workspace is the first file a folder save writes, so its absence shows that the refusal
    // came before all writes.
    EXPECT_FALSE(fs::exists(folder / "workspace.xml"));
    EXPECT_EQ(read_file(temp / "doc.zarn"), R"({"name":"d","board":"arduino:avr:uno","xml":""})");
}

TEST_F(ProjectSave, ADocumentIsRewrittenSortedWithoutByteOrderMarksAndVerified) {
    const fs::path path = temp / "Doc.zarn";
    // Two marks in a row are used because removing only one would still leave text that does not
    // parse.
    write_file(
        path,
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"xml\":\"\",\"name\":\"Doc\",\"board\":\"b\",\"created_at\":\"then\"}");
    ProjectContent saved = content("ws", "code");
    // Giving options, even an empty object, switches on the verification after the write, so an
    // "ok" covers that step too.
    saved.options = "{}";
    ASSERT_EQ(outcome(save_project(path, saved)), "ok");
    const json::Value written = json::parse(read_file(path)).value();
    std::vector<std::string> keys;
    for (const json::Member& member : written.as_object()) {
        keys.push_back(member.key);
    }
    // The stored document had neither format nor version members; saving adds them. The stored
    // "board" and "created_at" stay although the content gives no board.
    EXPECT_EQ(keys, (std::vector<std::string>{"board", "code", "created_at", "format", "migration_version",
                                              "name", "options", "schema_version", "xml"}));
    EXPECT_EQ(written.as_object().find("xml")->as_string(), "ws");
}

TEST_F(ProjectSave, SaveAsWritesANewDocumentAndRefusesToOverwriteOthers) {
    ProjectContent saved = content("ws", "code");
    saved.board = std::string(k_uno);
    // The blank source path must act like no source at all, so this starts from a new document
    // instead of failing to read one.
    const ProjectListEntry entry = save_project_as(source_lock, temp / "New.zarn", saved, "  ").value();
    // The package id was not given and repeats the board. There is no "block_count", because a
    // save does not count blocks.
    EXPECT_EQ(
        json::write(serialize_project_list_entry(entry)),
        R"({"name":"New","path":")" + (temp / "New.zarn").string() +
            R"(","board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","options":"{}"})");
    const json::Value document = json::parse(read_file(temp / "New.zarn")).value();
    const std::string created_at = document.as_object().find("created_at")->as_string();
    EXPECT_EQ(document.as_object().find("format")->as_string(), "zarn-project");

    // Saving onto itself keeps the creation time.
    saved.workspace = "changed";
    // Source and target are the same path, so the stored document is the starting point and its
    // creation time is kept instead of a new one being set.
    save_project_as(source_lock, temp / "New.zarn", saved, (temp / "New.zarn").string()).value();
    EXPECT_EQ(json::parse(read_file(temp / "New.zarn")).value().as_object().find("created_at")->as_string(),
              created_at);

    // These two targets exist but are no project documents: one is a file that does not parse, the
    // other a folder that merely has the right extension.
    write_file(temp / "notes.zarn", "my notes");
    fs::create_directory(temp / "dir.zarn");
    const struct {
        fs::path target;
        std::string refusal;
    } rows[] = {
        {temp / "notes.zarn",
         "Destination project '" + (temp / "notes.zarn").string() + "' is invalid JSON: "},
        {temp / "dir.zarn", "Destination is not a regular project file; refusing overwrite"},
        {temp / "x.txt", "File must have .dovrel or .zarn extension"},
        {temp / "CON.zarn", "Project name is reserved by Windows"},
        {temp / "lpt1.dovrel", "Project name is reserved by Windows"},
        {temp / "two\nlines.zarn", "Project name must be a safe single filename without path separators"},
        {temp / " padded.zarn", "Project name must not be empty or have leading/trailing whitespace"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target.string());
        // With no source no target counts as saving in place, so the name rule applies to every
        // row and an existing file must be a valid project.
        auto refused = save_project_as(source_lock, row.target, saved, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message.starts_with(row.refusal)) << refused.error().message;
        // Only the two entries made above may exist afterwards: a refused save neither creates its
        // target nor removes what was there.
        EXPECT_EQ(fs::exists(row.target),
                  row.target.filename() == "notes.zarn" || row.target.filename() == "dir.zarn");
    }
    EXPECT_EQ(read_file(temp / "notes.zarn"), "my notes");
}

TEST_F(ProjectSave, SaveAsCopiesAFolderProjectWithItsSources) {
    const fs::path source = temp / "Demo" / "Demo.zarn";
    // A document inside a folder of its own name, with sources beside it, makes this a folder
    // project, which takes the copying path when saved elsewhere.
    testing::write_tree_file(source,
                             R"({"name":"Demo","board":"arduino:avr:uno","xml":"","created_at":"then"})");
    testing::write_tree_file(temp / "Demo" / "src" / "a.cpp", "int a;");
    // The copy gets an empty parent of its own, so that its entries can be counted below.
    fs::create_directory(temp / "w");
    ProjectContent saved = content("ws", "code");
    saved.board = std::string(k_uno);
    saved.options = "{}";

    const ProjectListEntry entry =
        save_project_as(source_lock, temp / "w" / "Copy.zarn", saved, source.string()).value();
    // The requested "w/Copy.zarn" turns into "w/Copy/Copy.zarn", and the entry must name the file
    // really written, not the target asked for.
    EXPECT_EQ(entry.path, (temp / "w" / "Copy" / "Copy.zarn").string());
    EXPECT_EQ(read_file(temp / "w" / "Copy" / "src" / "a.cpp"), "int a;");
    EXPECT_FALSE(fs::exists(temp / "w" / "Copy.zarn"));
    // Exactly one entry means that the staging folder was renamed into place and none was left
    // beside the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "w"), fs::directory_iterator()), 1);

    // The first target is refused for its extension, the second because the copy above already
    // created it; both share one message.
    for (const fs::path& target : {temp / "w" / "Other.dovrel", temp / "w" / "Copy" / "Copy.zarn"}) {
        auto refused = save_project_as(source_lock, target, saved, source.string());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "文件夹工程请另存为新的 .zarn 工程");
    }
    // Here the document name is free but the folder it would need is taken, which is a separate
    // check with its own message.
    fs::create_directories(temp / "v" / "Copy");
    auto taken = save_project_as(source_lock, temp / "v" / "Copy.zarn", saved, source.string());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "目标文件夹已存在：" + (temp / "v" / "Copy").string());
}

TEST_F(ProjectSave, EnabledBlockPackagesAreRecordedOnlyWhileTheirFilesAreTheCertifiedOnes) {
    const fs::path package = temp / "pkg.lamp";
    // The returned hash is bare. The content passes it with a "sha256:" prefix, and the saved
    // document is expected to hold it without one.
    const std::string hash = quality::testing::make_certified_block_package(package, "pkg.lamp", "1.0.0");
    const fs::path path = temp / "Lamp.zarn";
    const std::string original = R"({"name":"Lamp","board":"arduino:avr:uno","xml":""})";
    write_file(path, original);
    ProjectContent saved = content("ws", "code");
    saved.block_packages = std::vector<dispatch::BlockPackageInventoryInput>{
        {"pkg.lamp", "1.0.0", "sha256:" + hash, package.string()}};

    ASSERT_EQ(outcome(save_project(path, saved)), "ok");
    const json::Value written = json::parse(read_file(path)).value();
    // The package is recorded under its id in "packages" inside "zarn_block_packages", none of
    // which was in the original document.
    const json::Value* entry = written.as_object()
                                   .find("zarn_block_packages")
                                   ->as_object()
                                   .find("packages")
                                   ->as_object()
                                   .find("pkg.lamp");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->as_object().find("content_sha256")->as_string(), hash);

    // One byte changed after certification: neither save nor save as writes anything.
    write_file(path, original);
    // The content still states the hash from certification, so the refusal has to come from
    // looking at the files of the package again. The project was put back to its original text
    // first, as the successful save had changed it.
    testing::write_file(package / "toolbox.xml", "<xml/ ");
    const std::string refusal =
        "Enabled block package pkg.lamp no longer passes the declarative runtime quality gate";
    EXPECT_EQ(outcome(save_project(path, saved)), refusal);
    EXPECT_EQ(read_file(path), original);
    // Saving under a new name needs a board in the content, while the ordinary save above could
    // leave it to the stored document.
    saved.board = std::string(k_uno);
    const auto copied = save_project_as(source_lock, temp / "Copy.zarn", saved, path.string());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, refusal);
    // The target was free and its name valid, so its absence shows that the package check comes
    // before the new document is written.
    EXPECT_FALSE(fs::exists(temp / "Copy.zarn"));
}

}  // namespace
}  // namespace zarn::app::projects
