/*
 * Runs project open preparation against real files in a temporary directory and compares the
 * answers as JSON text. The working directory is passed in as a function, so relative paths
 * resolve inside that directory without changing the process's own, and a failing one can be
 * staged. The remaining tests build an error by hand to check its parameters and raw cause, and
 * call the two prepare commands through their dispatch bodies to compare the forms of their
 * errors.
 */
#include "app/projects/opens/open_preparation.hpp"

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "app/projects/document/build_target_check.hpp"
#include "app/projects/opens/pending_opens.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The answer of preparation as the page receives it.
std::string prepared_json(std::string_view path, const WorkingDirectory& directory) {
    // Both outcomes become one string, so a single table can hold successes and refusals.
    auto prepared = prepare_project_open_v2(path, directory);
    return prepared ? json::write(serialize_prepared_project_open(*prepared))
                    : json::write(project_open_error_to_value(prepared.error()));
}

TEST(OpenPreparation, AnswersEachRefusalWithItsCodeAndParameters) {
    testing::TempDir temp;
    // The answers carry canonical paths. If the temporary directory lies behind a symbolic link,
    // expected texts built from the plain path would not match.
    const fs::path dir = fs::canonical(temp.path());
    const std::string d = dir.string();
    const WorkingDirectory in_dir = [&]() -> Result<fs::path> { return dir; };
    const WorkingDirectory no_dir = []() -> Result<fs::path> { return fail("No such file or directory"); };
    // The one file here that is complete enough to open; its empty workspace text is accepted.
    write_file(dir / "My Robot.zarn", R"({"name":"a","board":"b","xml":""})");
    write_file(dir / "a.txt", "{}");
    write_file(dir / "noext", "{}");
    write_file(dir / ".zarn", "{}");
    write_file(dir / "empty.dovrel", "{}");
    write_file(dir / "array.zarn", "[]");
    // A lone E9 byte is not valid UTF-8, so this fails as unreadable before its JSON is judged.
    write_file(dir / "latin1.zarn", "{\"name\":\"\xE9\"}");
    write_file(dir / "bom.zarn", "\xEF\xBB\xBF{");
    // The brackets balance, so the refusal can only come from the depth of 200 levels.
    write_file(dir / "deep.zarn", std::string(200, '[') + std::string(200, ']'));
    // One identity member of three: refused as incomplete, not as an unsupported version.
    write_file(dir / "format-only.zarn", R"({"format":"zarn-project"})");
    // All three members are present, so this reaches the version check, and both numbers are
    // echoed in the answer.
    write_file(dir / "migration2.zarn",
               R"({"format":"zarn-project","schema_version":1,"migration_version":2})");
    // Wrong types on purpose: the format 5 is reported as "(non-string)" and the version 1.0 as
    // null, while the integer 1 is echoed.
    write_file(dir / "fraction.zarn", R"({"format":5,"schema_version":1.0,"migration_version":1})");
    // The extension fits, which proves that the kind of file is checked before the extension.
    fs::create_directory(dir / "folder.zarn");
    // Opening the link must answer with the path and name of "My Robot.zarn", its target.
    fs::create_symlink(dir / "My Robot.zarn", dir / "link.zarn");

    // A null directory stands for in_dir. Only the "a.zarn" row passes no_dir, and it is refused
    // before any file is looked for, so that file need not exist.
    const struct {
        std::string path;
        std::string answer;
        const WorkingDirectory* directory = nullptr;
    } cases[] = {
        {"  '" + d + "/My Robot.zarn'  ", R"({"path":")" + d + R"(/My Robot.zarn","name":"My Robot"})"},
        {"link.zarn", R"({"path":")" + d + R"(/My Robot.zarn","name":"My Robot"})"},
        {"",
         R"({"code":"PROJECT_PATH_EMPTY","params":{},"message":"工程路径为空，无法打开。","rawCause":null})"},
        {"\"\"",
         R"({"code":"PROJECT_PATH_EMPTY","params":{},"message":"工程路径为空，无法打开。","rawCause":null})"},
        {"a.zarn",
         R"({"code":"PROJECT_PATH_RESOLVE_FAILED","params":{},"message":"无法解析工程路径：No such file or directory","rawCause":"No such file or directory"})",
         &no_dir},
        {"gone.zarn", R"({"code":"PROJECT_NOT_FOUND","params":{"path":")" + d +
                          R"(/gone.zarn"},"message":"工程路径无效或文件已被移动：)" + d +
                          R"(/gone.zarn","rawCause":"No such file or directory"})"},
        {"a.txt/x.zarn", R"({"code":"PROJECT_NOT_FOUND","params":{"path":")" + d +
                             R"(/a.txt/x.zarn"},"message":"工程路径无效或文件已被移动：)" + d +
                             R"(/a.txt/x.zarn","rawCause":"Not a directory"})"},
        {"folder.zarn", R"({"code":"PROJECT_NOT_FILE","params":{"path":")" + d +
                            R"(/folder.zarn"},"message":"目标不是 Zarn 工程文件：)" + d +
                            R"(/folder.zarn","rawCause":null})"},
        {"a.txt", R"({"code":"PROJECT_EXTENSION_UNSUPPORTED","params":{"extension":"txt","path":")" + d +
                      R"(/a.txt"},"message":"文件类型不受支持，请选择 .zarn 或 .dovrel 工程：)" + d +
                      R"(/a.txt","rawCause":null})"},
        {"noext", R"({"code":"PROJECT_EXTENSION_UNSUPPORTED","params":{"extension":"","path":")" + d +
                      R"(/noext"},"message":"文件类型不受支持，请选择 .zarn 或 .dovrel 工程：)" + d +
                      R"(/noext","rawCause":null})"},
        {".zarn", R"({"code":"PROJECT_EXTENSION_UNSUPPORTED","params":{"extension":"","path":")" + d +
                      R"(/.zarn"},"message":"文件类型不受支持，请选择 .zarn 或 .dovrel 工程：)" + d +
                      R"(/.zarn","rawCause":null})"},
        {"latin1.zarn",
         R"({"code":"PROJECT_READ_FAILED","params":{"path":")" + d +
             R"(/latin1.zarn"},"message":"无法读取工程文件：stream did not contain valid UTF-8","rawCause":"stream did not contain valid UTF-8"})"},
        {"array.zarn",
         R"({"code":"PROJECT_DOCUMENT_INVALID","params":{"path":")" + d +
             R"(/array.zarn"},"message":"工程文件已损坏或内容不完整：工程根节点必须是 JSON 对象","rawCause":"Zarn project root must be a JSON object"})"},
        {"format-only.zarn",
         R"({"code":"PROJECT_DOCUMENT_INVALID","params":{"path":")" + d +
             R"(/format-only.zarn"},"message":"工程文件已损坏或内容不完整：工程格式身份字段不完整","rawCause":"format, schema_version and migration_version must appear together"})"},
        {"migration2.zarn",
         R"({"code":"PROJECT_VERSION_UNSUPPORTED","params":{"format":"zarn-project","migrationVersion":2,"schemaVersion":1},"message":"工程版本不兼容：当前 Zarn 无法打开该工程格式版本","rawCause":null})"},
        {"fraction.zarn",
         R"x({"code":"PROJECT_VERSION_UNSUPPORTED","params":{"format":"(non-string)","migrationVersion":1,"schemaVersion":null},"message":"工程版本不兼容：当前 Zarn 无法打开该工程格式版本","rawCause":null})x"},
        {"empty.dovrel",
         R"({"code":"PROJECT_DOCUMENT_INVALID","params":{"path":")" + d +
             R"(/empty.dovrel"},"message":"工程文件已损坏或内容不完整：Zarn project is missing required field 'name'","rawCause":"Zarn project is missing required field 'name'"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        // The refusal rows list members as the record declares them; the page receives them in key order.
        const bool refusal = row.answer.starts_with(R"({"code")");
        // Refusal rows are parsed and sorted before the comparison. Success rows are compared as
        // written, because that answer is not sorted and keeps "path" ahead of "name".
        EXPECT_EQ(prepared_json(row.path, row.directory != nullptr ? *row.directory : in_dir),
                  refusal ? json::write(with_sorted_members(json::parse(row.answer).value())) : row.answer);
    }
    // Malformed JSON: the reader's own description, also for a byte order mark and deep nesting.
    for (const std::string name : {"bom.zarn", "deep.zarn"}) {
        auto refused = prepare_project_open_v2(name, in_dir);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "PROJECT_JSON_INVALID");
        // The expected message is built from the raw cause, so the test holds whatever wording the
        // JSON reader uses, as long as both carry the same one.
        EXPECT_EQ(refused.error().message, "工程文件已损坏或内容不完整：" + *refused.error().raw_cause);
    }
}

// "path" is added before "extension" and then again with another type. One entry must remain for
// it, holding 7, and it must come after "extension".
TEST(OpenPreparation, ParamsStayOrderedByName) {
    ProjectOpenError error = new_project_open_error("PROJECT_X", "m");
    add_project_open_error_param(error, "path", json::Value("/p"));
    add_project_open_error_param(error, "extension", json::Value("txt"));
    add_project_open_error_param(error, "path", json::Value(7));
    EXPECT_EQ(json::write(project_open_error_to_value(error)),
              R"({"code":"PROJECT_X","message":"m","params":{"extension":"txt","path":7},"rawCause":null})");
    // Setting the cause twice keeps the last one and leaves the message alone.
    set_project_open_error_raw_cause(error, "first");
    set_project_open_error_raw_cause(error, "second");
    EXPECT_EQ(error.raw_cause, "second");
    EXPECT_EQ(error.message, "m");
}

// The second base supplies the context that the command bodies are called with.
class PrepareCommands : public ::testing::Test, protected dispatch::TestCommandContext {};

// Both commands get the same blank path. The first form fails with a bare JSON string, the second
// with the whole error object.
TEST_F(PrepareCommands, TheFirstFormAnswersTheMessageAlone) {
    ProjectOpenState state;
    const dispatch::CommandBodies bodies = project_open_command_bodies(state);
    dispatch::Arguments arguments;
    // Blanks are trimmed to nothing, so the refusal comes before the file system is touched.
    arguments.set("path", json::Value("  "));
    EXPECT_EQ(json::write(bodies.at("prepare_project_open")({context, "main", arguments}).error()),
              R"("工程路径为空，无法打开。")");
    EXPECT_EQ(
        json::write(bodies.at("prepare_project_open_v2")({context, "main", arguments}).error()),
        R"({"code":"PROJECT_PATH_EMPTY","message":"工程路径为空，无法打开。","params":{},"rawCause":null})");
}

}  // namespace
}  // namespace zarn::app::projects
