/*
 * Runs renames and deletes against real files in a temporary directory, then reads the disk again
 * to see what moved, went or stayed. The fixture offers that directory as the only root; tests
 * that need an "outside" build a narrower list of roots below it, so that forbidden files sit
 * within reach and can be checked afterwards. Refusals are compared by their message text, so
 * rewording an error in the code under test breaks rows here. Within a test the steps share one
 * tree, and later steps often rely on what earlier ones left.
 */
#include "app/projects/management/project_management.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/projects/creation/project_creation.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_tree_file;

// The name inside is "Demo" whatever file the text is written to, so a rename that forgets to
// rewrite the document shows up: Lamp.DOVREL also starts out as "Demo" and must end as "Light".
constexpr std::string_view k_document = R"({"name":"Demo","board":"arduino:avr:uno","xml":""})";

// Needs a document that parses to an object with a string "name"; the looked-up member is
// dereferenced directly.
std::string name_in(const fs::path& document) {
    return json::parse(read_file(document)).value().as_object().find("name")->as_string();
}

// Folds both outcomes into one string, so a rename that succeeds by mistake fails the comparison
// with its new path in the output, and error() is never read from a success.
std::string refusal(const Result<fs::path>& result) {
    return result ? "renamed to " + result->string() : result.error().message;
}

class ProjectManagement : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and both root and
    // roots are derived from it.
    testing::TempDir temp;
    // Renames answer paths whose folder has been resolved. If the system's temporary directory is
    // reached through a link, expected paths built from the unresolved name would not match.
    fs::path root = fs::canonical(temp.path());
    std::vector<fs::path> roots{root};
};

// Each form gets folders of its own under the one root, so the renames cannot collide with each
// other.
TEST_F(ProjectManagement, RenamesEachFormOfProject) {
    write_tree_file(root / "Demo" / "Demo.zarn", k_document);
    write_tree_file(root / "Demo" / "src" / "a.cpp", "int a;");
    // The document is what is passed in, yet the whole folder moves, because the document bears
    // its folder's name. The source under src has to arrive with it.
    EXPECT_EQ(rename_project(root / "Demo" / "Demo.zarn", "Robot", roots).value(),
              root / "Robot" / "Robot.zarn");
    EXPECT_EQ(name_in(root / "Robot" / "Robot.zarn"), "Robot");
    // The new document is written next to the old one before the folder moves, so Demo.zarn
    // travels along and has to be removed at the new place.
    EXPECT_FALSE(fs::exists(root / "Robot" / "Demo.zarn"));
    EXPECT_FALSE(fs::exists(root / "Demo"));
    EXPECT_EQ(read_file(root / "Robot" / "src" / "a.cpp"), "int a;");

    // A ".dovrel" inside its own folder is a single file: only the file is renamed, lower-cased extension.
    write_tree_file(root / "Lamp" / "Lamp.DOVREL", k_document);
    EXPECT_EQ(rename_project(root / "Lamp" / "Lamp.DOVREL", "Light", roots).value(),
              root / "Lamp" / "Light.dovrel");
    EXPECT_EQ(name_in(root / "Lamp" / "Light.dovrel"), "Light");
    EXPECT_FALSE(fs::exists(root / "Lamp" / "Lamp.DOVREL"));

    // The sketch carries the folder's name and must follow it: Old/Old.ino becomes New/New.ino.
    write_tree_file(root / "Old" / "Old.ino", "sketch");
    write_tree_file(root / "Old" / "project.json", R"({"name":"Old","z":1})");
    EXPECT_EQ(rename_project(root / "Old", "New", roots).value(), root / "New");
    EXPECT_EQ(read_file(root / "New" / "New.ino"), "sketch");
    // The metadata is written anew in the pretty, key-sorted layout, so the exact text is
    // compared; "z" shows that members other than the name survive.
    EXPECT_EQ(read_file(root / "New" / "project.json"), "{\n  \"name\": \"New\",\n  \"z\": 1\n}");

    // Metadata that is a JSON array has no place for a name. It stays byte for byte as it was, and
    // the folder is still renamed. There is no sketch here either, so that step is passed over.
    write_tree_file(root / "Arr" / "project.json", "[1]");
    EXPECT_EQ(rename_project(root / "Arr", "Arr2", roots).value(), root / "Arr2");
    EXPECT_EQ(read_file(root / "Arr2" / "project.json"), "[1]");
}

// The refusals come from different depths: some from the plan, others only once the form's own
// rename looks at the target or parses the document. None may leave a changed or extra file
// behind.
TEST_F(ProjectManagement, RefusedRenamesTouchNothing) {
    write_tree_file(root / "Demo" / "Demo.zarn", k_document);
    write_tree_file(root / "Both" / "Both.zarn", k_document);
    write_tree_file(root / "Both" / "Both.dovrel", k_document);
    write_file(root / "Broken.zarn", "{");
    write_file(root / "notes.txt", "");
    write_file(root / "Taken.zarn", k_document);
    // Order of checks decides some rows. Broken.zarn to "Taken" reports the taken name, since the
    // target is looked at before the document is parsed; to "Fixed" the target is free, so the
    // parse error comes through. Demo to "Demo" finds its own folder as the target. The 129
    // letters are one more than the limit of 128.
    const struct {
        fs::path path;
        std::string new_name;
        std::string refusal;
    } rows[] = {
        {root / "Demo" / "Demo.zarn", "Demo", "Project name already taken"},
        {root / "Demo" / "Demo.zarn", "CON.backup", "Project name is reserved by Windows"},
        {root / "Demo" / "Demo.zarn", " Robot",
         "Project name must not be empty or have leading/trailing whitespace"},
        {root / "Demo" / "Demo.zarn", "a/b",
         "Project name must be a safe single filename without path separators"},
        {root / "Demo" / "Demo.zarn", "x.",
         "Project name must be a safe single filename without path separators"},
        {root / "Demo" / "Demo.zarn", std::string(129, 'a'),
         "Project name is too long (maximum 128 characters)"},
        {root / "Both" / "Both.zarn", "Other", "一个工程目录只能有一个 Zarn 工程入口"},
        {root / "Broken.zarn", "Fixed", "Cannot rename an invalid single-file project: "},
        {root / "notes.txt", "x", "Cannot rename this file type"},
        {root / "Broken.zarn", "Taken", "File name already taken"},
        {root / "gone.zarn", "x", "Project path not found"},
    };
    // Only the start of the message is compared, because the invalid-document row ends with the
    // parser's own text. The streamed call runs only when the expectation fails, so a passing row
    // tries its rename once.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.new_name);
        EXPECT_TRUE(refusal(rename_project(row.path, row.new_name, roots)).starts_with(row.refusal))
            << refusal(rename_project(row.path, row.new_name, roots));
    }
    EXPECT_EQ(read_file(root / "Demo" / "Demo.zarn"), k_document);
    EXPECT_EQ(read_file(root / "Broken.zarn"), "{");
    // The new file is written only after the old document has been parsed and checked, so the
    // failed rename to "Fixed" must not have created one.
    EXPECT_FALSE(fs::exists(root / "Fixed.zarn"));
}

TEST_F(ProjectManagement, RenameTouchesNothingOutsideTheRoots) {
    const fs::path projects = root / "projects";
    write_tree_file(projects / "Demo" / "Demo.zarn", k_document);
    write_tree_file(root / "outside" / "x.zarn", k_document);
    write_tree_file(root / "outside" / "Old" / "Old.ino", "sketch");
    write_tree_file(root / "Whole" / "Whole.zarn", k_document);
    // "Whole" is a root in its own right: its document lies inside a root, but its folder does
    // not, which is the last row below.
    const std::vector<fs::path> rooted{projects, root / "Whole"};
    const std::string refusal_text = "Refusing to rename outside the project folders: ";
    // The first path begins with the text of a root and still leads out of it through "..", so a
    // comparison of prefixes as text would let it pass.
    const fs::path paths[] = {
        projects / ".." / "outside" / "x.zarn",
        root / "outside" / "x.zarn",
        root / "outside" / "Old",
        root / "outside",
        projects,
        // A folder project that is itself a root would move the root.
        root / "Whole" / "Whole.zarn",
    };
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        // The whole message is compared: it quotes the path as it was given, ".." included, not
        // the resolved one.
        EXPECT_EQ(refusal(rename_project(path, "Renamed", rooted)), refusal_text + path.string());
    }
    EXPECT_EQ(read_file(root / "outside" / "x.zarn"), k_document);
    EXPECT_EQ(read_file(root / "outside" / "Old" / "Old.ino"), "sketch");
    EXPECT_EQ(read_file(root / "Whole" / "Whole.zarn"), k_document);
    EXPECT_FALSE(fs::exists(root / "outside" / "Renamed.zarn"));
    EXPECT_FALSE(fs::exists(root / "outside" / "Renamed"));
    // This is where "outside" or "projects" would have ended up had either been moved as a folder.
    EXPECT_FALSE(fs::exists(root / "Renamed"));
    // The counter-check: the same roots allow an ordinary rename, so the refusals above are due to
    // the place and not to a list that refuses everything.
    EXPECT_EQ(rename_project(projects / "Demo" / "Demo.zarn", "Robot", rooted).value(),
              projects / "Robot" / "Robot.zarn");
}

TEST_F(ProjectManagement, DeleteRemovesOnlyWhatLiesInsideARoot) {
    const fs::path projects = root / "projects";
    write_tree_file(projects / "Demo" / "Demo.zarn", k_document);
    write_tree_file(projects / "Demo" / "notes.txt", "n");
    write_tree_file(root / "outside" / "keep.txt", "keep");
    // Two links to the same outside folder: one inside a project folder, one directly in the root.
    // Neither may lead a delete to keep.txt.
    fs::create_directory_symlink(root / "outside", projects / "Demo" / "link");
    fs::create_directory_symlink(root / "outside", projects / "Escape");
    // Hides the fixture's wider list, under which "outside" would count as inside a root.
    const std::vector<fs::path> roots{projects};

    // The document of a folder project goes alone; the folder left without it is no project.
    ASSERT_TRUE(delete_project(projects / "Demo" / "Demo.zarn", roots));
    EXPECT_TRUE(fs::exists(projects / "Demo" / "notes.txt"));
    EXPECT_EQ(delete_project(projects / "Demo", roots).error().message,
              "Not a project: " + (projects / "Demo").string());
    EXPECT_TRUE(fs::exists(projects / "Demo" / "notes.txt"));
    // Clears the name so that the first row below meets a path where nothing is. remove_all takes
    // the link inside as a link and does not follow it.
    fs::remove_all(projects / "Demo");
    // A link in the root is removed as a link: what it points at stays.
    ASSERT_TRUE(delete_project(projects / "Escape", roots));
    EXPECT_EQ(read_file(root / "outside" / "keep.txt"), "keep");

    // A missing path inside the root gets a different message from a path outside it, and the root
    // itself is refused like an outside path.
    const struct {
        fs::path path;
        std::string refusal;
    } rows[] = {
        {projects / "Demo", "Project path not found"},
        {root / "outside", "Refusing to delete outside the project folders: " + (root / "outside").string()},
        {projects / ".." / "outside", "Refusing to delete outside the project folders: "},
        {projects, "Refusing to delete outside the project folders: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        auto refused = delete_project(row.path, roots);
        // Stops before error() is read, which is valid only for a refusal.
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message.starts_with(row.refusal)) << refused.error().message;
    }
    EXPECT_EQ(read_file(root / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(projects));
}

// Links inside the project go as links, a loop and a special file included: nothing is entered through
// them, and a special file stays with its folder.
TEST_F(ProjectManagement, DeleteNeverEntersALinkAndKeepsASpecialFile) {
    const fs::path projects = root / "projects";
    const fs::path lamp = projects / "Lamp";
    write_tree_file(lamp / "Lamp.zarn", k_document);
    write_tree_file(root / "outside" / "src" / "a.cpp", "int a;");
    // The link bears the name of a source folder and has a real .cpp file behind it, so a delete
    // that followed it would find something to remove.
    fs::create_directory_symlink(root / "outside", lamp / "src");
    // Leads back to the project folder itself; a walk that followed it would go round without end.
    fs::create_directory_symlink(lamp, lamp / "loop");
    // The name ends like a source file, so only a look at the kind of entry can tell that it is
    // not one. Opening a pipe without a writer to read it would also block.
    ASSERT_EQ(::mkfifo((lamp / "pipe.cpp").c_str(), 0600), 0);
    const auto deleted = delete_project(lamp, std::vector<fs::path>{projects});
    ASSERT_TRUE(deleted) << deleted.error().message;
    // The pipe is the one entry reported as kept. The removed links are not listed, and the folder
    // stays because the pipe is still in it.
    EXPECT_EQ(*deleted, std::vector<fs::path>{lamp / "pipe.cpp"});
    EXPECT_EQ(read_file(root / "outside" / "src" / "a.cpp"), "int a;");
    // symlink_status asks about the entry itself. A plain exists follows the link, so a leftover
    // link with a missing target would pass for removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(lamp / "src")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lamp / "loop")));
}

// A delete removes what the project owns and nothing else: a folder or file that is no project is
// refused whole, and the user's own files in a project folder stay with the folder.
TEST_F(ProjectManagement, DeleteRemovesOnlyWhatTheProjectOwns) {
    const fs::path projects = root / "projects";
    const std::vector<fs::path> roots{projects};
    // Holds a nested file and a .cpp on purpose: a source extension alone does not make a file
    // part of a project when the folder has no project document.
    const std::vector<std::string> five{"a.txt", "b.txt", "c.jpg", "d/e.txt", "f.cpp"};
    for (const std::string& name : five) {
        write_tree_file(projects / "Photos" / name, "mine");
    }
    // Lamp and Old hold nothing but project files and must vanish with their folders. Kept and
    // Older are their counterparts with one file of the user's added, which must hold the folder
    // in place.
    write_tree_file(projects / "Lamp" / "Lamp.zarn", k_document);
    write_tree_file(projects / "Lamp" / "helper.cpp", "int x;");
    write_tree_file(projects / "Lamp" / "src" / "io" / "pins.h", "#pragma once");
    write_tree_file(projects / "Kept" / "Kept.zarn", k_document);
    write_tree_file(projects / "Kept" / "src" / "a.cpp", "int a;");
    write_tree_file(projects / "Kept" / "photo.jpg", "mine");
    write_tree_file(projects / "Old" / "project.json", "{}");
    write_tree_file(projects / "Old" / "workspace.xml", "{}");
    write_tree_file(projects / "Old" / "Old.ino", "void setup(){}");
    write_tree_file(projects / "Older" / "project.json", "{}");
    write_tree_file(projects / "Older" / "Older.ino", "void setup(){}");
    write_tree_file(projects / "Older" / "thesis.pdf", "mine");
    write_tree_file(projects / "Twice" / "Twice.zarn", k_document);
    write_tree_file(projects / "Twice" / "Twice.dovrel", k_document);
    write_tree_file(projects / "notes.txt", "mine");
    write_tree_file(projects / "Single.dovrel", k_document);

    // Each row deletes one entry of the tree above. An empty answer means success, and kept lists
    // the user's files the delete must report; left out, it means none.
    const struct {
        std::string path;
        std::string answer;  // empty: removed
        std::vector<fs::path> kept = {};
    } rows[] = {
        {"Photos", "Not a project: " + (projects / "Photos").string()},
        {"notes.txt", "Not a project: " + (projects / "notes.txt").string()},
        {"Twice", "一个工程目录只能有一个 Zarn 工程入口"},
        {"Lamp", ""},
        {"Kept", "", {projects / "Kept" / "photo.jpg"}},
        {"Old", ""},
        {"Older", "", {projects / "Older" / "thesis.pdf"}},
        {"Single.dovrel", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto deleted = delete_project(projects / row.path, roots);
        // Success is mapped to the empty string so that one comparison covers both outcomes; the
        // list of kept files is looked at only after a success.
        EXPECT_EQ(deleted ? std::string() : deleted.error().message, row.answer);
        if (deleted) {
            EXPECT_EQ(*deleted, row.kept);
        }
    }
    // A refused delete must not have begun its work: all the files have to be there, not just the
    // first one.
    for (const std::string& name : five) {
        EXPECT_EQ(read_file(projects / "Photos" / name), "mine") << name;
    }
    EXPECT_EQ(read_file(projects / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(projects / "Twice" / "Twice.zarn"));
    EXPECT_FALSE(fs::exists(projects / "Lamp"));
    EXPECT_FALSE(fs::exists(projects / "Old"));
    EXPECT_FALSE(fs::exists(projects / "Single.dovrel"));
    EXPECT_EQ(read_file(projects / "Kept" / "photo.jpg"), "mine");
    EXPECT_FALSE(fs::exists(projects / "Kept" / "Kept.zarn"));
    // The src folder is emptied by the delete and goes, while its parent stays for the sake of
    // photo.jpg.
    EXPECT_FALSE(fs::exists(projects / "Kept" / "src"));
    EXPECT_EQ(read_file(projects / "Older" / "thesis.pdf"), "mine");
    EXPECT_FALSE(fs::exists(projects / "Older" / "project.json"));
    EXPECT_FALSE(fs::exists(projects / "Older" / "Older.ino"));
}

// Deleting a new project's document takes its folder, left empty, with it, and the name is free again;
// a folder still holding the user's files keeps them and the name.
TEST_F(ProjectManagement, DeletedProjectNameCanBeCreatedAgain) {
    // Creation and delete are run against each other here, since creation picks the name by what a
    // delete left on disk.
    auto first = create_project_files(root, "Lamp", "arduino:avr:uno", std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(delete_project(first->path, roots));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Lamp")));
    // With Lamp gone the root is empty too, so the removal of empty folders has to stop at it.
    EXPECT_TRUE(fs::is_directory(root));
    auto again = create_project_files(root, "Lamp", "arduino:avr:uno", std::nullopt, "blink");
    ASSERT_TRUE(again) << again.error().message;
    // Had the first folder survived, the name would have come back with a suffix, as it does
    // further down.
    EXPECT_EQ(again->name, "Lamp");
    EXPECT_EQ(again->path, (root / "Lamp" / "Lamp.zarn").string());
    EXPECT_EQ(name_in(again->path), "Lamp");

    // From here on the folder outlives its document, because notes.txt is not the project's.
    write_file(root / "Lamp" / "notes.txt", "mine");
    ASSERT_TRUE(delete_project(again->path, roots));
    EXPECT_EQ(read_file(root / "Lamp" / "notes.txt"), "mine");
    // The folder Lamp is still there though it holds no document, so the name counts as used and
    // the new project becomes Lamp_1 instead of moving in with the user's file.
    auto beside = create_project_files(root, "Lamp", "arduino:avr:uno", std::nullopt, std::nullopt);
    ASSERT_TRUE(beside) << beside.error().message;
    EXPECT_EQ(beside->name, "Lamp_1");
    EXPECT_EQ(read_file(root / "Lamp" / "notes.txt"), "mine");

    // A root named as its only document is still a root, and stays.
    write_tree_file(root / "Lone" / "Lone.zarn", k_document);
    // The folder F of F/F.zarn is itself the root here. Deleting the document leaves it empty, and
    // it still must not be removed.
    ASSERT_TRUE(delete_project(root / "Lone" / "Lone.zarn", std::vector<fs::path>{root / "Lone"}));
    EXPECT_TRUE(fs::is_directory(root / "Lone"));
}

}  // namespace
}  // namespace zarn::app::projects
