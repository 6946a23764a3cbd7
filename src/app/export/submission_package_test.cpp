/*
 * Runs the export and the inspection against each other inside temporary folders. Each test starts
 * from one request whose report and sources agree, then changes only what it is about. Accepted
 * packages are also opened with Python's zipfile, so names, modes and texts are checked by a
 * reader other than the inspection. Refusals come from altering the request before the export, the
 * output path's surroundings, or a finished package through a small Python script. They are
 * compared by exact message, so being refused for a different reason still fails the test. An
 * occupied output name is itself refused, so a second successful export needs a new folder or file
 * name.
 */
#include "app/export/submission_package.hpp"

#include <gtest/gtest.h>

#include "app/export/acceptance_fixture.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::exports {
namespace {

using namespace std::chrono;
using namespace testing;
using records::ProjectSourceScope;
using records::ProjectSubmissionExportRequest;
using zarn::testing::run_command;
using zarn::testing::TempDir;

// A fixed time handed to the export, so the results do not depend on the day the tests run.
const sys_seconds k_now = sys_days{2026y / 12 / 18} + 13h + 30min;
// The report carries the SHA-256 of these exact bytes, so even a change in spacing makes the
// workspace disagree with it.
const std::string k_workspace = R"({"blocks":{"blocks":[{"type":"setup"}]}})";
const std::string k_sketch = "void setup() {}\nvoid loop() {}\n";
// The report's lock digest is taken from this text as it stands, local sourcePath included, and
// not from the redacted lock that goes into the package.
const std::string k_lock_text =
    R"({"schemaVersion":1,"dependencies":[{"name":"Servo","version":"1.2.1","contentSha256":")" + k_hash_b +
    R"(","sourcePath":"/home/u/Servo"}]})";

// A request as the UI sends it: every source, the lock and the evidence, the report bound to them.
ProjectSubmissionExportRequest full_request(const TempDir& temp, std::string_view name = "闪灯") {
    // The values given to with() are JSON text, which is why the hex digests are wrapped in quotes
    // by hand. Each digest is computed from the same constant that is put in the request below;
    // changing one without the other gets the export refused.
    json::Value report = valid_report();
    report = with(report, "project.workspaceSha256", "\"" + hash::sha256_hex(k_workspace) + "\"");
    report = with(report, "project.generatedCodeSha256", "\"" + hash::sha256_hex(k_sketch) + "\"");
    report = with(report, "dependencies.lockSha256", "\"" + hash::sha256_hex(k_lock_text) + "\"");
    // Serializing the name adds the quotes and escapes, so a name holding quotes or markup still
    // forms a valid JSON string.
    report = with(report, "project.name", json::serialize(std::string(name)));
    ProjectSubmissionExportRequest request;
    request.output_path = (temp / "demo.zarnpkg").string();
    request.source_scope = ProjectSourceScope::editable_and_generated;
    // Needed because the scope above includes sources: without the acknowledgement the export
    // refuses the request, as the "consent" row further down shows.
    request.source_disclosure_acknowledged = true;
    request.report = report;
    request.workspace_json = k_workspace;
    request.generated_source = k_sketch;
    request.zarn_lock = k_lock_text;
    request.include_build_evidence = true;
    return request;
}

TEST(SubmissionPackage, ExportWritesEightEntriesThatTheInspectionAccepts) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    // Markup in the name must not count as active content. The export refuses a page that holds
    // scripts, so its success here shows that the name reaches the HTML as harmless text.
    const auto request = full_request(temp, "<script>alert('x')</script>");
    const auto result = export_project_submission(request, k_now);
    ASSERT_TRUE(result) << result.error().message;
    // The count leaves out two of the eight entries listed further down.
    EXPECT_EQ(result->included_files, 6u);
    EXPECT_TRUE(result->has_dependency_lock && result->has_build_evidence);
    const auto inspection = inspect_project_submission(request.output_path);
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->package_sha256, result->package_sha256);
    EXPECT_EQ(inspection->summary, result->summary);
    EXPECT_FALSE(inspection->publisher_identity_verified);

    // The upper 16 bits of external_attr hold the Unix mode. The line breaks inside the command
    // are needed because Python does not allow a for statement after a semicolon.
    const auto listing = run_command(
        "python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
        "print(i.filename, "
        "oct(i.external_attr >> 16), i.compress_type)\" " +
        request.output_path);
    // Order matters as well as content: the marker comes first, the manifest second, and the rest
    // follow sorted by path. Mode 0o100600 is a regular file that only its owner can read and
    // write, and 8 is the deflate method.
    EXPECT_EQ(listing.output,
              "META-INF/ZARNPROJECT 0o100600 8\nzarn-project-package.json 0o100600 8\n"
              "environment/zarn.lock 0o100600 8\nevidence/build-summary.json 0o100600 8\n"
              "project/workspace.json 0o100600 8\nreport/project-acceptance.html 0o100600 8\n"
              "report/project-acceptance.json 0o100600 8\nsource/generated.ino 0o100600 8\n");
    // One directory entry means that only the package remains, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

// A package made for an English reader carries the report the page built in English and its page in
// English; the inspection accepts it as it accepts a Chinese one.
TEST(SubmissionPackage, AnEnglishReadersPackageIsWrittenInEnglishAndPassesTheInspection) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    auto request = full_request(temp, "Blink");
    // The raw string needs the j delimiter because the text itself contains a parenthesis followed
    // by a quote, which would end a plain raw string early. The count must match the report's
    // checks: 1 passes here, and 2 is refused at the end of this test.
    request.report = with(request.report, "health.summary", R"j("No certain errors, 1 warning(s)")j");
    const auto result = export_project_submission(request, k_now, InterfaceLanguage::en_us);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->summary.health_summary, "No certain errors, 1 warning(s)");
    const auto page = run_command(
        "python3 -c \"import zipfile,sys\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("
        "'report/project-acceptance.html').decode())\" " +
        request.output_path);
    EXPECT_TRUE(page.output.starts_with("<!doctype html><html lang=\"en-US\">")) << page.output;
    EXPECT_NE(page.output.find("<h1>Zarn project acceptance report</h1>"), std::string::npos);
    const auto inspection = inspect_project_submission(request.output_path);
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->summary, result->summary);

    // A summary that is not the counts' summary in either language is still refused.
    request.output_path = (temp / "other.zarnpkg").string();
    // Only the number differs from the accepted summary. The path was changed first because the
    // earlier package still occupies the old name, and that would be an error of its own. The
    // message is expected in Chinese although the reader is English.
    request.report = with(request.report, "health.summary", R"j("No certain errors, 2 warning(s)")j");
    EXPECT_EQ(export_project_submission(request, k_now, InterfaceLanguage::en_us).error().message,
              "项目验收报告 health.summary 与检查项状态不一致");
}

// The report is a text that leaves too: a secret in the project's name or in a note is masked in the
// manifest's summary, the report and its page, with the mark in the reader's language, and the package
// still passes its inspection.
TEST(SubmissionPackage, ASecretInTheProjectsNameOrNotesIsMaskedInEveryEntry) {
    ZARN_REQUIRE_TOOL("python3");
    // This value is passed to the export as a known secret. The other rows' secrets are not
    // passed, so they must be found from the text around them.
    const std::string held = "zk-held-key-4e5f6a7b";
    // The value is JSON text for the given report member, and the secret is the part of it that
    // must not appear anywhere in the package.
    struct Row {
        const char* name;
        std::string member;
        std::string value;
        std::string secret;
    };
    // Only the second row relies on the list of held secrets. The others cover an assignment,
    // plain wording in two languages, and a literal that becomes a password indirectly: strcpy
    // puts it in b, and b is then the password argument of WiFi.begin.
    const std::vector<Row> rows = {
        {"a secret's value in the project's name", "project.name", R"("wifi_password=name-pw-1")", "name-pw-1"},
        {"the held key in the project's name", "project.name", "\"Blink " + held + "\"", held},
        {"a password the project's name writes in words", "project.name", R"("Lab: the wifi password is name-pw-3")",
         "name-pw-3"},
        {"a password the project's name writes in Chinese words", "project.name", R"("实验室wifi密码是name-pw-4")",
         "name-pw-4"},
        {"a literal copied into a credential in the notes", "notes.testRecords",
         R"("strcpy(b, \"note-pw-2\"); WiFi.begin(\"n\", b);")", "note-pw-2"},
    };
    for (const auto& [reader, mark] : {std::pair{InterfaceLanguage::zh_cn, "<已隐去密钥>"},
                                       std::pair{InterfaceLanguage::en_us, "<secret hidden>"}}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} {}", row.name, mark));
            // A new folder for each row keeps demo.zarnpkg free, since every pass exports under
            // the same file name.
            TempDir temp;
            auto request = full_request(temp, "Blink");
            request.report = with(request.report, row.member, row.value);
            const std::vector<std::string> secrets = {held};
            const auto result = export_project_submission(request, k_now, reader, secrets);
            ASSERT_TRUE(result) << result.error().message;
            // The entries are compressed, so searching the package's raw bytes could miss a
            // secret. The script prints every entry name and its decoded content, and the search
            // runs over that.
            const auto dump = run_command(
                "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nfor n in z.namelist(): "
                "print('==', n); print(z.read(n).decode())\" " + request.output_path);
            // A script that failed would print no secret either, so its exit code is checked
            // before the absence of the secret means anything.
            ASSERT_EQ(dump.exit_code, 0) << dump.output;
            EXPECT_EQ(dump.output.find(row.secret), std::string::npos) << dump.output;
            EXPECT_NE(dump.output.find(mark), std::string::npos) << dump.output;
            const auto inspection = inspect_project_submission(request.output_path);
            ASSERT_TRUE(inspection) << inspection.error().message;
            EXPECT_EQ(inspection->summary, result->summary);
        }
    }
}

// The script changes one occurrence of the project name in the HTML and writes the new size and
// SHA-256 into the manifest. Size and digest therefore agree with the edited page, and the refusal
// has to come from comparing the page with the report. The default name of full_request must stay
// the one the script replaces, or nothing would be edited.
TEST(SubmissionPackage, InspectionRefusesAnEditedHtmlWhoseDigestWasUpdated) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    const auto request = full_request(temp);
    ASSERT_TRUE(export_project_submission(request, k_now));
    const std::string edited = (temp / "edited.zarnpkg").string();
    const std::string script =
        "import "
        "zipfile,sys,hashlib,json\nz=zipfile.ZipFile(sys.argv[1])\nm=json.loads(z.read('zarn-project-package."
        "json'))\n"
        "h=z.read('report/project-acceptance.html').replace('闪灯'.encode(),'闪烁'.encode(),1)\n"
        "for f in m['files']:\n    if f['path']=='report/project-acceptance.html': f['size']=len(h); "
        "f['sha256']=hashlib.sha256(h).hexdigest()\n"
        "o=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED)\nfor i in z.infolist():\n"
        "    d=z.read(i)\n    if i.filename=='report/project-acceptance.html': d=h\n"
        "    if i.filename=='zarn-project-package.json': d=json.dumps(m,ensure_ascii=False).encode()\n"
        "    o.writestr(i.filename,d)\no.close()\n";
    zarn::testing::write_file(temp / "edit.py", script);
    const auto run = run_command("python3 " + (temp / "edit.py").string() + " " + request.output_path + " " +
                                 edited + " 2>&1");
    // Standard error is merged into the output, so a Python traceback appears in the failure
    // message.
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(inspect_project_submission(edited).error().message,
              "project.zarnpkg 可打印 HTML 与验收报告不一致，可能已被篡改");
}

TEST(SubmissionPackage, InspectionRefusesHostileContainers) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    auto request = full_request(temp);
    // Without sources the package has no project/workspace.json, so the "folder" row below can add
    // that name as a new entry and not as a duplicate. No acknowledgement is needed for this
    // scope.
    request.source_scope = ProjectSourceScope::no_source;
    request.source_disclosure_acknowledged = false;
    request.workspace_json.reset();
    request.generated_source.reset();
    ASSERT_TRUE(export_project_submission(request, k_now));
    // Here extra is Python source that runs after the original entries are copied and before the
    // archive is closed.
    struct Case {
        std::string name, extra, expected;
    };
    // Each row adds one entry. The first differs from an existing path only in its capital R. The
    // third uses an allowed name, but its mode 0o040755 marks a directory, so the type is refused
    // and not the path.
    const std::vector<Case> cases = {
        {"case", "o.writestr('Report/project-acceptance.json', b'{}')",
         "项目提交包包含重复或大小写冲突条目：Report/project-acceptance.json"},
        {"other", "o.writestr('other/readme.txt', b'x')", "项目提交包包含未声明路径：other/readme.txt"},
        {"folder",
         "s = zipfile.ZipInfo('project/workspace.json')\ns.external_attr = 0o040755 << 16\no.writestr(s, "
         "b'x')",
         "项目提交包不允许符号链接或特殊文件：project/workspace.json"},
        {"traversal", "o.writestr('../report/project-acceptance.json', b'x')",
         "项目提交包包含路径穿越或非标准路径：../report/project-acceptance.json"},
    };
    // Passing the ZipInfo itself to writestr keeps each original entry's mode and compression, so
    // the added entry is what sets the copy apart.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string path = (temp / (row.name + ".zarnpkg")).string();
        zarn::testing::write_file(
            temp / "edit.py",
            "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\no=zipfile.ZipFile(sys.argv[2],'w')\n"
            "for i in z.infolist(): o.writestr(i, z.read(i))\n" +
                row.extra + "\no.close()\n");
        const auto run = run_command("python3 " + (temp / "edit.py").string() + " " + request.output_path +
                                     " " + path + " 2>&1");
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(inspect_project_submission(path).error().message, row.expected);
    }
}

// A manifest that declares a path outside the format, with the entry counts still adding up.
TEST(SubmissionPackage, InspectionRefusesAManifestDeclaringAForeignPath) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    auto request = full_request(temp);
    // Only the generated source is exported, so the workspace, lock and build evidence are dropped
    // to match. The script then renames source/generated.ino to "a" in the manifest but leaves the
    // entry alone: the totals still match, while "a" has no entry and the real file is undeclared.
    request.source_scope = ProjectSourceScope::generated_source;
    request.workspace_json.reset();
    request.zarn_lock.reset();
    request.include_build_evidence = false;
    ASSERT_TRUE(export_project_submission(request, k_now)) << request.output_path;
    const std::string edited = (temp / "foreign.zarnpkg").string();
    zarn::testing::write_file(
        temp / "edit.py",
        "import "
        "zipfile,sys,json\nz=zipfile.ZipFile(sys.argv[1])\nm=json.loads(z.read('zarn-project-package.json'))"
        "\n"
        "for f in m['files']:\n    if f['path']=='source/generated.ino': f['path']='a'\n"
        "o=zipfile.ZipFile(sys.argv[2],'w')\nfor i in z.infolist():\n    d=z.read(i)\n"
        "    if i.filename=='zarn-project-package.json': d=json.dumps(m).encode()\n    "
        "o.writestr(i,d)\no.close()\n");
    const auto run = run_command("python3 " + (temp / "edit.py").string() + " " + request.output_path + " " +
                                 edited + " 2>&1");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto inspected = inspect_project_submission(edited);
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().message, "project.zarnpkg 包含未声明文件或清单遗漏");
}

// Every row spoils a fresh valid request in one way, so the expected message belongs to that
// single fault.
TEST(SubmissionPackage, ExportRefusesBadRequestsBeforeWritingAnything) {
    TempDir temp;
    struct Case {
        std::string name;
        std::function<void(ProjectSubmissionExportRequest&)> edit;
        std::string expected;
    };
    // The added space changes the workspace's digest but not its JSON meaning, which shows that
    // bytes are compared. In the last row the note is refused only once it appears in the
    // printable page, as the message about the HTML shows.
    const std::vector<Case> cases = {
        {"zip", [&](auto& r) { r.output_path = (temp / "a.zip").string(); },
         "项目提交包必须使用 .zarnpkg 扩展名"},
        {"bare", [](auto& r) { r.output_path = "a.zarnpkg"; }, "项目提交包输出路径缺少父目录"},
        {"consent", [](auto& r) { r.source_disclosure_acknowledged = false; },
         "包含可编辑工程或生成源码前，必须明确确认敏感信息风险"},
        {"workspace", [](auto& r) { *r.workspace_json += " "; },
         "可编辑积木工程与本次验收报告的 SHA-256 不一致，请刷新后重试"},
        {"path", [](auto& r) { r.report = with(r.report, "project.pathIncluded", "true"); },
         "项目验收报告不得包含本机工程路径"},
        {"css", [](auto& r) { r.report = with(r.report, "notes.testRecords", R"j("url(x)")j"); },
         "project.zarnpkg 可打印 HTML 含脚本、事件、外链或主动内容"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto request = full_request(temp);
        row.edit(request);
        const auto result = export_project_submission(request, k_now);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, row.expected);
    }
    // Counted after the loop, so a package or temporary file left in this folder by any row would
    // show up here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 0);
    auto request = full_request(temp);
    // The link points to nothing, so a check that follows links would report the name as free. The
    // export must treat the link itself as an existing file, and the inspection must refuse to
    // read through it.
    std::filesystem::create_symlink(temp / "nowhere", temp / "demo.zarnpkg");
    EXPECT_EQ(export_project_submission(request, k_now).error().message, "输出文件已存在，请选择新的文件名");
    EXPECT_EQ(inspect_project_submission(request.output_path).error().message,
              "项目提交包路径必须是普通本地文件，不能是符号链接");
}

// The output path reaches the export resolved by the page's scope: a folder on its way swapped for a link
// since then is refused, and nothing lands where the link leads.
TEST(SubmissionPackage, AFolderOnTheWaySwappedForALinkIsRefused) {
    TempDir temp;
    zarn::testing::write_tree_file(temp / "outside/mine.txt", "mine");
    std::filesystem::create_directories(temp / "projects");
    std::filesystem::create_symlink(temp / "outside", temp / "projects/Blink");
    auto request = full_request(temp);
    request.output_path = (temp / "projects/Blink/demo.zarnpkg").string();
    // Taken after the setup and before the export, so the comparison at the end covers both new
    // files and changes to mine.txt.
    const auto before = zarn::testing::tree_of(temp / "outside");
    const auto result = export_project_submission(request, k_now);
    ASSERT_FALSE(result);
    // The system's text for ELOOP shows that the refusal comes while creating the temporary file,
    // before any package content is written.
    EXPECT_EQ(result.error().message, "无法创建项目提交包临时文件：Too many levels of symbolic links");
    EXPECT_EQ(zarn::testing::tree_of(temp / "outside"), before);
}

// The byte 0xFF cannot occur in UTF-8, so this name gets through the export's own checks and fails
// in the read-back.
TEST(SubmissionPackage, APackageThatFailsItsReadBackIsTakenAway) {
    TempDir temp;
    auto request = full_request(temp);
    // The inspection refuses a file name that is not UTF-8, which the export's path check lets pass.
    request.output_path = (temp / "\xff.zarnpkg").string();
    const auto result = export_project_submission(request, k_now);
    ASSERT_FALSE(result);
    // The prefix names the read-back step, and the inspection's own message follows it.
    EXPECT_EQ(result.error().message, "最终 project.zarnpkg 回读门禁失败：项目提交包文件名无效");
    // The package was already installed under its final name when the read-back failed, so an
    // empty folder shows that the export removed it again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 0);
}

}  // namespace
}  // namespace zarn::app::exports
