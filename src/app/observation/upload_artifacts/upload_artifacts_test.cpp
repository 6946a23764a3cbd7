/*
 * Exercises the upload artifact functions on real files in temporary folders, from board text and
 * folder names up to sealing and verifying whole builds. Two fixtures lay out a finished AVR and a
 * finished ESP32 build; the tests then change one thing at a time and compare the exact error
 * text. Since messages are compared in full or by their beginning, they also show which check runs
 * first when several could fail. Each test gets its own fixture, so changes to a folder do not
 * reach the next test.
 */
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/observation/upload_artifacts/upload_artifact_collection.hpp"
#include "app/observation/upload_artifacts/upload_artifact_files.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::observation {
namespace {

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_tree_file;

// Success becomes a fixed marker, so a call that unexpectedly succeeds shows up as a text mismatch
// and its absent error is not touched.
std::string error_of(const auto& result) {
    return result ? std::string("<success>") : result.error().message;
}

TEST(UploadArtifactFqbn, CanonicalFormsAndRefusals) {
    struct Row {
        std::string_view fqbn;
        std::string_view expected;
    };
    // The first row shows that decoding trims spaces and a tab. "a=b=c" splits at the first "=",
    // so the value is "b=c". A trailing comma leaves an empty option, which counts as malformed
    // like "a" without "=", whereas "a=" and "=1" have a "=" but lack a value or a key.
    const Row rows[] = {
        {"  arduino:avr:uno \t", "arduino:avr:uno"},
        {"esp32:esp32:esp32s3:PSRAM=opi,CDCOnBoot=cdc", "esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi"},
        {"esp32:esp32:esp32:b=2,a=1,b=3", "esp32:esp32:esp32:a=1,b=3"},
        {"esp32:esp32:esp32:a=b=c", "esp32:esp32:esp32:a=b=c"},
        {"esp32:esp32:esp32:a=1,", "Upload blocked: malformed FQBN option in 'esp32:esp32:esp32:a=1,'"},
        {"esp32:esp32:esp32:a", "Upload blocked: malformed FQBN option in 'esp32:esp32:esp32:a'"},
        {"esp32:esp32:esp32:a=", "Upload blocked: empty FQBN option key/value in 'esp32:esp32:esp32:a='"},
        {"esp32:esp32:esp32:=1", "Upload blocked: empty FQBN option key/value in 'esp32:esp32:esp32:=1'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fqbn);
        // `expected` holds either the canonical text or the error message, so one comparison
        // serves both kinds of row.
        const auto canonical = canonical_upload_fqbn(target(row.fqbn));
        EXPECT_EQ(canonical ? *canonical : canonical.error().message, row.expected);
    }
}

TEST(UploadArtifactFqbn, TargetClasses) {
    EXPECT_EQ(classify_upload_target(target("ESP32:Esp32:x")), UploadTargetClass::esp32);
    // For AVR the package plays no part, even when it is "esp32".
    EXPECT_EQ(classify_upload_target(target("esp32:avr:x")), UploadTargetClass::avr);
    EXPECT_EQ(classify_upload_target(target("foo:AVR:x")), UploadTargetClass::avr);
    // "esp32:esp32s3:x" shows that the ESP32 class needs the exact architecture; a matching
    // package or a longer name that starts alike is not enough.
    for (const std::string_view other : {"esp32:esp32s3:x", "arduino:samd:zero"}) {
        EXPECT_EQ(classify_upload_target(target(other)), UploadTargetClass::unsupported) << other;
    }
}

TEST(UploadArtifactFiles, BuildFolderIdentity) {
    EXPECT_EQ(build_directory_identity("/b/Blink").value(), "Blink.ino");
    EXPECT_EQ(build_directory_identity("/b/Blink/").value(), "Blink.ino");
    // The folder name matches "build" in another letter case, so the parent "b" supplies the name.
    EXPECT_EQ(build_directory_identity("/c/b/BUILD").value(), "b.ino");
    // A relative "build" has no parent in its text, and the current directory is not consulted.
    EXPECT_EQ(error_of(build_directory_identity("build")),
              "Upload blocked: cannot determine legacy build project identity");
    EXPECT_EQ(error_of(build_directory_identity("/")),
              "Upload blocked: cannot determine build directory identity");
}

TEST(UploadArtifactFiles, RequiredFilesAreNonEmptyRegularFilesAndOutsidersKeepTheirFullPath) {
    TempDir temp;
    write_file(temp / "empty.hex", "");
    write_file(temp / "real.hex", "x");
    // The link points to a valid, non-empty file, so the refusal below is due to the link alone.
    fs::create_symlink(temp / "real.hex", temp / "link.hex");
    EXPECT_EQ(error_of(check_required_build_file(temp / "empty.hex", "avr-application")),
              "Upload blocked: avr-application is empty: " + (temp / "empty.hex").string());
    EXPECT_EQ(error_of(check_required_build_file(temp / "link.hex", "avr-application")),
              "Upload blocked: avr-application is not a regular file: " + (temp / "link.hex").string());
    EXPECT_EQ(error_of(check_required_build_file(temp / "gone.hex", "avr-application")),
              "Upload blocked: avr-application is missing at " + (temp / "gone.hex").string() +
                  ": No such file or directory");

    // The folder must exist because making a record resolves it. real.hex lies beside it, not in
    // it, so the record keeps the full canonical path.
    fs::create_directory(temp / "build");
    const auto record =
        make_upload_artifact_record(temp / "build", temp / "real.hex", "esp32-boot-app0", "0xe000");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->path, fs::canonical(temp / "real.hex").string());
    EXPECT_EQ(record->sha256, hash::sha256_hex("x"));
    EXPECT_EQ(record->size, 1u);
}

// A finished AVR build as our arduino-cli leaves it: options, the application HEX and its bootloader form.
class AvrBuild : public ::testing::Test {
protected:
    // The board in build.options.json must match the one a test selects. The bootloader form of
    // the HEX stands beside the application HEX to show that it is not counted as a second
    // application.
    void SetUp() override {
        fs::create_directory(m_build);
        write_file(m_build / "build.options.json",
                   R"({"fqbn":"arduino:avr:uno","builtInLibrariesFolders":""})");
        write_file(m_build / "Blink.ino.hex", ":100000000C945C000C946E000C946E000C946E00CA\n:00000001FF\n");
        write_file(m_build / "Blink.ino.with_bootloader.hex", ":00000001FF\n");
    }

    // Declared before `m_build`, whose initializer uses it; members are initialized in order of
    // declaration.
    TempDir m_temp;
    fs::path m_build = m_temp / "Blink";
};

TEST_F(AvrBuild, SealedFirmwareVerifiesUntilOneByteChanges) {
    // The spaces around the board disappear in decoding, so the manifest holds "arduino:avr:uno"
    // and later matches the plain text.
    const auto sealed = seal_upload_artifact_manifest(m_build, target(" arduino:avr:uno "), "sig-1");
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(*sealed, m_build / ".zarn-upload-artifacts.json");
    const std::string hex = read_file(m_build / "Blink.ino.hex");
    // The text is compared byte for byte, which fixes the field order, the two-space indent, null
    // for absent values and the missing final newline. Braces are doubled because the literal is a
    // format string.
    EXPECT_EQ(read_file(*sealed), fmt::format(R"({{
  "schemaVersion": 1,
  "canonicalFqbn": "arduino:avr:uno",
  "buildSignature": "sig-1",
  "partitionDefinition": null,
  "artifacts": [
    {{
      "path": "Blink.ino.hex",
      "role": "avr-application",
      "flashAddress": null,
      "size": {},
      "sha256": "{}"
    }}
  ]
}})",
                                              hex.size(), hash::sha256_hex(hex)));
    EXPECT_TRUE(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig-1"));
    // The temporary file must be gone after the move, so no name in the folder may contain
    // ".tmp-".
    for (const fs::directory_entry& entry : fs::directory_iterator(m_build)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }

    std::string changed = hex;
    // Swaps one digit and keeps the length, so the size check passes and the digest check has to
    // find the change. For this file index 5 holds '0', which becomes '1'.
    changed[5] = changed[5] == '0' ? '1' : '0';
    write_file(m_build / "Blink.ino.hex", changed);
    EXPECT_EQ(
        error_of(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig-1")),
        fmt::format("Upload blocked: artifact SHA-256 mismatch for Blink.ino.hex (avr-application) (manifest "
                    "{}, current {})",
                    hash::sha256_hex(hex), hash::sha256_hex(changed)));
    // One added byte changes both size and digest; the expected message shows that the size is
    // compared first.
    write_file(m_build / "Blink.ino.hex", hex + "x");
    EXPECT_EQ(error_of(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig-1")),
              fmt::format(
                  "Upload blocked: artifact size mismatch for Blink.ino.hex (avr-application) (manifest {}, "
                  "current {})",
                  hex.size(), hex.size() + 1));
}

TEST_F(AvrBuild, VerificationChecksSignatureAndTargetBeforeTheFolder) {
    // The spaces in the signature belong to it: sealing and verifying with " sig " agree, while
    // the first row below uses "sig" and fails.
    ASSERT_TRUE(seal_upload_artifact_manifest(m_build, target("arduino:avr:uno"), " sig "));
    EXPECT_TRUE(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), " sig "));
    struct Row {
        std::string_view fqbn;
        std::string_view signature;
        std::string expected;
    };
    // The blank signature is refused before the manifest is read. In the nano row the signature
    // matches, so the board is the one difference; collecting the folder for nano would complain
    // about build.options.json, so the manifest message proves that the stored board is compared
    // earlier.
    const Row rows[] = {
        {"arduino:avr:uno", "sig",
         "Upload blocked: artifact manifest build signature mismatch (manifest  sig , current sig)"},
        {"arduino:avr:uno", "  ", "Upload blocked: build signature is empty; artifacts cannot be trusted"},
        {"arduino:avr:nano", " sig ",
         "Upload blocked: artifact manifest FQBN mismatch (built for 'arduino:avr:uno', selected "
         "'arduino:avr:nano')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(error_of(verify_upload_artifact_manifest(m_build, target(row.fqbn), row.signature)),
                  row.expected);
    }
    EXPECT_EQ(error_of(seal_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "")),
              "Upload blocked: build signature is empty; artifacts cannot be trusted");
}

// The refusals are provoked one after another on the same folder, so later steps still contain the
// files of earlier ones.
TEST_F(AvrBuild, CollectionRefusesStrayHexFilesAndOtherBoards) {
    // Neither addition counts as an application HEX: "sub.hex.d" has another extension, and
    // other.hex lies in a subfolder that is not searched.
    write_file(m_build / "sub.hex.d", "");
    fs::create_directory(m_build / "sketch");
    write_file(m_build / "sketch" / "other.hex", "x");
    ASSERT_TRUE(collect_upload_artifacts(m_build, target("arduino:avr:uno")));

    // The extension matches in upper case too. The count of 2 is Blink.ino.hex and STRAY.HEX; the
    // bootloader form is left out.
    write_file(m_build / "STRAY.HEX", "x");
    EXPECT_EQ(
        error_of(collect_upload_artifacts(m_build, target("arduino:avr:uno"))),
        "Upload blocked: expected exactly one AVR application HEX in " + m_build.string() + ", found 2");
    // The stray file is still there, yet the board is reported, so build.options.json is checked
    // before the HEX files are counted.
    EXPECT_EQ(error_of(collect_upload_artifacts(m_build, target("arduino:avr:nano"))),
              "Upload blocked: build.options.json FQBN mismatch (built for 'arduino:avr:uno', selected "
              "'arduino:avr:nano')");
    // The board of the build's own document is decoded where it is read.
    write_file(m_build / "build.options.json", R"({"fqbn":"arduino:avr"})");
    EXPECT_EQ(error_of(collect_upload_artifacts(m_build, target("arduino:avr:uno"))),
              "Upload blocked: Invalid board scope 'arduino:avr': expected package:architecture:board with "
              "optional FQBN menu options.");
    write_file(m_build / "build.options.json", R"({"fqbn":"arduino:samd:zero"})");
    // The build and the selection name the same board here, so the refusal comes from its
    // unsupported class and not from a mismatch.
    EXPECT_EQ(error_of(collect_upload_artifacts(m_build, target("arduino:samd:zero"))),
              "Upload blocked: artifact manifests do not support target 'arduino:samd:zero'");
}

TEST_F(AvrBuild, ManifestFilesAreReadStrictlyAndBounded) {
    const fs::path manifest = m_build / ".zarn-upload-artifacts.json";
    ASSERT_TRUE(seal_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig"));
    const std::string sealed = read_file(manifest);

    // The 18 characters replaced are the quoted field name, the colon, the space and the digit.
    // The rest stays valid, so the schema number alone causes the failure.
    write_file(manifest,
               std::string(sealed).replace(sealed.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2"));
    EXPECT_EQ(error_of(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig")),
              "Upload blocked: artifact manifest schema 2 is unsupported (expected 1)");

    // Position 1 is just behind the opening brace, so the document remains well-formed JSON with
    // one unknown field.
    write_file(manifest, std::string(sealed).insert(1, "\"extra\": 1,"));
    EXPECT_TRUE(error_of(read_upload_artifact_manifest(m_build))
                    .starts_with("Upload blocked: artifact manifest JSON is invalid at " + manifest.string() +
                                 ": unknown field `extra`"));

    // The sizes lie just outside the accepted range, one at each end. The spaces are no JSON
    // either, but the message speaks of the size because that is tested before parsing.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1024 * 1024 + 1}}) {
        write_file(manifest, std::string(size, ' '));
        EXPECT_EQ(
            error_of(read_upload_artifact_manifest(m_build)),
            fmt::format("Upload blocked: artifact manifest size {} is invalid: {}", size, manifest.string()));
    }
    // Exactly 1 MiB is read (white space may follow the object).
    write_file(manifest, sealed + std::string(1024 * 1024 - sealed.size(), ' '));
    EXPECT_TRUE(read_upload_artifact_manifest(m_build));

    // Clearing a folder without a manifest succeeds, while verifying it fails: an absent manifest
    // does not count as a match.
    fs::remove(manifest);
    EXPECT_TRUE(clear_upload_artifact_manifest(m_build));
    EXPECT_TRUE(error_of(verify_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig"))
                    .starts_with("Upload blocked: required artifact manifest is missing or unreadable at "));
    // A directory under the manifest name blocks both clearing and sealing. Sealing gets as far as
    // its temporary file and then refuses to replace the directory.
    fs::create_directory(manifest);
    EXPECT_EQ(error_of(clear_upload_artifact_manifest(m_build)),
              "Upload artifact manifest path is not a regular file: " + manifest.string());
    EXPECT_EQ(error_of(seal_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig")),
              "Refusing to replace non-regular upload artifact manifest: " + manifest.string());
    // Both refusals must leave the directory where it was.
    EXPECT_TRUE(fs::is_directory(manifest));
}

// An ESP32 build folder with the images its flash_args names, and a selected core carrying boot_app0.bin.
class Esp32Build : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree_file(m_core / "tools" / "partitions" / "boot_app0.bin", "boot");
        // The folder list has a blank entry, spaces around the first path and the same core twice.
        // The lookup must skip blanks, trim, and still find a single boot_app0.bin rather than
        // two.
        write_tree_file(
            m_build / "build.options.json",
            fmt::format(R"({{"fqbn":"esp32:esp32:esp32s3:PSRAM=opi","hardwareFolders":" , {} ,{}"}})",
                        m_core.string(), m_core.string()));
        write_file(m_build / "Blink.ino.bin", "application");
        write_file(m_build / "Blink.ino.bootloader.bin", "bootloader");
        write_file(m_build / "Blink.ino.partitions.bin", "partitions");
        // This is the source of the partition table; it is recorded apart from the flashed
        // partitions.bin.
        write_file(m_build / "partitions.csv", "nvs,data,nvs,0x9000,0x5000\n");
    }

    // `boot_app0` goes into the text as given, so a caller whose path contains spaces must add the
    // quotes. The other images keep fixed addresses: 0x0, 0x8000 and 0x10000.
    void write_flash_args(std::string_view boot_app0) {
        write_file(
            m_build / "flash_args",
            fmt::format("--flash-mode dio --flash-freq 80m --flash-size 8MB\n0x0 Blink.ino.bootloader.bin\n"
                        "0x8000 Blink.ino.partitions.bin\n0xe000 {}\n0x10000 Blink.ino.bin\n",
                        boot_app0));
    }

    TempDir m_temp;
    // The folder name "core dir" contains a space on purpose, so an absolute path below it works
    // in flash_args only when quoted.
    fs::path m_core = m_temp / "core dir" / "esp32" / "3.0.0";
    fs::path m_build = m_temp / "Blink";
};

// Reduces a record to one comparable line without size and digest; "-" stands for an absent
// address, as in "esp32-flash-arguments flash_args -".
std::vector<std::string> rows_of(const std::vector<UploadArtifactRecord>& records) {
    std::vector<std::string> rows;
    for (const UploadArtifactRecord& record : records) {
        rows.push_back(fmt::format("{} {} {}", record.role, record.path, record.flash_address.value_or("-")));
    }
    return rows;
}

TEST_F(Esp32Build, CollectsTheFlashedImagesInRoleOrder) {
    // Without the quotes the path would break at the space in "core dir" into two tokens.
    write_flash_args("\"" + (m_core / "tools" / "partitions" / "boot_app0.bin").string() + "\"");
    const auto collected = collect_upload_artifacts(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"));
    ASSERT_TRUE(collected) << collected.error().message;
    // Resolved because records hold canonical paths, and the temporary folder may itself be
    // reached through a link.
    const std::string boot_app0 = fs::canonical(m_core / "tools" / "partitions" / "boot_app0.bin").string();
    // The order follows the role names and not the burn addresses: the application at 0x10000
    // comes first and the bootloader at 0x0 third. boot_app0.bin lies outside the build folder and
    // keeps its full path, the others are relative.
    EXPECT_EQ(rows_of(collected->artifacts),
              (std::vector<std::string>{
                  "esp32-application Blink.ino.bin 0x10000", "esp32-boot-app0 " + boot_app0 + " 0xe000",
                  "esp32-bootloader Blink.ino.bootloader.bin 0x0", "esp32-flash-arguments flash_args -",
                  "esp32-partition-table Blink.ino.partitions.bin 0x8000"}));
    ASSERT_TRUE(collected->partition_definition);
    EXPECT_EQ(collected->partition_definition->path, "partitions.csv");

    // A relative boot_app0.bin absent from the build folder comes from the selected core.
    write_flash_args("boot_app0.bin");
    const auto relative = collect_upload_artifacts(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"));
    ASSERT_TRUE(relative) << relative.error().message;
    // Naming the file by itself must lead to the same records as the quoted absolute path did.
    EXPECT_EQ(rows_of(relative->artifacts), rows_of(collected->artifacts));

    ASSERT_TRUE(seal_upload_artifact_manifest(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"), "sig"));
    // The new text has the same length as "application", so the sizes agree and the digest reveals
    // the change.
    write_file(m_build / "Blink.ino.bin", "applicatioN");
    EXPECT_TRUE(
        error_of(verify_upload_artifact_manifest(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"), "sig"))
            .starts_with("Upload blocked: artifact SHA-256 mismatch for Blink.ino.bin (esp32-application)"));
    // The image is restored first, so the next failure can come from partitions.csv alone.
    write_file(m_build / "Blink.ino.bin", "application");
    write_file(m_build / "partitions.csv", "nvs,data,nvs,0x9000,0x6000\n");
    EXPECT_TRUE(
        error_of(verify_upload_artifact_manifest(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"), "sig"))
            .starts_with(
                "Upload blocked: selected partition definition SHA-256 mismatch for partitions.csv"));
}

TEST_F(Esp32Build, FlashArgumentsThatCannotBeTrusted) {
    // Files in this second folder lie outside both the build and the core. Its boot_app0.bin has
    // the same bytes as the one in the core, so a refusal rests on the location and not on the
    // content.
    TempDir other;
    write_file(other / "boot_app0.bin", "boot");
    write_file(other / "x.bin", "x");
    struct Row {
        std::string flash_args;
        std::string expected;
    };
    // Holds the three images an ESP32 build needs besides boot_app0.bin. Rows that start with it
    // get past the missing-role check and can fail on what they append.
    const std::string tail =
        "0x0 Blink.ino.bootloader.bin 0x8000 Blink.ino.partitions.bin 0x10000 Blink.ino.bin ";
    // In the first row 0x01000 is normalised to 0x1000 and so repeats the earlier address. In the
    // second, 0x10000 already belongs to Blink.ino.bin, which leaves boot_app0.bin without an
    // address. The row with "../boot_app0.bin" lacks the other images too, but the escape from the
    // folder is reported first.
    const Row rows[] = {
        {"0x1000 Blink.ino.bin 0x01000 Blink.ino.bin",
         "Upload blocked: ESP32 flash_args repeats burn address 0x1000"},
        {tail + "boot_app0.bin",
         "Upload blocked: ESP32 flash_args binary 'boot_app0.bin' has no reliable burn address"},
        {"--flash-size 4MB", "Upload blocked: ESP32 flash_args contains no address/binary pairs"},
        {tail + "0xe000 " + (other / "boot_app0.bin").string(),
         "Upload blocked: boot_app0.bin is outside the selected ESP32 core (expected " +
             fs::canonical(m_core / "tools" / "partitions" / "boot_app0.bin").string() + ", got " +
             fs::canonical(other / "boot_app0.bin").string() + ")"},
        {tail + "0xe000 ..\\x.bin",
         "Upload blocked: cannot reliably assign a role to ESP32 upload artifact '..\\x.bin'"},
        {"0xe000 ../boot_app0.bin",
         "Upload blocked: ESP32 artifact path escapes the build directory: ../boot_app0.bin"},
        {"0x0 " + (other / "Blink.ino.bootloader.bin").string(), ""},
        {"0x0 Blink.ino.bootloader.bin 0x8000",
         "Upload blocked: ESP32 flash_args is missing required artifact role esp32-partition-table"},
        {"0x10000 notes.txt",
         "Upload blocked: ESP32 flash_args address 0x10000 is not followed by a .bin artifact"},
    };
    // Created after the table was built, and needed before the loop: resolving this path fails
    // while the file does not exist.
    write_file(other / "Blink.ino.bootloader.bin", "b");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flash_args);
        // Replaces the whole file for each row, so no arguments carry over from the row before.
        write_file(m_build / "flash_args", row.flash_args);
        // An empty `expected` marks the one row whose message contains the resolved path of the
        // file created above, so it is put together here.
        const std::string expected =
            row.expected.empty()
                ? "Upload blocked: esp32-bootloader is outside the current build directory: " +
                      fs::canonical(other / "Blink.ino.bootloader.bin").string()
                : row.expected;
        EXPECT_EQ(error_of(collect_upload_artifacts(m_build, target("esp32:esp32:esp32s3:PSRAM=opi"))),
                  expected);
    }
}

TEST(FlashArgsTokens, QuotesGroupAndEmptyRunsVanish) {
    // The empty quotes touch "b c" and join its token without adding anything. Inside single
    // quotes a double quote is an ordinary character, which gives d"e. A quote left open groups
    // everything up to the end of the text, including the space.
    EXPECT_EQ(split_flash_args_tokens("a  \"b c\"'' 'd\"e' \"unterminated x"),
              (std::vector<std::string>{"a", "b c", "d\"e", "unterminated x"}));
    // U+3000 is the ideographic space, so Unicode white space separates tokens as well as ASCII
    // white space.
    EXPECT_EQ(split_flash_args_tokens("x\u3000y"), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace zarn::app::observation
