/*
 * Covers the parser that reads resource figures from a compile log, and the version store's path
 * joining, folder naming, pruning and size limit. The parser and path tests are tables in which an
 * empty expectation column has a special meaning, and SCOPED_TRACE names the row that failed. The
 * store tests work on real temporary folders, except where a path is merely computed. Error texts
 * are compared in full, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/projects/last_working_version/compile_log_resources.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::last_working_version {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_flash =
    "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\n";
constexpr std::string_view k_ram =
    "Global variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables. Maximum is "
    "2048 "
    "bytes.\n";
constexpr std::string_view k_warnings = "[DIAG] Compile evidence: warning_count=0\n";

// Each part brings its own line end, so a case can leave out a measurement or join lines by what
// it passes. The leading line shows that the figures need not start the log.
std::string log_of(std::string_view flash, std::string_view ram, std::string_view warnings) {
    return fmt::format("Compiling sketch...\n{}{}{}", flash, ram, warnings);
}

TEST(CompileLogResources, ReadsTheFirstMeasurementsOfTheLog) {
    // The second "Sketch uses" line follows a complete set. The expected 924 instead of 1000 shows
    // that a later measurement does not replace the first.
    const auto resources = parse_compile_log_resources(
        log_of(k_flash, k_ram, k_warnings) +
        "Sketch uses 1000 bytes (3%) of program storage space. Maximum is 32256 bytes.\n");
    ASSERT_TRUE(resources) << resources.error().message;
    EXPECT_EQ(resources->flash_used_bytes, 924u);
    EXPECT_EQ(resources->flash_max_bytes, 32256u);
    EXPECT_EQ(resources->ram_used_bytes, 9u);
    EXPECT_EQ(resources->ram_max_bytes, 2048u);
    EXPECT_EQ(resources->warning_count, 0u);
    // The text log alone fills in no linker map.
    EXPECT_FALSE(resources->linker_map);
}

TEST(CompileLogResources, RefusesMissingOrImplausibleMeasurements) {
    const std::string rejected = "Last-working baseline rejected: ";
    const std::string no_flash = rejected + "compile log has no complete Flash used/maximum measurement.";
    const std::string no_ram = rejected + "compile log has no complete RAM used/maximum measurement.";
    const std::string no_warnings = rejected + "compile log has no structured warning_count measurement.";
    // Letter case is ignored, but the Flash line must start at the line's beginning and hold both
    // figures. Use equal to the maximum passes (32256 of 32256), one byte more fails, and so does
    // a maximum of 0. The warning count may be followed by blanks and a line end, but not by
    // words. 4294967295 is the largest u32; one more gets the u32 error, while twenty nines, too
    // large even for 64 bits, count as no measurement. With both figures missing, Flash is
    // reported first.
    const struct {
        std::string log;
        std::string error;  // empty: accepted
    } cases[] = {
        {log_of("SKETCH USES 924 BYTES. MAXIMUM IS 32256 BYTES.\n", k_ram, k_warnings), ""},
        {log_of(" Sketch uses 924 bytes. Maximum is 32256 bytes.\n", k_ram, k_warnings), no_flash},
        {log_of("Sketch uses 924 bytes.\nMaximum is 32256 bytes.\n", k_ram, k_warnings), no_flash},
        {log_of("", "", k_warnings), no_flash},
        {log_of(k_flash, "", k_warnings), no_ram},
        {log_of(k_flash, k_ram, ""), no_warnings},
        {log_of(k_flash, k_ram, "[DIAG] Compile evidence: warning_count=3 more\n"), no_warnings},
        {log_of(k_flash, k_ram, "[DIAG] Compile evidence: warning_count=99999999999999999999\n"),
         no_warnings},
        {log_of(k_flash, k_ram, "[DIAG] Compile evidence: warning_count=3  \r\n"), ""},
        {log_of(k_flash, k_ram, "[DIAG] Compile evidence: warning_count=4294967295"), ""},
        {log_of(k_flash, k_ram, "[DIAG] Compile evidence: warning_count=4294967296\n"),
         rejected + "structured warning_count exceeds u32."},
        {log_of("Sketch uses 32256 bytes. Maximum is 32256 bytes.\n", k_ram, k_warnings), ""},
        {log_of("Sketch uses 32257 bytes. Maximum is 32256 bytes.\n", k_ram, k_warnings),
         rejected + "Flash resource measurement is out of bounds."},
        {log_of(k_flash, "Global variables use 0 bytes. Maximum is 0 bytes.\n", k_warnings),
         rejected + "RAM resource measurement is out of bounds."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.log);
        const auto resources = parse_compile_log_resources(row.log);
        if (row.error.empty()) {
            EXPECT_TRUE(resources) << resources.error().message;
        } else {
            ASSERT_FALSE(resources);
            EXPECT_EQ(resources.error().message, row.error);
        }
    }
}

TEST(VersionStore, RecordedPathsStayInsideTheVersionFolder) {
    const fs::path base = "/data/version";
    // Backslashes count as separators and a leading "./" is dropped, so records written with
    // either separator resolve alike. A ".." is refused even in "a/../b", which would stay inside
    // the folder. Drive and share prefixes are refused too, although "C:x" is an ordinary file
    // name on POSIX systems. An empty record gives the version folder itself.
    const struct {
        std::string_view recorded;
        std::string_view joined;  // empty: refused
    } cases[] = {
        {"zarn.lock", "/data/version/zarn.lock"},
        {"./zarn.lock", "/data/version/zarn.lock"},
        {"dependencies/000-Servo", "/data/version/dependencies/000-Servo"},
        {"firmware\\Blink\\build", "/data/version/firmware/Blink/build"},
        {"", "/data/version"},
        {"../x", ""},
        {"a/../b", ""},
        {"/x", ""},
        {"\\x", ""},
        {"C:x", ""},
        {"C:/x", ""},
        {"\\\\server\\share\\x", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.recorded);
        const auto joined = join_version_relative_path(base, row.recorded);
        if (row.joined.empty()) {
            ASSERT_FALSE(joined);
            // The message quotes the path as recorded, before separators are changed.
            EXPECT_EQ(joined.error().message, fmt::format("可用版本路径越界：{}", row.recorded));
        } else {
            ASSERT_TRUE(joined) << joined.error().message;
            EXPECT_EQ(*joined, fs::path(row.joined));
        }
    }
}

TEST(VersionStore, AProjectHasTheFolderNameOfItsRecoveryDraftsAndKeepsCase) {
    const testing::TempDir temp;
    const fs::path project = temp / "Blink.zarn";
    testing::write_file(project, "{}");
    // The blank in front and the tab behind are trimmed before the key is computed, so the padded
    // path finds the same folder as the clean one below.
    const fs::path folder = resolve_version_project_dir("/store", (" " + project.string() + "\t"));
    // The drafts variant matters: candidate_record in the reader recomputes the key with the same
    // variant and skips a version whose key differs from the folder's name.
    EXPECT_EQ(folder, fs::path("/store") / state_stores::compute_project_storage_key(
                                               project.string(), state_stores::StorageKeyVariant::drafts));
    // The two paths differ just in the case of one letter and must still get separate folders.
    EXPECT_NE(folder, resolve_version_project_dir("/store", (temp / "blink.zarn").string()));
}

TEST(VersionStore, PruningKeepsTheTwoNewestVersionsAndEveryStagingFolder) {
    const testing::TempDir temp;
    for (const char* name : {"100-a", "200-b", "300-c", "400-d", ".tmp-500-e"}) {
        fs::create_directories(temp / name);
    }
    // This name sorts after the four versions but belongs to a plain file. If it counted as a
    // version, it would take one of the two places and "300-c" would be pruned.
    testing::write_file(temp / "900-file", "");
    ASSERT_TRUE(prune_last_working_versions(temp.path()));
    // Two versions stay, and the staging folder and the file remain because they are neither
    // counted nor removed.
    for (const char* name : {"400-d", "300-c", ".tmp-500-e", "900-file"}) {
        EXPECT_TRUE(fs::exists(temp / name)) << name;
    }
    for (const char* name : {"100-a", "200-b"}) {
        EXPECT_FALSE(fs::exists(temp / name)) << name;
    }
}

TEST(VersionStore, MetadataOverTwentyFourMiBIsRefusedBeforeAnyFileIsWritten) {
    const testing::TempDir temp;
    state_documents::LastWorkingVersion version{};
    // The serialized size with no workspace text is the fixed part of the file. Each 'a' needs no
    // JSON escape and adds exactly one byte, so filling up the difference makes a file of exactly
    // the limit.
    const std::size_t empty_size = state_documents::serialize_last_working_version(version).size();
    version.project.workspace_json.assign(k_metadata_limit_bytes - empty_size, 'a');
    ASSERT_TRUE(write_last_working_version_metadata(temp / "baseline.json", version));
    EXPECT_EQ(fs::file_size(temp / "baseline.json"), k_metadata_limit_bytes);

    // One byte past the limit is enough to be refused.
    version.project.workspace_json.push_back('a');
    const auto refused = write_last_working_version_metadata(temp / "over.json", version);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "上一个可用版本元数据超过安全上限");
    // The size is tested on the serialized text, so not even a partial file appears.
    EXPECT_FALSE(fs::exists(temp / "over.json"));
}

}  // namespace
}  // namespace zarn::app::projects::last_working_version
