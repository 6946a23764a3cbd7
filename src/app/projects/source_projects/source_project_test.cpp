/*
 * Tests the sketch reader and the open and save calls against real files in a temporary folder.
 * Table rows pin how the board header is split from the code, and round trips check that a saved
 * document opens unchanged under the same revision. The remaining tests cover the refusals: stale
 * revisions, vanished files, oversized or malformed content and a target that contradicts its
 * options. Message texts are compared because they show which step refused.
 */
#include "app/projects/source_projects/source_project.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Must keep the member order and spacing of the serialiser, since a saved file and a serialised
// result are compared with it byte for byte.
constexpr std::string_view k_target_json =
    R"({"schemaVersion":1,"board":"arduino:avr:uno","boardPackageId":"arduino:avr:uno","coreId":"arduino:avr",)"
    R"("coreVersion":"1.8.6","fqbn":"arduino:avr:uno","options":{},"optionsComplete":true})";

std::string marker() {
    return std::string(k_ino_marker_line);
}

TEST(SourceProjects, ReadsTheBoardCommentOfASketch) {
    // Decides what `expected` is compared with: the whole code for the first two, the beginning of
    // the error message for `refused`.
    enum Outcome { code, code_and_target, refused };
    struct Row {
        std::string text;
        std::string expected;  // the code, or the start of the refusal
        Outcome outcome = code;
    };
    const std::string comment = "// " + std::string(k_target_json);
    // The rows with a target vary the line ends: carriage returns vanish from header lines, even
    // two in a row, but stay in the code. The marker alone passes the test for an empty third line
    // and then fails on its empty second line, which lacks the "// " prefix.
    const Row rows[] = {
        {"void setup() {}\n", "void setup() {}\n"},
        {"", ""},
        {marker() + "\r\n" + comment + "\r\r\n\r\nint a;\r\n", "int a;\r\n", code_and_target},
        {marker() + "\n" + comment + "\n", "", code_and_target},
        {marker() + "\n" + comment, "", code_and_target},
        {marker(), "源码板卡配置格式错误", refused},
        // The third line is tested before the second.
        {marker() + "\nnot a comment\n \nx", "源码中的 Zarn 板卡配置注释损坏", refused},
        {marker() + "\n//{}\n\n", "源码板卡配置格式错误", refused},
        {marker() + "\n// {\"board\":1}\n\n", "源码板卡配置损坏：", refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto document = read_ino_document(row.text);
        // An assertion rather than an expectation, because the branches below read either the
        // document or the error and need the outcome to be the expected one.
        ASSERT_EQ(document.has_value(), row.outcome != refused);
        if (document) {
            EXPECT_EQ(document->code, row.expected);
            EXPECT_EQ(document->target.has_value(), row.outcome == code_and_target);
            EXPECT_EQ(document->format, "zarn-source-project");
        } else {
            EXPECT_TRUE(document.error().message.starts_with(row.expected)) << document.error().message;
        }
    }
}

class SourceProjectFiles : public ::testing::Test {
protected:
    testing::TempDir temp;
    SourceProjectSaveLock lock;

    // Spells out format and version as literals, so a change of the constants in the code under
    // test shows up as a failure here.
    SourceDocument document(std::string code, bool with_target) {
        SourceDocument result{.format = "zarn-source-project",
                              .schema_version = 1,
                              .code = std::move(code),
                              .target = std::nullopt};
        if (with_target) {
            result.target = json::read_document<state_documents::ProjectBuildTarget>(k_target_json).value();
        }
        return result;
    }
    // Turns a result into one comparable text, so that an unexpected success prints as "(saved)"
    // beside the refusal that was wanted.
    std::string refusal(const Result<SourceProjectFile>& result) {
        return result ? std::string("(saved)") : result.error().message;
    }
};

TEST_F(SourceProjectFiles, SavedSketchesOpenAsTheSameDocument) {
    // The mixed case of the second name checks that the extension is classified without regard to
    // case.
    for (const std::string name : {"a.ino", "b.ZarnSrc"}) {
        for (const bool with_target : {false, true}) {
            SCOPED_TRACE(name + (with_target ? " with target" : ""));
            const fs::path path = temp / name;
            // The second pass would otherwise find the first pass's file, and a save without an
            // expected revision is refused when the file exists.
            fs::remove(path);
            const SourceDocument saved = document("int x;\r\n", with_target);
            auto written = save_source_project(lock, path, saved, std::nullopt);
            ASSERT_TRUE(written) << written.error().message;
            const std::string bytes = read_file(path);
            EXPECT_EQ(written->revision, hash::sha256_hex(bytes));
            EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
            auto opened = open_source_project(path);
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(opened->document, saved);
            // Opening must give the revision the save returned, so a caller can save again without
            // reopening the file.
            EXPECT_EQ(opened->revision, written->revision);
        }
    }
    // The sketch with a target is the comment, an empty line and the code; nothing else.
    save_source_project(lock, temp / "c.ino", document("int x;", true), std::nullopt).value();
    EXPECT_EQ(read_file(temp / "c.ino"), marker() + "\n// " + std::string(k_target_json) + "\n\nint x;");
    // Pins the member names and their order in the serialised result, with the revision computed
    // from the bytes actually on disk.
    EXPECT_EQ(
        json::serialize(open_source_project(temp / "c.ino").value()),
        R"({"path":")" + (temp / "c.ino").string() + R"(","revision":")" +
            hash::sha256_hex(read_file(temp / "c.ino")) +
            R"(","document":{"format":"zarn-source-project","schemaVersion":1,"code":"int x;","target":)" +
            std::string(k_target_json) + "}}");
}

TEST_F(SourceProjectFiles, AnExistingFileIsReplacedOnlyAtItsCurrentRevision) {
    const fs::path path = temp / "a.ino";
    // The three mark bytes are absent from the code yet count in the revision, as the next two
    // expectations show.
    write_file(path, "\xEF\xBB\xBFint a;");
    const SourceProjectFile opened = open_source_project(path).value();
    EXPECT_EQ(opened.document.code, "int a;");
    EXPECT_EQ(opened.revision, hash::sha256_hex("\xEF\xBB\xBFint a;"));

    const std::string changed = "文件已存在或被外部修改。请重新打开核对，或另存为新文件，避免覆盖。";
    // The same digest in capitals must be refused, since revisions are compared as text and not as
    // numbers.
    std::string upper = opened.revision;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(refusal(save_source_project(lock, path, document("b", false), std::nullopt)), changed);
    EXPECT_EQ(refusal(save_source_project(lock, path, document("b", false), upper)), changed);
    // Both refusals must leave the file as it was, its byte-order mark included.
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBFint a;");
    EXPECT_EQ(refusal(save_source_project(lock, path, document("b", false), opened.revision)), "(saved)");
    EXPECT_EQ(read_file(path), "b");
    // A revision given for a path with no file means the original was moved or deleted. The save
    // must refuse and must not create the file anew.
    EXPECT_EQ(refusal(save_source_project(lock, temp / "gone.ino", document("b", false), opened.revision)),
              "原文件已被移动或删除，请另存为新文件");
    EXPECT_FALSE(fs::exists(temp / "gone.ino"));
}

// The .ino the page exports (its test writes the same file) opens with its board; so does one an earlier
// page wrote with a null package id for a board without a package of its own.
TEST_F(SourceProjectFiles, OpensTheSketchesThePageExports) {
    for (const std::string_view name : {"exported_sketch.ino", "exported_sketch_null_package.ino"}) {
        SCOPED_TRACE(name);
        const fs::path copy = temp / name;
        // Works on a copy in the temporary folder, so the shared fixture is not opened in place.
        fs::copy_file(testing::source_dir() / "tests/fixtures/source_mode" / name, copy);
        const auto opened = open_source_project(copy);
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_TRUE(opened->document.code.starts_with("void setup() { pinMode(13, OUTPUT); }\n"));
        ASSERT_TRUE(opened->document.target);
        EXPECT_EQ(opened->document.target->fqbn, "arduino:avr:nano:cpu=atmega328old");
        // Holds for both fixtures: where the header has a null package id, the reader fills it in
        // from the board.
        EXPECT_EQ(opened->document.target->board_package_id, "arduino:avr:nano");
    }
}

TEST_F(SourceProjectFiles, RefusesWhatItCannotHoldOrRead) {
    write_file(temp / "limit.ino", std::string(k_max_source_project_file_bytes, 'a'));
    write_file(temp / "over.ino", std::string(k_max_source_project_file_bytes + 1, 'a'));
    write_file(temp / "code-over.ino", std::string(k_max_source_project_code_bytes + 1, 'a'));
    // The explicit length keeps the NUL and the byte after it; built from the plain literal, the
    // string would end at "a".
    write_file(temp / "nul.ino", std::string("a\0b", 3));
    // In UTF-8 this byte opens a three-byte sequence, and here nothing follows it.
    write_file(temp / "latin1.ino", "\xE9");
    write_file(temp / "extra.zarnsrc",
               R"({"format":"zarn-source-project","schemaVersion":1,"code":"","x":1})");
    write_file(temp / "nocode.zarnsrc", R"({"format":"zarn-source-project","schemaVersion":1})");
    // This one parses, so its refusal comes from the version check in validation. The unknown
    // member and the missing code above already fail in the parser and carry its prefix.
    write_file(temp / "v2.zarnsrc", R"({"format":"zarn-source-project","schemaVersion":2,"code":""})");
    write_file(temp / "null.zarnsrc",
               R"({"format":"zarn-source-project","schemaVersion":1,"code":"","target":null})");
    // The path's extension is ".txt", so the kind is refused before the file is opened.
    write_file(temp / "a.ino.txt", "");
    const struct {
        std::string name;
        std::string refusal;  // a prefix; empty: opens
    } rows[] = {
        {"limit.ino", ""},
        {"null.zarnsrc", ""},
        // One bound, one text: a file too large to read holds too much code as well.
        {"over.ino", "源码超过 1 MiB 上限"},
        {"code-over.ino", "源码超过 1 MiB 上限"},
        {"nul.ino", "源码不能包含空字符"},
        {"latin1.ino", "源码必须使用 UTF-8 编码"},
        {"extra.zarnsrc", "源码工程损坏："},
        {"nocode.zarnsrc", "源码工程损坏："},
        {"v2.zarnsrc", "不支持的源码工程版本"},
        {"a.ino.txt", "仅支持 .ino 源码和 .zarnsrc 源码工程"},
        {"missing.ino", "No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto opened = open_source_project(temp / row.name);
        EXPECT_EQ(opened ? std::string() : opened.error().message.substr(0, row.refusal.size()), row.refusal);
    }
    // Code of exactly 1 MiB passes, one byte more or a NUL does not; an oversized file cannot be replaced.
    EXPECT_EQ(refusal(save_source_project(lock, temp / "big.ino",
                                          document(std::string(k_max_source_project_code_bytes, 'a'), false),
                                          std::nullopt)),
              "(saved)");
    // Validation runs before the save looks at the path, so neither this refusal nor the next one
    // creates x.ino.
    EXPECT_EQ(refusal(save_source_project(
                  lock, temp / "x.ino",
                  document(std::string(k_max_source_project_code_bytes + 1, 'a'), false), std::nullopt)),
              "源码超过 1 MiB 上限");
    EXPECT_EQ(refusal(save_source_project(lock, temp / "x.ino", document(std::string("a\0b", 3), false),
                                          std::nullopt)),
              "源码不能包含空字符");
    // The new document is valid; the file on disk is what exceeds the limit. Reading it fails
    // first, so the revision passed here is not compared.
    EXPECT_EQ(
        refusal(save_source_project(lock, temp / "over.ino", document("", false), std::string(64, '0'))),
        "文件超过 8 MiB 上限");
    SourceDocument mismatched = document("", true);
    // The options stay empty while the FQBN now names one, so the two parts of the target
    // disagree.
    mismatched.target->fqbn = "arduino:avr:uno:cpu=x";
    EXPECT_EQ(refusal(save_source_project(lock, temp / "y.ino", mismatched, std::nullopt)),
              "Project build target FQBN does not match its options");
}

}  // namespace
}  // namespace zarn::app::projects
