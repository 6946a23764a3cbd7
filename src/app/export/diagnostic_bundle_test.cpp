/*
 * Runs the diagnostic bundle through its whole life: a request is exported to a zip, the zip is
 * read back with python or unzip, and inspect_diagnostic_bundle must agree with what the export
 * reported. Most cases plant secrets, local paths or odd files and then search the stored bytes
 * for them. Others rewrite a good bundle with python and expect the inspection to name the exact
 * fault. The last group goes through the application's export command, with project folders and an
 * AI key saved beforehand, instead of calling the export directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/ai/ai_commands.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/export/diagnostic_export.hpp"
#include "app/export/export_commands.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "app/export/diagnostic_inspection.hpp"
#include "app/export/diagnostic_redaction.hpp"
#include "app/export/diagnostic_summary.hpp"
#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"
#include "app/export/redaction_test_forms.hpp"

namespace zarn::app::exports {
namespace {

using namespace std::chrono;
using records::DiagnosticBundleExportRequest;
using records::DiagnosticBundleItem;
using records::DiagnosticBundleItemKind;
using redaction_test::k_ai_key;
using redaction_test::secret_forms;
using redaction_test::SecretForm;
using redaction_test::UserName;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A fixed time keeps the direct exports independent of the clock.
const sys_seconds k_now = sys_days{2026y / 12 / 18} + 13h + 30min;

// A bundle that may take files from anywhere below the test's folder.
BundleSources within(const TempDir& temp) {
    // `withheld` and `secrets` start empty, so a test that expects a particular key to be masked
    // by its value has to add it to `secrets` itself.
    return {.allowed = {temp.path()}, .withheld = {}, .secrets = {}};
}

TEST(DiagnosticSummary, BuildsEveryLineFromTheContext) {
    // With an empty context each line falls back to its own wording for a value that was not
    // given. sourceIncluded follows the third argument and not the content level, so it is false
    // here even for full_project.
    const auto empty =
        build_diagnostic_summary_text(records::DiagnosticContentLevel::full_project, {}, false);
    EXPECT_EQ(
        json::serialize(empty),
        R"({"title":"Zarn 本地诊断包","contentLevel":"完整工程","board":"未提供","core":"缺失或未提供",)"
        R"("fqbn":"未提供","flash":"未提供","missingCore":true,"failureStage":"未记录失败","sourceIncluded":false})");
    struct Case {
        // Both numbers are optional because a missing count and a count of zero read differently.
        std::optional<std::uint64_t> used, total;
        std::string flash;
    };
    // The percentage is used / total with one decimal: 12345 / 32256 is 38.27 and prints as 38.3,
    // and 1 / 16 is exactly 6.25 and prints as 6.2, the tie going to the even digit. A total of 0
    // cannot be divided by, so only the used bytes are named, or the capacity alone when nothing
    // is known to be used.
    for (const auto& row : std::vector<Case>{{12345, 32256, "12345 / 32256 字节（38.3%）"},
                                             {1, 16, "1 / 16 字节（6.2%）"},
                                             {1, 8, "1 / 8 字节（12.5%）"},
                                             {1, 0, "已用 1 字节"},
                                             {std::nullopt, 0, "容量 0 字节"}}) {
        SCOPED_TRACE(row.flash);
        records::DiagnosticContext context;
        context.flash_used_bytes = row.used;
        context.flash_total_bytes = row.total;
        EXPECT_EQ(
            build_diagnostic_summary_text(records::DiagnosticContentLevel::no_source, context, true).flash,
            row.flash);
    }
    records::DiagnosticContext context;
    context.core_package = "arduino:avr";
    context.core_version = "1.8.6";
    // The blanks and the capital are there to be normalized: the stage comes out trimmed and in
    // lower case. As no fixed name matches it, it is carried behind the prefix for other stages.
    context.failure_stage = " Linker ";
    const auto summary =
        build_diagnostic_summary_text(records::DiagnosticContentLevel::no_source, context, false);
    // Package and version are joined by '@'. The core counts as present here because both are
    // given; a package without a version is still reported as missing, as the English summary test
    // shows.
    EXPECT_EQ(summary.core, "arduino:avr@1.8.6");
    EXPECT_FALSE(summary.missing_core);
    EXPECT_EQ(summary.failure_stage, "其他阶段：linker");
}

// Leaves path and content unset. The caller fills in one of them: an item with both is refused,
// and an item with neither is counted as missing and gets a warning.
DiagnosticBundleItem item(std::string id, DiagnosticBundleItemKind role, std::string archive_path) {
    DiagnosticBundleItem made;
    made.id = std::move(id);
    made.role = role;
    made.archive_path = std::move(archive_path);
    return made;
}

// A request with secrets planted in inline and file items, as the issue's acceptance asks.
DiagnosticBundleExportRequest planted_request(const TempDir& temp) {
    // One log carries four kinds of private text: a path in a user's home, a MAC address with
    // colons, a password assignment and a path below /root. The second log, a folder deeper, has
    // the MAC form with dashes, so the walk into subfolders is checked as well.
    zarn::testing::write_tree_file(
        temp / "zuser" / "logs" / "compile.log",
        "/home/zuser/sketch/a.ino:3: error\nboard at 00:1A:2B:3C:4D:5E\nwifi_password = hunter2\n"
        "found /root/.arduino15/x.h\n");
    zarn::testing::write_tree_file(temp / "zuser" / "logs" / "sub" / "upload.log",
                                   "port AA-BB-CC-DD-EE-FF\n");
    // The length is given because the bytes include a NUL; built from the pointer alone, the
    // string would end before it and hold two bytes instead of four.
    zarn::testing::write_tree_file(temp / "zuser" / "logs" / "blob.bin", std::string("\xff\xfe\x00\x01", 4));
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "out" / "support.zip").string();
    request.content_level = records::DiagnosticContentLevel::full_project;
    request.context.board_name = "Uno at /home/zuser/boards";
    request.context.core_package = "arduino:avr";
    request.context.core_version = "1.8.6";
    auto sketch =
        item("generated-source", DiagnosticBundleItemKind::generated_source, "generated-source/main.ino");
    sketch.content = "WiFi.begin(\"HomeNet\", \"s3cret-pass\");\n// C:\\Users\\zuser\\main.ino\n";
    auto logs = item("logs", DiagnosticBundleItemKind::compile_log, "logs");
    logs.path = (temp / "zuser" / "logs").string();
    // The link leads out of the folder to a file that exists, so it is left out for being a link
    // and not for a missing target.
    std::filesystem::create_symlink("/etc/hostname", temp / "zuser" / "logs" / "link");
    auto missing = item("board-report", DiagnosticBundleItemKind::board_manifest, "board-report.json");
    // Being required does not make the export fail: the item is counted as missing and named in a
    // warning, and the bundle is still written.
    missing.required = true;
    // The request keeps its default privacy options, under which serial content is left out and
    // counted as omitted.
    auto serial = item("serial-log", DiagnosticBundleItemKind::serial_log, "serial.log");
    serial.content = "secret serial";
    request.items = {sketch, logs, missing, serial};
    return request;
}

// Prints each entry's name and Unix mode, then its text. The mode sits in the upper 16 bits of
// external_attr, so 0o100600 means a regular file that only its owner may read and write. Bytes
// that are not UTF-8 are replaced instead of stopping the script. The zip path reaches the shell
// unquoted and must hold no blanks.
std::string python_dump(const std::filesystem::path& zip) {
    const auto result = run_command(
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist(): "
        "print('==', i.filename, oct(i.external_attr >> 16)); print(z.read(i).decode('utf-8', "
        "'replace'))\" " +
        zip.string() + " 2>&1");
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

TEST(DiagnosticBundle, ExportRedactsAndTheInspectionAcceptsIt) {
    ZARN_REQUIRE_TOOL("python3");
    const UserName user("zuser");
    TempDir temp;
    std::filesystem::create_directory(temp / "out");
    const auto request = planted_request(temp);
    auto result = export_diagnostic_bundle(request, within(temp), k_now);
    ASSERT_TRUE(result) << result.error().message;
    // The folder item counts by its files: the sketch, compile.log and sub/upload.log make three.
    EXPECT_EQ(result->included_files, 3u);
    EXPECT_EQ(result->missing_items, 1u);
    EXPECT_EQ(result->omitted_items, 2u);  // the binary and the serial log
    // The warnings pass through the redaction too: the link is reported, but its path is already
    // replaced by the mark for a local path.
    EXPECT_EQ(result->warnings, (std::vector<std::string>{
                                    "二进制文件无法可靠隐去敏感文本，已排除：files/logs/blob.bin",
                                    "已排除目录内符号链接：<本机路径>",
                                    "清单项目 'board-report' 未提供本地文件或内容"}));
    EXPECT_TRUE(result->summary.source_included);
    EXPECT_EQ(result->summary.board, "Uno at <本机路径>");

    const std::string dump = python_dump(temp / "out" / "support.zip");
    // Fragments are searched for as well as whole values, so a path or address masked only in part
    // would still be found.
    for (const std::string& secret :
         std::vector<std::string>{"HomeNet", "s3cret-pass", "hunter2", "00:1A:2B", "AA-BB-CC", "zuser",
                                  "/home/", "/root", "secret serial", (temp / "logs").string()}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(dump.find(secret), std::string::npos) << dump;
    }
    // The marks show that the texts were masked in place; the search above would also pass if the
    // entries had been dropped or left empty.
    for (const std::string& kept :
         std::vector<std::string>{"<已隐去SSID>", "<已隐去密码>", "[MAC已隐藏]", "<已隐去Wi-Fi信息>",
                                  "<本机路径>", "== files/logs/sub/upload.log 0o100600",
                                  "== diagnostic-manifest.json", "== summary.zh-CN.json"}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(dump.find(kept), std::string::npos) << dump;
    }
    EXPECT_EQ(dump.find("sourcePath"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp / "out" / ".support.zip.tmp-"));
    // Counting every entry of the folder catches a leftover temporary file whatever its name is:
    // only the finished zip may be there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "out"), {}), 1);

    // The inspection gets nothing but the path, so counts, summary and warnings must all be
    // recoverable from the bundle itself.
    auto inspection = inspect_diagnostic_bundle((temp / "out" / "support.zip").string());
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->included_files, 3u);
    EXPECT_EQ(inspection->missing_items, 1u);
    EXPECT_EQ(inspection->summary, result->summary);
    EXPECT_EQ(inspection->warnings, result->warnings);

    // The output now exists: a second export is refused and leaves nothing behind.
    EXPECT_EQ(export_diagnostic_bundle(request, within(temp), k_now).error().message,
              "诊断包输出文件已存在，请选择新文件名：" + request.output_path);
}

// The stored bytes of one entry, read with python's zipfile.
std::string python_entry(const std::filesystem::path& zip, const std::string& name) {
    // Writes to sys.stdout.buffer because print would encode the text and add a newline, and
    // callers compare the result byte for byte. Both the path and the entry name go to the shell
    // unquoted, so neither may hold blanks or characters the shell treats specially.
    const auto result = run_command(
        "python3 -c \"import zipfile,sys\nsys.stdout.buffer.write(zipfile.ZipFile("
        "sys.argv[1]).read(sys.argv[2]))\" " +
        zip.string() + " " + name);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// A whole-project bundle of one item with the content given.
DiagnosticBundleExportRequest whole_project(const std::filesystem::path& output, DiagnosticBundleItem only,
                                            std::string content) {
    // The full_project level keeps the content level from leaving the item out, so what the tests
    // find missing was masked.
    DiagnosticBundleExportRequest request;
    request.output_path = output.string();
    request.content_level = records::DiagnosticContentLevel::full_project;
    only.content = std::move(content);
    request.items = {std::move(only)};
    return request;
}

// The fault as a user met it: a bundle of a project log holding these lines, with the default privacy
// options and the AI key in the environment, read back with unzip.
TEST(DiagnosticBundle, ABundleOfALogWithSecretsHoldsNoneOfThem) {
    ZARN_REQUIRE_TOOL("unzip");
    TempDir temp;
    // All forms go into one log, so a form that is masked alone but slips through beside others is
    // caught too.
    std::string log;
    for (const SecretForm& row : secret_forms()) {
        log += row.input + "\n";
    }
    const DiagnosticBundleExportRequest request = whole_project(
        temp / "support.zip", item("project-log", DiagnosticBundleItemKind::compile_log, "logs/project.log"), log);
    BundleSources sources = within(temp);
    // The export learns the AI key only through this list; `within` hands over none.
    sources.secrets = {k_ai_key};
    ASSERT_TRUE(export_diagnostic_bundle(request, sources, k_now));

    const auto unzipped = run_command("unzip -p " + (temp / "support.zip").string() + " files/logs/project.log");
    ASSERT_EQ(unzipped.exit_code, 0) << unzipped.output;
    // Each secret is looked for on its own and traced by its form's name, so a failure says which
    // form got through.
    for (const SecretForm& row : secret_forms()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(unzipped.output.find(row.secret), std::string::npos) << unzipped.output;
    }
    // A log that was withheld whole would also hold no secret; the mark proves that it was kept
    // and masked line by line.
    EXPECT_NE(unzipped.output.find("<已隐去密钥>"), std::string::npos);
}

// A whole-project bundle of a sketch that hands its secrets on as a compiler reads it (to its own
// helper, out of a function, through a macro, under a namespace, from an array of structs): the generated
// source, its English reading and the manifest hold none of them, and the sketch's other texts stay.
TEST(DiagnosticBundle, AWholeProjectBundleHoldsNoSecretTheSketchHandsOn) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    // The order is the format's argument order: {0} is passed to the sketch's own helper, {1}
    // returned from a function, {2} given to a macro, {3} held in a namespace, {4} in an array of
    // structs and {5} written in a comment. The values are distinct so that a leak names the route
    // it took.
    const std::vector<std::string> secrets = {"TWOARGPASS4", "RETPASS2", "MACROPASS6", "NSPASS7", "ARRPASS8", "hunter2"};
    // The text goes through fmt, so each brace of the sketch is doubled and only {0} to {5} are
    // places to fill.
    const std::string sketch = fmt::format(
        "// wifi password is {5}\n"
        "void wifiUp(const char* s, const char* k) {{ WiFi.begin(s, k); }}\n"
        "const char* secretOf() {{ return \"{1}\"; }}\n"
        "#define CONNECT(s, p) WiFi.begin(s, p)\n"
        "namespace net {{ constexpr const char* k = \"{3}\"; }}\n"
        "struct Cfg {{ const char* s; const char* k; }};\n"
        "Cfg cfgs[] = {{ {{\"NetA\", \"{4}\"}} }};\n"
        "void setup() {{\n  Serial.println(\"Booting\");\n  wifiUp(\"HomeNet\", \"{0}\");\n"
        "  WiFi.begin(\"HomeNet\", secretOf());\n  CONNECT(\"HomeNet\", \"{2}\");\n  WiFi.begin(\"HomeNet\", net::k);\n"
        "  WiFi.begin(cfgs[0].s, cfgs[0].k);\n}}\n",
        secrets[0], secrets[1], secrets[2], secrets[3], secrets[4], secrets[5]);
    const DiagnosticBundleExportRequest request = whole_project(
        temp / "sketch.zip", item("generated-source", DiagnosticBundleItemKind::generated_source, "generated-source/main.ino"),
        sketch);
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now, InterfaceLanguage::en_us));
    // The manifest is searched too, since a masked source would be of no use if its record
    // repeated the secret.
    for (const std::string entry : {"files/generated-source/main.ino", "diagnostic-manifest.json"}) {
        SCOPED_TRACE(entry);
        const std::string stored = python_entry(temp / "sketch.zip", entry);
        for (const std::string& secret : secrets) {
            EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
        }
    }
    const std::string stored = python_entry(temp / "sketch.zip", "files/generated-source/main.ino");
    // These calls pass names, not values, so they must survive unchanged. The mark is expected
    // between the quotes that held the secret, which keeps the sketch readable as code.
    for (const std::string kept : {"Serial.println(\"Booting\");", "WiFi.begin(s, k);", "WiFi.begin(cfgs[0].s, cfgs[0].k);",
                                   "\"<secret hidden>\""}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(stored.find(kept), std::string::npos) << stored;
    }
}

// A sketch's files are read as the one program they are: a name one file gives and another hands to a
// credential is masked in both, and in a log that echoes the line.
TEST(DiagnosticBundle, ASecretOneFileHandsToAnotherIsMaskedInEveryEntry) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    // The declaration alone does not show that its value is a password. That follows only from
    // main.ino, which passes netWord as the second argument of WiFi.begin.
    DiagnosticBundleExportRequest request = whole_project(
        temp / "files.zip", item("header", DiagnosticBundleItemKind::generated_source, "generated-source/net.h"),
        "const char* netWord = \"CROSSFILE1\";\n");
    auto main_file = item("main", DiagnosticBundleItemKind::generated_source, "generated-source/main.ino");
    main_file.content = "#include \"net.h\"\nvoid setup() { WiFi.begin(\"HomeNet\", netWord); }\n";
    auto log = item("log", DiagnosticBundleItemKind::compile_log, "logs/compile.log");
    // The log quotes the declaration after a compiler's position prefix, so the value must be
    // masked here although this entry is not a source file.
    log.content = "net.h:1: note: const char* netWord = \"CROSSFILE1\";\n";
    request.items.push_back(main_file);
    request.items.push_back(log);
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));
    const std::string dump = python_dump(temp / "files.zip");
    EXPECT_EQ(dump.find("CROSSFILE1"), std::string::npos) << dump;
    // Only the value is secret: the name stays, so a reader can still follow where it is used.
    EXPECT_NE(dump.find("netWord); }"), std::string::npos) << dump;
}

// A sketch too tangled to read within the work its size allows (a chain of names deeper than any sketch
// holds, read by a credential) is withheld, within seconds, and the reader is told why in their language.
TEST(DiagnosticBundle, ASketchTooTangledToReadIsWithheldWithItsReasonInTheReadersLanguage) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    // link0 holds the password, link1 is set from link0, and so on up to link19999. To learn that
    // the literal is a credential, a reader of the sketch has to go back through all 20000
    // declarations.
    std::string chain = "const char* link0 = \"chain-pw-0\";\n";
    for (int at = 1; at < 20000; ++at) {
        chain += fmt::format("const char* link{} = link{};\n", at, at - 1);
    }
    chain += "WiFi.begin(\"Home\", link19999);\n";
    DiagnosticBundleExportRequest request = whole_project(
        temp / "tangled.zip", item("generated-source", DiagnosticBundleItemKind::generated_source, "generated-source/main.ino"),
        chain);
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now, InterfaceLanguage::en_us));
    // The comparison is with the whole entry, so no part of the sketch may stand before or after
    // the notice.
    EXPECT_EQ(python_entry(temp / "tangled.zip", "files/generated-source/main.ino"),
              "[Content withheld: it could not be redacted reliably]");
    // A new name is needed because the export refuses an output file that already exists.
    request.output_path = (temp / "tangled-zh.zip").string();
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));
    EXPECT_EQ(python_entry(temp / "tangled-zh.zip", "files/generated-source/main.ino"), k_unredactable_text);
    // A withheld entry is a valid one: its size and hash are those of the notice, and the
    // inspection accepts the bundle.
    EXPECT_TRUE(inspect_diagnostic_bundle(request.output_path));
}

TEST(DiagnosticBundle, MacAddressesAreMaskedInContentThatIsNotUtf8) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "raw.zip").string();
    // All four privacy options are off, yet the addresses are still expected to be masked: hiding
    // them does not depend on these switches.
    request.privacy = {false, false, false, false};
    auto dump = item("dump", DiagnosticBundleItemKind::other, "dump.bin");
    // The literal is in pieces because a hex escape takes in every hex digit that follows:
    // "\x80ab12" would be read as one escape too large for a character. Together the pieces hold
    // an address with colons and one with dots between bytes that are not valid UTF-8.
    dump.content =
        "\xff\xfe"
        "mac=00:1A:2B:3C:4D:5E\x80"
        "ab12.cd34.ef56\xc0";
    request.items = {dump};
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));
    // The stray bytes around the marks are compared too; the redaction may not drop or replace
    // what it cannot decode.
    EXPECT_EQ(python_entry(temp / "raw.zip", "files/dump.bin"),
              "\xff\xfe"
              "mac=[MAC已隐藏]\x80[MAC已隐藏]\xc0");
    EXPECT_TRUE(inspect_diagnostic_bundle(request.output_path));
}

// A link back into the folder and a named pipe are left out with a warning each: neither is entered,
// opened or waited on.
TEST(DiagnosticBundle, AFolderLinkLoopAndAPipeAreLeftOutUnopened) {
    TempDir temp;
    const UserName user("zuser");
    std::filesystem::create_directories(temp / "logs");
    zarn::testing::write_file((temp / "logs" / "kept.txt").string(), "x");
    std::filesystem::create_directory_symlink(temp / "logs", temp / "logs" / "loop");
    // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so
    // an export that opened it would hang instead of failing.
    ASSERT_EQ(::mkfifo((temp / "logs" / "pipe").c_str(), 0600), 0);
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "logs.zip").string();
    // With hidden paths both warnings would show the same mark, and the test could not tell the
    // link from the pipe.
    request.privacy.redact_paths = false;
    auto logs = item("logs", DiagnosticBundleItemKind::other, "logs");
    logs.path = (temp / "logs").string();
    request.items = {logs};
    const auto result = export_diagnostic_bundle(request, within(temp), k_now);
    ASSERT_TRUE(result) << result.error().message;
    // Only kept.txt goes in; following the loop would bring it in again under a longer path.
    EXPECT_EQ(result->included_files, 1u);
    // The pipe is reported with the same text as a link.
    EXPECT_EQ(result->warnings, (std::vector<std::string>{"已排除目录内符号链接：" + (temp / "logs" / "loop").string(),
                                                          "已排除目录内符号链接：" + (temp / "logs" / "pipe").string()}));
}

TEST(DiagnosticBundle, TheExportStaysWithinTheBoundsOfItsOwnInspection) {
    TempDir temp;
    const UserName user("zuser");
    // Links in a folder are left out one warning each: the manifest lists a bounded number.
    std::filesystem::create_directories(temp / "links");
    zarn::testing::write_file((temp / "links" / "kept.txt").string(), "x");
    // 300 links give 300 warnings, more than the manifest lists. The zero-padded numbers keep the
    // names equally long.
    for (int index = 0; index < 300; ++index) {
        std::filesystem::create_symlink("/etc/hostname", temp / "links" / fmt::format("l{:03}", index));
    }
    // Kept paths keep the warnings apart; hidden ones would all read the same.
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "links.zip").string();
    request.privacy.redact_paths = false;
    auto links = item("links", DiagnosticBundleItemKind::other, "links");
    links.path = (temp / "links").string();
    request.items = {links};
    const auto result = export_diagnostic_bundle(request, within(temp), k_now);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->warnings.size(), 256u);
    // The last of the 256 places is taken by the count of the rest: 255 warnings are listed, and
    // 300 - 255 leaves 45.
    EXPECT_EQ(result->warnings.back(), "另有 45 条打包提示未列出");
    const auto inspection = inspect_diagnostic_bundle(request.output_path);
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->warnings, result->warnings);

    // 4096 files that each read differently in English fill the entries an inspection opens: an
    // English reader's bundle leaves out the readings that do not fit, never the bundle.
    std::filesystem::create_directories(temp / "marked");
    // Each file is nothing but a local path, so masking it leaves a mark, which is worded
    // differently for each language.
    for (int index = 0; index < 4096; ++index) {
        zarn::testing::write_file((temp / "marked" / fmt::format("{:04}", index)).string(), "/home/zuser/x");
    }
    request.output_path = (temp / "marked.zip").string();
    request.privacy.redact_paths = true;
    links.path = (temp / "marked").string();
    // The request holds copies of its items, so the new path in `links` has no effect until the
    // list is assigned again. The same holds for the third bundle below.
    request.items = {links};
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now, InterfaceLanguage::en_us));
    const auto full = inspect_diagnostic_bundle(request.output_path);
    ASSERT_TRUE(full) << full.error().message;
    // All 4096 files are still there, so room was made by dropping readings and not files.
    EXPECT_EQ(full->included_files, 4096u);
    // Back to unmasked paths, so that the long source paths below reach the manifest at full
    // length instead of shrinking to a short mark.
    request.privacy.redact_paths = false;

    // Records of 4096 long-named files with their source paths outgrow the manifest's bound: the
    // export refuses rather than write a bundle the inspection cannot read.
    std::filesystem::create_directories(temp / "many");
    // Each name has 4 digits and 240 letters, 244 bytes in all. Written once per record, 4096
    // names take 999424 bytes, and with the source path beside them 1998848, so the folders in
    // front and the other fields carry the manifest past 2097152. The names also stay below the
    // 255 bytes that common Linux file systems allow.
    for (int index = 0; index < 4096; ++index) {
        zarn::testing::write_file(
            (temp / "many" / fmt::format("{:04}{}", index, std::string(240, 'n'))).string(), "x");
    }
    request.output_path = (temp / "many.zip").string();
    links.path = (temp / "many").string();
    request.items = {links};
    const auto refused = export_diagnostic_bundle(request, within(temp), k_now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "诊断包清单超过大小上限 2097152 字节");
    // The refusal must leave no file under the requested name, not even an incomplete one.
    EXPECT_FALSE(std::filesystem::exists(temp / "many.zip"));
}

// Rewrites the bundle with python's zipfile: `edit` is python run per entry with `i` (the
// ZipInfo), `d` (its bytes) and `o` (the output ZipFile) in scope; `extra` runs at the end.
void rewrite(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& edit,
             const std::string& extra = "pass") {
    // `edit` becomes part of the indented loop body and must be a single line. `extra` follows the
    // loop without indentation and may have several. The script closes the output at the end; an
    // `extra` that patches the finished file closes it first, and closing a ZipFile twice does no
    // harm.
    const std::string script =
        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\no=zipfile.ZipFile(sys.argv[2],'w')\n"
        "for i in z.infolist():\n    d=z.read(i)\n    " +
        edit + "\n" + extra + "\no.close()\n";
    write_file(to.string() + ".py", script);
    const auto result =
        run_command("python3 " + to.string() + ".py " + from.string() + " " + to.string() + " 2>&1");
    // A failure here only leaves this helper, not the test that called it; the trace there tells
    // which case it was.
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Each case spoils one thing in a copy of the same good bundle, so the message that comes back
// belongs to that one change.
TEST(DiagnosticBundle, InspectionRefusesTamperedBundles) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "good.zip").string();
    auto note = item("note", DiagnosticBundleItemKind::other, "note.txt");
    note.content = "hello";
    request.items = {note};
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));
    // `edit` and `extra` are the two python pieces `rewrite` takes; `name` also becomes the name
    // of the zip, so it must be distinct and free of blanks.
    struct Case {
        std::string name, edit, extra, expected;
    };
    // The byte case turns hello into hellO, which keeps the size, so only the hash can notice. The
    // backslash case names the same place as files/note.txt once separators are unified, which
    // makes it a duplicate. The summary case replaces one "未提供", given as its UTF-8 bytes, in the
    // Chinese summary only. The entries case adds 4100 minus the present entries, so the total is
    // 4100 whatever the export wrote. In the zip headers the flags are at offset 6 (local) and 8
    // (central), and the declared size at offset 24 of the central one.
    const std::vector<Case> cases = {
        {"byte", "o.writestr(i, d.replace(b'hello', b'hellO') if i.filename.startswith('files/') else d)",
         "pass", "诊断包文件大小或 SHA-256 不匹配：files/note.txt"},
        {"undeclared", "o.writestr(i, d)", "o.writestr('files/extra.txt', b'x')",
         "诊断包包含未声明文件：files/extra.txt"},
        // zipfile clears the encryption bit on writing, so it is set in the written headers.
        {"encrypted", "o.writestr(i, d)",
         "o.close()\nb = bytearray(open(sys.argv[2], 'rb').read())\n"
         "for sig, off in ((b'PK\\x03\\x04', 6), (b'PK\\x01\\x02', 8)):\n"
         "    p = b.find(sig)\n    while p >= 0:\n        b[p + off] |= 1\n        p = b.find(sig, p + 4)\n"
         "open(sys.argv[2], 'wb').write(b)",
         "诊断包不允许加密条目：files/note.txt"},
        {"toplevel", "o.writestr(i, d)", "o.writestr('extra.txt', b'x')", "诊断包包含未声明文件：extra.txt"},
        {"dotdot", "o.writestr(i, d)", "o.writestr('files/../x', b'x')", "诊断包内路径不安全：'files/../x'"},
        {"backslash", "o.writestr(i, d)", "o.writestr('files\\\\note.txt', b'hello')",
         "诊断包包含重复条目：files/note.txt"},
        {"summary",
         "o.writestr(i, d.replace(b'\\xe6\\x9c\\xaa\\xe6\\x8f\\x90\\xe4\\xbe\\x9b', b'x', 1) "
         "if i.filename == 'summary.zh-CN.json' else d)",
         "pass", "诊断包中文摘要与清单内容不一致"},
        {"entries", "o.writestr(i, d)",
         "for n in range(4100 - len(z.infolist())): o.writestr('x%d' % n, b'')",
         "诊断包条目数量超过安全上限"},
        {"symlink", "o.writestr(i, d)",
         "s = zipfile.ZipInfo('files/link')\ns.external_attr = 0o120777 << 16\no.writestr(s, b'/etc')",
         "诊断包内路径不安全：'files/link'"},
        // The manifest entry declares 4 bytes and holds far more: it is read through its declared size.
        {"declared", "o.writestr(i, d)",
         "o.close()\nb = bytearray(open(sys.argv[2], 'rb').read())\np = b.find(b'PK\\x01\\x02')\n"
         "p = b.find(b'PK\\x01\\x02', p + 4)\nb[p + 24:p + 28] = bytes([4, 0, 0, 0])\n"
         "open(sys.argv[2], 'wb').write(b)",
         "无法读取诊断包条目 diagnostic-manifest.json：the entry holds more than it declares"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto path = temp / (row.name + ".zip");
        // Starts from good.zip each time, so the changes of one case never reach the next.
        rewrite(temp / "good.zip", path, row.edit, row.extra);
        const auto inspection = inspect_diagnostic_bundle(path.string());
        ASSERT_FALSE(inspection);
        EXPECT_EQ(inspection.error().message, row.expected);
    }
    // The target is the untouched good bundle, so the refusal is due to the link alone.
    std::filesystem::create_symlink(temp / "good.zip", temp / "link.zip");
    EXPECT_EQ(inspect_diagnostic_bundle((temp / "link.zip").string()).error().message,
              "诊断包路径不是普通本地文件");
}

// For an English reader the bundle carries the same summary in English beside the Chinese one that
// readers of bundles check; the inspection holds the English one to the manifest too.
TEST(DiagnosticBundle, AnEnglishReaderGetsAnEnglishSummaryBesideTheChineseOne) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    DiagnosticBundleExportRequest request;
    request.output_path = (temp / "en.zip").string();
    request.content_level = records::DiagnosticContentLevel::full_project;
    request.context.core_package = "arduino:avr";
    request.context.flash_used_bytes = 12345;
    request.context.flash_total_bytes = 32256;
    // Unlike the linker stage above, this one matches a known stage after lower-casing and gets a
    // fixed name.
    request.context.failure_stage = "Upload";
    auto note = item("note", DiagnosticBundleItemKind::other, "note.txt");
    note.content = "hello";
    request.items = {note};
    const auto result = export_diagnostic_bundle(request, within(temp), k_now, InterfaceLanguage::en_us);
    ASSERT_TRUE(result) << result.error().message;
    // The summary handed back stays Chinese for either language; English is found only inside the
    // bundle.
    EXPECT_EQ(result->summary.failure_stage, "上传/烧录");
    // The whole text is compared, so member order and indentation are pinned along with the words.
    // The core reads as missing with its package in brackets, because the context names a package
    // but no version.
    EXPECT_EQ(python_entry(temp / "en.zip", "summary.en-US.json"),
              "{\n"
              "  \"title\": \"Zarn local diagnostic bundle\",\n"
              "  \"contentLevel\": \"Complete project\",\n"
              "  \"board\": \"Not provided\",\n"
              "  \"core\": \"Missing (arduino:avr)\",\n"
              "  \"fqbn\": \"Not provided\",\n"
              "  \"flash\": \"12345 / 32256 bytes (38.3%)\",\n"
              "  \"missingCore\": true,\n"
              "  \"failureStage\": \"Upload/flash\",\n"
              "  \"sourceIncluded\": false\n"
              "}");
    // The inspection compares with the Chinese summary the export returned, so the manifest in
    // English must not change what it reports.
    const auto inspection = inspect_diagnostic_bundle(request.output_path);
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->summary, result->summary);
    // The manifest a person opens is in the reader's language, the Chinese one it reads beside it.
    EXPECT_NE(python_entry(temp / "en.zip", "diagnostic-manifest.json").find("\"failureStage\": \"Upload/flash\""),
              std::string::npos);
    // The Chinese manifest has its own folder here, the reverse of the en-US/ folder for other
    // entries: with an English reader the manifest is the entry that is stored in English.
    EXPECT_NE(python_entry(temp / "en.zip", "zh-CN/diagnostic-manifest.json").find("\"failureStage\": \"上传/烧录\""),
              std::string::npos);

    // Only the English summary is changed, so the Chinese one and the manifest still agree, and
    // the fault must come from comparing the English text.
    rewrite(
        temp / "en.zip", temp / "edited.zip",
        "o.writestr(i, d.replace(b'Upload/flash', b'Compile') if i.filename == 'summary.en-US.json' else d)");
    EXPECT_EQ(inspect_diagnostic_bundle((temp / "edited.zip").string()).error().message,
              "诊断包英文摘要与清单内容不一致");

    // A Chinese reader's bundle holds no English summary.
    request.output_path = (temp / "zh.zip").string();
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));
    EXPECT_EQ(python_dump(temp / "zh.zip").find("summary.en-US.json"), std::string::npos);
}

// Every entry of an English reader's bundle reads in English: the redaction's marks in the stored entries
// and their names are English, an entry that still holds Chinese (the stored summary, the manifest's
// notes, a fixed text a file quotes) has its English reading beside it, and the stored entries differ
// from the ones a Chinese reader's bundle holds in the marks alone.
TEST(DiagnosticBundle, AnEnglishReadersBundleHasAnEnglishReadingOfEveryChineseEntry) {
    ZARN_REQUIRE_TOOL("python3");
    const UserName user("zuser");
    TempDir temp;
    std::filesystem::create_directory(temp / "out");
    auto request = planted_request(temp);
    // This text is itself one of the fixed texts. The summary puts it behind its prefix for other
    // stages, and the reading has to translate the prefix and then the part it carries, giving
    // "Other stage: Compile or upload diagnostics".
    request.context.failure_stage = "编译或上传诊断";
    // A project item is not allowed at the level set below, so it yields the manifest note about
    // the content level.
    auto excluded = item("project", DiagnosticBundleItemKind::project, "project");
    excluded.content = "{}";
    request.items.push_back(excluded);
    // An ordinary file that happens to quote a fixed text. Its stored bytes keep the Chinese, and
    // the English goes into a separate entry below en-US/.
    auto quoted = item("notes", DiagnosticBundleItemKind::other, "notes.json");
    quoted.content = "{\"note\": \"已按内容档位排除\"}";
    request.items.push_back(quoted);
    request.content_level = records::DiagnosticContentLevel::generated_source_only;
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now, InterfaceLanguage::en_us));
    const auto english = temp / "out" / "support.zip";
    // Same request, second name: the two bundles differ only by the reader's language, which makes
    // them comparable entry by entry.
    request.output_path = (temp / "out" / "chinese.zip").string();
    ASSERT_TRUE(export_diagnostic_bundle(request, within(temp), k_now));

    // Lists each entry that holds Chinese with no reading free of it, then each stored entry that
    // differs from the Chinese reader's other than in the marks.
    write_file(temp / "check.py",
               "import re,sys,zipfile\n"
               "han=re.compile('[\\u3000-\\u303f\\u3400-\\u4dbf\\u4e00-\\u9fff\\uff00-\\uffef]')\n"
               "en=zipfile.ZipFile(sys.argv[1]); zh=zipfile.ZipFile(sys.argv[2])\n"
               "names=set(en.namelist())\n"
               "text=lambda z,n: z.read(n).decode('utf-8','replace')\n"
               "marks={'<本机路径>':'<local path>','<用户名>':'<user name>','<已隐去SSID>':'<SSID hidden>',"
               "'<已隐去密码>':'<password hidden>','<已隐去Wi-Fi信息>':'<Wi-Fi details hidden>','[MAC已隐藏]':'[MAC hidden]',"
               "'<已隐去密钥>':'<secret hidden>'}\n"
               "def english(t):\n"
               "    for zh_mark,en_mark in marks.items(): t=t.replace(zh_mark,en_mark)\n"
               "    return t\n"
               "for n in sorted(names):\n"
               "    if n.startswith('en-US/') or n.startswith('zh-CN/') or n=='summary.en-US.json': continue\n"
               "    r='summary.en-US.json' if n=='summary.zh-CN.json' else 'en-US/'+n\n"
               "    if han.search(text(en,n)) and (r not in names or han.search(text(en,r))): print('unread', n)\n"
               "    if n not in zh.namelist() or (zh.read(n)!=en.read(n) and english(text(zh,n))!=text(en,n)): print('changed', n)\n"
               "print(sorted(n for n in names if n.startswith('en-US/')))\n"
               "print([n for n in zh.namelist() if 'en-US' in n])\n");
    // The script prints a line only for a deviation, then the list of English readings and the
    // list of en-US names in the Chinese bundle. One deviation is expected, the manifest, whose
    // notes are translated and not just its marks. compile.log needs no reading, as its marks are
    // already stored in English.
    const auto checked =
        run_command(fmt::format("python3 {} {} {} 2>&1", (temp / "check.py").string(), english.string(),
                                request.output_path));
    // The manifest itself is in English: it needs no reading.
    EXPECT_EQ(checked.output, "changed diagnostic-manifest.json\n['en-US/files/notes.json']\n[]\n");
    EXPECT_NE(python_entry(english, "files/logs/compile.log").find("<local path>"), std::string::npos);
    const std::string manifest = python_entry(english, "diagnostic-manifest.json");
    // The values are searched with their quotes, so each must have been translated whole and not
    // left with a Chinese remainder.
    for (const std::string_view read :
         {"\"Link inside a folder left out: <local path>\"", "\"Left out by the content level\"",
          "\"Item 'board-report' gave no local file or content\"",
          "\"Other stage: Compile or upload diagnostics\"", "\"Uno at <local path>\""}) {
        EXPECT_NE(manifest.find(read), std::string::npos) << read << "\n" << manifest;
    }
    const auto inspected = inspect_diagnostic_bundle(english.string());
    ASSERT_TRUE(inspected) << inspected.error().message;

    // A reading is held to its entry like the English summary.
    rewrite(english, temp / "edited.zip",
            "o.writestr(i, d.replace(b'Left out', b'Kept') if i.filename.startswith('en-US/') else d)");
    // The edited reading is still good English, so it is refused only because it no longer matches
    // what its entry reads as.
    EXPECT_EQ(inspect_diagnostic_bundle((temp / "edited.zip").string()).error().message,
              "诊断包英文副本与原条目不一致：en-US/files/notes.json");
    // A reading without an entry to belong to is refused with the same message as a changed one.
    rewrite(english, temp / "orphan.zip", "o.writestr(i, d)", "o.writestr('en-US/files/none.txt', b'x')");
    EXPECT_EQ(inspect_diagnostic_bundle((temp / "orphan.zip").string()).error().message,
              "诊断包英文副本与原条目不一致：en-US/files/none.txt");
}

TEST(DiagnosticBundle, RequestFaultsFailBeforeAnythingIsWritten) {
    TempDir temp;
    std::filesystem::create_directory(temp / "dir");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The table expects it to count as taken.
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling.zip");
    auto both = item("both", DiagnosticBundleItemKind::other, "x");
    both.path = "/etc/hostname";
    both.content = "x";
    // An id of blanks only is treated as empty.
    auto blank = item("  ", DiagnosticBundleItemKind::project, "x");
    // The two archive paths differ as strings, but "log.txt/" loses its trailing slash and both
    // end up as files/log.txt.
    auto a = item("a", DiagnosticBundleItemKind::other, "log.txt");
    a.content = "1";
    auto b = item("b", DiagnosticBundleItemKind::other, "log.txt/");
    b.content = "2";
    struct Case {
        std::string output;
        std::vector<DiagnosticBundleItem> items;
        std::string expected;
    };
    const std::string out = (temp / "out.zip").string();
    // The list of 257 copies also repeats one archive path, yet the message is about the number:
    // the count is checked before the paths. The accepted limit is 256 items.
    const std::vector<Case> cases = {
        {"  ", {}, "诊断包输出路径不能为空"},
        {(temp / "dir").string(), {}, "诊断包输出文件已存在，请选择新文件名：" + (temp / "dir").string()},
        {(temp / "dangling.zip").string(),
         {},
         "诊断包输出文件已存在，请选择新文件名：" + (temp / "dangling.zip").string()},
        {"bare.zip", {}, "诊断包输出路径缺少父目录"},
        {(temp / "no" / "x.zip").string(), {}, "诊断包输出目录不存在：" + (temp / "no").string()},
        {out, std::vector<DiagnosticBundleItem>(257, a), "诊断包清单项目过多：257（上限 256）"},
        {out, {blank}, "诊断包清单包含空项目 ID"},
        {out, {both}, "诊断包项目 'both' 不能同时提供 path 和 content"},
        {out, {a, b}, "诊断包内路径重复：files/log.txt"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expected);
        DiagnosticBundleExportRequest request;
        request.output_path = row.output;
        request.items = row.items;
        const auto result = export_diagnostic_bundle(request, within(temp), k_now);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, row.expected);
    }
    // The two entries are the folder and the dangling link made at the start. Any zip or temporary
    // file left by a refused export would raise the number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2);
}

// The export command as the application runs it: its own project folders and data roots, the AI key
// saved through the AI store.
class DiagnosticBundleCommand : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    DiagnosticBundleCommand() {
        const std::string root = (temp / "projects").string();
        // The setter takes a span; the single string is passed as a span of length one.
        EXPECT_TRUE(projects::set_project_roots(context.paths.desktop_data_root(), std::span(&root, 1)));
        // Saving through the real command stores the key in the form the program itself uses, and
        // the export must find it there. The command table used here is a member declared below,
        // already built when the constructor's body runs.
        const auto saved = call_body(
            ai_bodies, "ai_save_preferences",
            R"({"value":{"baseUrl":"https://api.example.com/v1","model":"m","apiKey":"sk-live-42-zarnkey",)"
            R"("rememberKey":true,"contextTokens":32768,"responseTokens":16384,"autoCompact":true}})");
        // Fatal assertions cannot be used in a constructor, so a failed setup is recorded here and
        // the test still goes on.
        EXPECT_TRUE(saved) << json::write(saved.error());
    }

    dispatch::CommandOutcome export_items(const std::filesystem::path& output,
                                          std::vector<DiagnosticBundleItem> items) {
        DiagnosticBundleExportRequest request;
        request.output_path = output.string();
        request.content_level = records::DiagnosticContentLevel::full_project;
        // The saved key is put into the context of every export made here, so the summary and the
        // manifest are tested for it together with the files.
        request.context.board_name = "Uno sk-live-42-zarnkey";
        request.items = std::move(items);
        // The request travels as JSON, as it would from the page, so its parsing is covered too.
        // It names no language.
        return call_body(export_bodies, "export_diagnostic_bundle",
                         "{\"request\":" + json::serialize(request) + "}");
    }

    // Members are built in the order of declaration. The cancel state and the store lock must
    // stand before ai_bodies, and the mutex before export_bodies, because the initializers of
    // these tables take them.
    ai::AgentLlmCancelState cancel;
    ai::AiStoreLock ai_store;
    dispatch::CommandBodies ai_bodies = ai::ai_command_bodies(cancel, ai_store);
    std::mutex exports;
    dispatch::CommandBodies export_bodies = export_command_bodies(exports);
};

// The id doubles as the archive path, so an item named "project" is stored as files/project.
DiagnosticBundleItem file_item(std::string id, const std::filesystem::path& path) {
    DiagnosticBundleItem made = item(id, DiagnosticBundleItemKind::other, id);
    made.path = path.string();
    return made;
}

TEST_F(DiagnosticBundleCommand, TakesOnlyProjectFilesAndTheProgramsRecordsAndNeverItsSecrets) {
    ZARN_REQUIRE_TOOL("python3");
    std::filesystem::create_directories(temp / "out");
    zarn::testing::write_tree_file(temp / "home" / ".ssh" / "id_rsa", "PRIVATE KEY");
    zarn::testing::write_tree_file(temp / "projects" / "Blink" / "Blink.zarn",
                                   R"({"code":"#define BLYNK_AUTH_TOKEN \"tok-1234\""})");
    zarn::testing::write_tree_file(temp / "data" / "state" / "logs" / "app.log",
                                   "sent key sk-live-42-zarnkey\nAuthorization: Bearer sk-live-42-zarnkey\n"
                                   "env key envkey-77-zarn in a plain word\n");
    // The variable has blanks around the key, while the log holds it without them, so the key must
    // be trimmed before it is searched for. In the log it follows plain words and has no label
    // that would give it away.
    environment["ZARN_OPENAI_API_KEY"] = " envkey-77-zarn ";
    const std::filesystem::path preferences = temp / "data" / "state" / "ai-assistant-v1" / "preferences.json";
    // The preferences file must really exist, or its refusal below would say nothing about how the
    // store is protected.
    ASSERT_TRUE(std::filesystem::exists(preferences));
    // Covers system files, a private key in a home folder, the AI store as a file and as a folder,
    // and a path that was never created. The last one begins with the project folder but leaves it
    // through "..", so comparing the beginning of the text is not enough to judge a path.
    for (const std::filesystem::path& outside :
         {std::filesystem::path("/etc/shadow"), temp / "home" / ".ssh" / "id_rsa",
          std::filesystem::path("/proc/self/environ"), preferences, temp / "secrets",
          temp / "data" / "state" / "ai-assistant-v1", temp / "projects" / ".." / "home" / ".ssh" / "id_rsa"}) {
        SCOPED_TRACE(outside.string());
        const auto refused = export_items(temp / "out" / "refused.zip", {file_item("leak", outside)});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().as_string(),
                  "诊断包项目 'leak' 的本地文件不在工程目录或本程序的记录目录中，已拒绝：" + outside.string());
    }
    // A refused item stops the whole export; no bundle without it is written.
    EXPECT_FALSE(std::filesystem::exists(temp / "out" / "refused.zip"));

    // The project and the program's records go in; the AI store inside a record folder does not, and
    // every key the program holds, saved or from its environment, is masked wherever it appears.
    const auto made = export_items(temp / "out" / "ok.zip",
                                   {file_item("project", temp / "projects" / "Blink" / "Blink.zarn"),
                                    file_item("state", temp / "data" / "state")});
    ASSERT_TRUE(made) << json::write(made.error());
    const std::string dump = python_dump(temp / "out" / "ok.zip");
    EXPECT_NE(dump.find("== files/project 0o100600"), std::string::npos) << dump;
    EXPECT_NE(dump.find("== files/state/logs/app.log 0o100600"), std::string::npos) << dump;
    // The last two are the store's own traces, a field name and its folder name. They must be
    // absent although the state folder around the store was handed in whole.
    for (const std::string_view secret : {"sk-live-42", "tok-1234", "envkey-77", "encryptedKey", "ai-assistant-v1"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(dump.find(secret), std::string::npos) << dump;
    }
}

// The bundle a new user made of a project whose name holds blanks, quotes and Chinese: every JSON
// file parses in both languages' bundles, ids keep their bytes, counts named like secrets stay, and
// every local path, secret and key is masked whole, also in entry names and the context.
TEST_F(DiagnosticBundleCommand, EveryJsonFileOfABundleOfAnOddlyNamedProjectParses) {
    ZARN_REQUIRE_TOOL("python3");
    std::filesystem::create_directories(temp / "out");
    const std::filesystem::path folder = temp / "projects" / "My \"Lab\" 工程 Renamed";
    const std::filesystem::path project = folder / "Blinky Renamed.zarn";
    const std::string path = project.string();
    json::Object block;
    // The id looks like an assignment of a path ("E=/a b|c") but is neither a path nor a secret,
    // so it must come through with its bytes unchanged.
    block.set("id", "E=/a b|c");
    block.set("type", "wifi");
    json::Object document;
    document.set("blocks", json::Array{json::Value(std::move(block))});
    // The variable has a harmless name, so its value is recognized only by its use in WiFi.begin.
    // The code is itself a JSON string in the document, so the masking works on escaped quotes and
    // must leave the document parseable.
    document.set("code", "const char* that = \"proj-pw-3\";\nWiFi.begin(\"net\", that);\n// saved at " + path);
    zarn::testing::write_tree_file(project, json::write(json::Value(std::move(document))));
    // What the page writes for support.json and build-manifest.json, paths and counts included.
    const auto inline_item = [](std::string id, std::string archive, std::string content) {
        DiagnosticBundleItem made = item(std::move(id), DiagnosticBundleItemKind::environment, std::move(archive));
        made.content = std::move(content);
        return made;
    };
    json::Object support;
    // "pass" and "tokens" resemble names of secrets but hold plain counts, while wifiPassword
    // below holds a real one.
    support.set("pass", 3u);
    support.set("tokens", 12u);
    support.set("projectPath", path);
    support.set("projectName", "My \"Lab\" 工程 Renamed");
    support.set("wifiPassword", "sup-pw-1");
    support.set("note", "opened " + path + " after a rename");
    json::Object manifest;
    // The folder name contains quotes, which JSON writes as \". A path masked only up to the first
    // quote would leave its tail behind, or break the string.
    manifest.set("sketch", folder.string() + "/build/sketch.ino.hex");
    manifest.set("passes", 2u);
    manifest.set("blockId", "k]P/x=abc/def");
    // Ties the language to the marks it should produce, so both rounds share the checks below.
    struct Reader {
        const char* language;
        const char* secret;  // the marks the entries hold
        const char* path;
    };
    for (const auto& [language, secret, path_mark] :
         {Reader{"zh-CN", "<已隐去密钥>", "<本机路径>"}, Reader{"en-US", "<secret hidden>", "<local path>"}}) {
        SCOPED_TRACE(language);
        DiagnosticBundleExportRequest request;
        const std::filesystem::path output = temp / "out" / fmt::format("bundle-{}.zip", language);
        request.output_path = output.string();
        request.content_level = records::DiagnosticContentLevel::full_project;
        // The saved key with one letter URL-encoded.
        request.context.board_name = "Uno sk-live-42-zarnk%65y";
        request.items = {file_item("project", project),
                         inline_item("support", "support.json", json::write(json::Value(support), json::Layout::pretty)),
                         inline_item("build-manifest", "build-manifest.json", json::write(json::Value(manifest))),
                         inline_item("named", "notes/password=entry-pw-9.txt", "x")};
        // Replaces the archive path that file_item took from the id, so that the entry's name
        // holds blanks, quotes and Chinese as well.
        request.items[0].archive_path = "project/My \"Lab\" 工程 Renamed/Blinky Renamed.zarn";
        // Calls the command directly because export_items passes no language. The doubled braces
        // are literal ones for fmt, and the rest is filled with the request and the language.
        const auto made = call_body(export_bodies, "export_diagnostic_bundle",
                                    fmt::format(R"({{"request":{},"language":"{}"}})", json::serialize(request), language));
        ASSERT_TRUE(made) << json::write(made.error());
        // Parses every JSON entry with python, prints each entry's name, then every entry's text.
        write_file(temp / "parse.py",
                   "import json,sys,zipfile\n"
                   "z=zipfile.ZipFile(sys.argv[1])\n"
                   "for n in z.namelist():\n"
                   "    t=z.read(n).decode()\n"
                   "    if n.endswith('.json') or n.endswith('.zarn'): json.loads(t)\n"
                   "    print('==', n); print(t)\n");
        // A file that is not valid JSON or not valid UTF-8 makes the script fail, so the exit code
        // carries the main result of the test.
        const auto parsed = run_command(fmt::format("python3 {} '{}' 2>&1", (temp / "parse.py").string(), output.string()));
        ASSERT_EQ(parsed.exit_code, 0) << parsed.output;
        const std::string& dump = parsed.output;
        // support.json is written pretty and build-manifest.json compact, hence `"pass": 3` with a
        // blank and `"passes":2` without. The file name password=entry-pw-9.txt keeps its label
        // and loses only the value.
        for (const std::string& kept : std::vector<std::string>{
                 R"("id":"E=/a b|c")", R"("pass": 3)", R"("tokens": 12)", R"("passes":2)", R"("blockId":"k]P/x=abc/def")",
              "WiFi.begin(\\\"net\\\", that);", fmt::format("== files/notes/password={}", secret),
              fmt::format(R"("note": "opened {} after a rename")", path_mark), fmt::format(R"("projectPath": "{}")", path_mark)}) {
            SCOPED_TRACE(kept);
            EXPECT_NE(dump.find(kept), std::string::npos) << dump;
        }
        // Every local path starts with the test's folder; what stays of one cut short would too.
        const std::string root = temp.path().string();
        // "zarnk%65y" is the tail of the saved key with its e URL-encoded, so the key must be
        // recognized in that spelling too. The last text is what would remain of the sketch path
        // if masking stopped at its escaped quote.
        for (const std::string_view gone : {std::string_view("proj-pw-3"), std::string_view("sup-pw-1"),
                                            std::string_view("entry-pw-9"), std::string_view("zarnk%65y"),
                                            std::string_view(root), std::string_view("Lab\\\" 工程 Renamed/build")}) {
            SCOPED_TRACE(gone);
            EXPECT_EQ(dump.find(gone), std::string::npos) << dump;
        }
        // The bundle must also pass the inspection with its oddly named entries, in both
        // languages.
        const auto inspected = inspect_diagnostic_bundle(output.string());
        EXPECT_TRUE(inspected) << inspected.error().message;
    }
}

}  // namespace
}  // namespace zarn::app::exports
