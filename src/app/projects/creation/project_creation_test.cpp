/*
 * Exercises project naming and creation against real temporary directories. The naming tests check
 * the validation messages and path comparison, while the creation tests run create_project_files
 * and read the resulting documents back from disk. The last test forks a child that is killed in
 * the middle of a save, then checks that the document and the project list are unharmed. Cases
 * that share one root depend on their order, because each created project takes a name from the
 * next.
 */
#include "app/projects/creation/project_creation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "app/projects/creation/project_names.hpp"
#include "app/projects/document/project_document.hpp"
#include "app/projects/roots/project_list.hpp"
#include "base/json/reader.hpp"
#include "platform/fs/atomic_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Folds the result into one string, where empty means the name was accepted, so a table row can
// hold either outcome.
std::string name_failure(std::string_view name) {
    auto checked = validate_project_name(name);
    return checked ? std::string() : checked.error().message;
}

// Covers both sides of each limit: "Lpt9" is reserved while "lpt0" and "com10" are not, and 128
// characters pass where 129 fail. "CON.txt" shows that case and an extension do not free a
// reserved name.
TEST(ProjectNames, Rules) {
    const std::string blank = "Project name must not be empty or have leading/trailing whitespace";
    const std::string unsafe = "Project name must be a safe single filename without path separators";
    const std::string reserved = "Project name is reserved by Windows";
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"Lamp", ""},
        {"", blank},
        {" a", blank},
        {"a\t", blank},
        {"a/b", unsafe},
        {"a\\b", unsafe},
        {"a.", unsafe},
        {".", unsafe},
        {"..", unsafe},
        {"a:b", unsafe},
        {"a\x01", unsafe},
        {"a\u0085b", unsafe},
        {"con", reserved},
        {"CON.txt", reserved},
        {"Lpt9", reserved},
        {"com10", ""},
        {"lpt0", ""},
        {"console", ""},
        {"con_txt", ""},
        {std::string(128, 'x'), ""},
        {std::string(129, 'x'), "Project name is too long (maximum 128 characters)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(name_failure(row.name), row.message);
    }
    // Each of these characters takes three bytes in UTF-8, so 128 of them make 384 bytes and still
    // pass: the limit counts characters, not bytes.
    std::string wide;
    for (int index = 0; index < 128; ++index) {
        wide += "\u4E2D";
    }
    EXPECT_EQ(name_failure(wide), "");
    EXPECT_EQ(name_failure(wide + "\u4E2D"), "Project name is too long (maximum 128 characters)");
}

TEST(ProjectCreation, StemsNumbersAndTemplates) {
    TempDir dir;
    const fs::path root = dir.path();
    // Row order matters, since all rows create in the same root. "My Project!" appears three times
    // and gets the bare stem, then "_1", then "_2" after its own trailing underscore, hence
    // "My_Project__1". The sizes are the byte lengths of the sketches, so editing a template means
    // updating them here.
    const struct {
        std::string name;
        std::optional<std::string> template_id;
        std::string stem;
        std::size_t code_size;
    } cases[] = {
        {"My Project!", std::nullopt, "My_Project_", 129},     {"My Project!", "blink", "My_Project__1", 349},
        {"My-Project?", "servo", "My-Project_", 294},          {"My Project!", "Blink", "My_Project__2", 129},
        {"Läufer 机器人", std::nullopt, "Läufer_机器人", 129}, {"con.txt", std::nullopt, "con_txt", 129},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto entry = create_project_files(root, row.name, "arduino:avr:uno", std::nullopt, row.template_id);
        ASSERT_TRUE(entry) << entry.error().message;
        const fs::path file = root / row.stem / (row.stem + ".zarn");
        EXPECT_EQ(entry->name, row.stem);
        EXPECT_EQ(entry->path, file.string());
        EXPECT_EQ(entry->last_modified, "Now");
        EXPECT_EQ(entry->block_count, 0u);
        // No package id was passed, so the board stands in for it.
        EXPECT_EQ(entry->board_package_id, "arduino:avr:uno");
        const std::string text = testing::read_file(file);
        auto document = json::parse(text);
        ASSERT_TRUE(document);
        const json::Object& object = document->as_object();
        EXPECT_EQ(object.find("code")->as_string().size(), row.code_size);
        EXPECT_EQ(object.find("code")->as_string(), template_sketch(row.template_id));
        EXPECT_EQ(object.find("name")->as_string(), row.stem);
        EXPECT_EQ(object.find("xml")->as_string(), "");
        // create_project_files does not set this field itself; it gets into the text through
        // inspect_project_document.
        EXPECT_EQ(object.find("format")->as_string(), "zarn-project");
        // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written as
        // +00:00, not Z.
        EXPECT_TRUE(std::regex_match(
            object.find("created_at")->as_string(),
            std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
        // The name is set first when the document is built, yet "board" must lead in the file, so
        // the saved order does not follow the order of insertion.
        EXPECT_TRUE(text.starts_with("{\n  \"board\": \"arduino:avr:uno\",\n  \"board_package_id\""));
    }
}

TEST(ProjectCreation, RefusalsAndTakenNames) {
    TempDir dir;
    const fs::path root = dir.path();
    EXPECT_EQ(create_project_files(root, "", "b", std::nullopt, std::nullopt).error().message,
              "Project name cannot be empty");
    // The stem of "con" is unchanged and free, so the refusal comes from validation.
    EXPECT_EQ(create_project_files(root, "con", "b", std::nullopt, std::nullopt).error().message,
              "Project name is reserved by Windows");
    // validate_project_name refuses "a:b" as typed, but creation replaces the colon before
    // validating, so the call succeeds.
    EXPECT_EQ(create_project_files(root, "a:b", "b", std::nullopt, std::nullopt)->name, "a_b");
    // A blank board is noticed only when the document is inspected, by which time the folder
    // exists.
    EXPECT_EQ(create_project_files(root, "x", "  ", std::nullopt, std::nullopt).error().message,
              "Zarn project field 'board' must not be empty");
    EXPECT_TRUE(fs::is_directory(root / "x"));  // the folder of a failed creation stays
    // A loose file in the root is enough to take the stem "y", even with no folder of that name,
    // so the new project becomes "y_1".
    testing::write_file(root / "y.dovrel", "{}");
    auto entry = create_project_files(root, "y", "b", std::string("pkg"), std::nullopt);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "y_1");
    EXPECT_EQ(entry->board_package_id, "pkg");
    // create_directory makes a single level, so a missing root is reported as an error instead of
    // being created.
    EXPECT_TRUE(create_project_files(root / "absent", "z", "b", std::nullopt, std::nullopt)
                    .error()
                    .message.starts_with("Failed to create project folder: "));
}

// Dots and symlinks are seen through, while an equal file name in different folders is not enough.
// The last pair shows that a path which does not exist still equals itself.
TEST(ProjectNames, SamePath) {
    TempDir dir;
    testing::write_file(dir / "a.zarn", "{}");
    fs::create_symlink(dir / "a.zarn", dir / "link.zarn");
    EXPECT_TRUE(is_same_path(dir / "a.zarn", dir.path() / "." / "a.zarn"));
    EXPECT_TRUE(is_same_path(dir / "a.zarn", dir / "link.zarn"));
    EXPECT_FALSE(is_same_path(dir / "x" / "a.zarn", dir / "y" / "a.zarn"));
    EXPECT_TRUE(is_same_path("/none/a", "/none/a"));
}

// A save killed after its temporary file is written and before the rename leaves the document as it
// was: readable, checkable and the only project in the list.
TEST(ProjectCreation, KilledSaveLeavesTheOldDocumentIntact) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    auto entry = create_project_files(root, "Lamp", "arduino:avr:uno", std::nullopt, "blink");
    ASSERT_TRUE(entry);
    const fs::path file = entry->path;
    const std::string before = testing::read_file(file);

    // The child uses this pipe to tell the parent that its partial write is done, so the kill
    // lands at a known point without relying on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The JSON is cut off on purpose: if it ever replaced the document, the parse further down
        // would fail. The child then pauses with the AtomicFile still open, so neither a commit
        // nor a destructor runs before the kill.
        auto atomic = platform::fs::AtomicFile::create(file);
        if (atomic && atomic->write(R"({"name":"Lamp","board":"arduino:avr:u)")) {
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) == 1) {
                ::pause();
            }
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char received = 0;
    // If the child fails before signalling, it exits and closes the last write end. The read then
    // returns 0 and the test fails here instead of hanging, which is why the parent closes its own
    // copy first.
    ASSERT_EQ(::read(ready[0], &received, 1), 1);
    ::close(ready[0]);
    // SIGKILL cannot be caught, so the child gets no chance to clean up its temporary file.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting makes sure the child is gone before the folder is examined, and the status confirms
    // that a signal ended it, not the _exit call.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(testing::read_file(file), before);
    auto document = json::parse(testing::read_file(file));
    ASSERT_TRUE(document);
    EXPECT_TRUE(check_project_document(*document));
    const auto listed = list_projects_in_roots(std::vector<fs::path>{root});
    // The leftover temporary file must not show up as a second project.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Lamp");
    // Two entries are expected: the document and the temporary file of the killed child.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 2);

    // The next save replaces the document and clears the dead writer's leftover.
    ASSERT_TRUE(platform::fs::write_file_atomically(file, before));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zarn::app::projects
