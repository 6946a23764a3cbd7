/*
 * Runs the restore against manifests made by the real writer in a build folder inside a temporary
 * cache. The fixture records two response files, and the tests then change files or manifest and
 * check three things: the counters, the notes and the write times on disk. Refusals of a whole
 * manifest are told apart from skipped entries by the counters, which stay at 0 in the first case.
 * Other tests aim at the build root check, at single entries and at the limits on notes.
 */
#include "engine/prebuild_restore/restore_mode/restore_mode.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/prebuild_restore/manifest_writer/manifest_writer.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::prebuild_restore {
namespace {

namespace fs = std::filesystem;
using documents::PrebuildRestoreEntry;
using documents::PrebuildRestoreManifest;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Reads the time with nanoseconds. A failed lookup is reported but gives a zero time, as the
// struct starts out cleared.
timespec modified(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mtim;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a platform hook does to a response file: writes it again, so only its time moves.
void rewrite(const fs::path& path, std::string_view content) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
    write_file(path, content);
}

// Each test starts with a valid manifest for a.rsp and b.rsp, which it may then spoil in one
// chosen way.
class RestoreMode : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_build);
        // Set here and not in an initializer because resolving needs the folder to exist.
        m_root = fs::canonical(m_build);
        write_file(m_build / "a.rsp", "-DA");
        write_file(m_build / "b.rsp", "-DB");
        write_file(
            m_build / "compile_commands.json",
            fmt::format(R"([{{"directory":"{}","arguments":["gcc","@a.rsp","@b.rsp"]}}])", m_root.string()));
        // Five hours back keeps the recorded time well apart from the time a later write gives the
        // file. It has to happen before the manifest is written, which records the time it finds.
        fs::last_write_time(m_build / "a.rsp",
                            fs::last_write_time(m_build / "a.rsp") - std::chrono::hours(5));
        // If the writer did not record exactly two entries, the tests would have nothing sound to
        // build on, so setup stops here.
        ASSERT_EQ(write_prebuild_restore_manifest(
                      manifest(), m_build, fqbn::BoardTarget::decode("arduino:avr:uno").value(), "sig"),
                  2u);
    }

    fs::path manifest() const { return m_build / ".zarn-prebuild-restore-v1.json"; }

    PrebuildRestoreManifest recorded() const {
        return *json::read_document<PrebuildRestoreManifest>(read_file(manifest()));
    }

    // Replaces the manifest directly, past the writer, so that values the writer would not produce
    // can be tried. The parameter hides the method of the same name, hence this->.
    void rewrite_manifest(const PrebuildRestoreManifest& manifest) const {
        write_file(this->manifest(), json::serialize(manifest));
    }

    // Length and digest fit a file holding "x", the content of outside.rsp in the entry test. For
    // such a file only the path checks stand between the entry and a changed time.
    PrebuildRestoreEntry entry(std::string relative_path) const {
        return {std::move(relative_path), 1, hash::sha256_hex("x"), 1, 0};
    }

    // First in order because the environment value and the folder paths below are built from it.
    TempDir m_temp;
    // The private temporary folder is "zarn" in the runtime folder: the build lies in this user's cache.
    testing::ScopedEnvironment m_runtime{"XDG_RUNTIME_DIR", m_temp.path().string()};
    fs::path m_builds = m_temp / "zarn" / "ZARN_Builds";
    fs::path m_build = m_builds / "arduino_avr_uno" / "build";
    // The canonical form of m_build, for texts that have to match what the writer records.
    fs::path m_root;
};

// Covers the three outcomes in two runs. In the first, a.rsp is restored and b.rsp skipped; in the
// second, a.rsp already has its recorded time and counts as unchanged.
TEST_F(RestoreMode, PutsBackTheTimeOfUnchangedContentAndLeavesChangedContent) {
    const timespec a_before = modified(m_build / "a.rsp");
    const timespec b_before = modified(m_build / "b.rsp");
    rewrite(m_build / "a.rsp", "-DA");
    // "-DX" is as long as "-DB", so the length check passes and the digest has to find the change.
    rewrite(m_build / "b.rsp", "-DX");
    const timespec b_changed = modified(m_build / "b.rsp");

    const PrebuildRestoreReport first = run_prebuild_restore(manifest());
    // The values after the notes are restored, unchanged and skipped, in the order the struct
    // declares them.
    EXPECT_EQ(first, (PrebuildRestoreReport{{"b.rsp: content hash changed"}, 1, 0, 1}));
    EXPECT_TRUE(same_time(modified(m_build / "a.rsp"), a_before));
    EXPECT_TRUE(same_time(modified(m_build / "b.rsp"), b_changed));
    EXPECT_FALSE(same_time(b_changed, b_before));
    EXPECT_EQ(read_file(m_build / "b.rsp"), "-DX");
    EXPECT_EQ(prebuild_guard_summary(first),
              "Zarn prebuild restore: restored=1, unchanged=0, skipped=1\n- b.rsp: content hash changed");

    // Ten bytes instead of three, so this time the length check answers before the digest is
    // computed.
    write_file(m_build / "b.rsp", "-DB-longer");
    const PrebuildRestoreReport again = run_prebuild_restore(manifest());
    EXPECT_EQ(again, (PrebuildRestoreReport{{"b.rsp: content length changed"}, 0, 1, 1}));
}

TEST_F(RestoreMode, AWholeManifestIsRefusedWithOneNoteAndNothingTouched) {
    // Gives the restore something to do: a manifest wrongly accepted would move this time back,
    // and the comparison in the loop would show it.
    rewrite(m_build / "a.rsp", "-DA");
    const timespec rewritten = modified(m_build / "a.rsp");
    const std::string valid = read_file(manifest());
    const PrebuildRestoreManifest original = recorded();
    // Applies one change to a fresh copy of the good manifest, so the cases do not build on each
    // other.
    const auto with = [&](auto change) {
        PrebuildRestoreManifest manifest = original;
        change(manifest);
        return json::serialize(manifest);
    };
    // Sets the expiry relative to the creation time, which the writer took moments ago, so the
    // length of the span is what decides.
    const auto lifetime = [](std::uint64_t span) {
        return [span](PrebuildRestoreManifest& m) { m.expires_unix_ms = m.created_unix_ms + span; };
    };
    // Each row breaks one rule and names the start of the expected note. The expired row has a
    // valid span of 1 ms and fails on the clock alone, while the lifetime row is still current and
    // fails by being 1 ms too long. The byte total row claims 16,777,216 bytes for one file, and
    // the 3 bytes of the other push it over. The overflow row uses two lengths of 2^63, whose sum
    // wraps to 0.
    const struct {
        const char* name;
        std::string text;
        std::string note;
    } cases[] = {
        {"truncated", valid.substr(0, valid.size() / 2), "manifest JSON rejected: "},
        {"unknown member", valid.substr(0, valid.size() - 1) + R"(,"comment":1})",
         "manifest JSON rejected: "},
        {"schema", with([](auto& m) { m.schema_version = 2; }),
         "manifest rejected: unsupported schema version"},
        {"fqbn", with([](auto& m) { m.fqbn = " "; }), "manifest rejected: invalid FQBN"},
        {"signature", with([](auto& m) { m.build_signature = "a\nb"; }),
         "manifest rejected: invalid build signature"},
        {"entries", with([&](auto& m) { m.entries.resize(129, m.entries.front()); }),
         "manifest rejected: entry limit exceeded"},
        {"lifetime", with(lifetime(21'600'001)),
         "manifest rejected: manifest expired or has an invalid lifetime"},
        {"expired", with([](auto& m) { m.created_unix_ms = 1, m.expires_unix_ms = 2; }),
         "manifest rejected: manifest expired or has an invalid lifetime"},
        {"relative root", with([](auto& m) { m.canonical_build_path = "build"; }),
         "manifest rejected: build root is not absolute"},
        {"linked root", with([&](auto& m) {
             // Runs while the table is being built, so the link exists before the loop starts. It
             // leads to the right folder, and the refusal is due to the path not being canonical.
             fs::create_directory_symlink(m_root, m_temp / "linked");
             m.canonical_build_path = (m_temp / "linked").string();
         }),
         "manifest rejected: manifest build root is no longer canonical"},
        {"missing root", with([&](auto& m) { m.canonical_build_path = (m_temp / "gone").string(); }),
         "manifest rejected: canonicalize manifest build root " + (m_temp / "gone").string()},
        {"byte total", with([](auto& m) { m.entries[0].length = 16'777'216; }),
         "manifest rejected: entry byte total exceeds limit"},
        {"overflow", with([](auto& m) { m.entries[0].length = m.entries[1].length = UINT64_MAX / 2 + 1; }),
         "manifest rejected: entry byte total overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(manifest(), c.text);
        const PrebuildRestoreReport report = run_prebuild_restore(manifest());
        // Zero counters show that no entry was reached.
        EXPECT_EQ(report.restored + report.unchanged + report.skipped, 0u);
        ASSERT_EQ(report.notes.size(), 1u);
        // Only the start is compared, as some notes go on with a parser or system message.
        EXPECT_TRUE(report.notes.front().starts_with(c.note)) << report.notes.front();
        EXPECT_TRUE(same_time(modified(m_build / "a.rsp"), rewritten));
    }
    EXPECT_TRUE(
        run_prebuild_restore(m_temp / "none.json").notes.front().starts_with("manifest unavailable: "));

    // The counterpart to the refusals: a span of exactly the limit is accepted and a.rsp gets its
    // time back, so the fixture itself was not the reason for them.
    write_file(manifest(), with(lifetime(21'600'000)));
    EXPECT_EQ(run_prebuild_restore(manifest()).restored, 1u);
}

// Only a folder inside this user's build cache is a build root: a manifest whose entries and digests are
// right for files elsewhere touches none of them.
TEST_F(RestoreMode, ABuildRootOutsideTheUsersBuildCacheIsRefused) {
    const PrebuildRestoreManifest original = recorded();
    const std::string a_content = read_file(m_build / "a.rsp");
    // The roots lie above, at and beside the build cache. The cache folder itself is included
    // because a build root must be strictly below it.
    const struct {
        const char* name;
        fs::path root;
    } cases[] = {
        {"file system root", "/"},
        {"the build cache itself", m_builds},
        {"beside the build cache", m_temp / "zarn" / "other"},
        {"a temporary folder", m_temp / "elsewhere"},
        {"the runtime folder", m_temp.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders need not exist yet, which weakly_canonical allows. A canonical root gets
        // past the check on its form, so the place of the folder is what decides.
        const fs::path root = fs::weakly_canonical(c.root);
        // A file with the recorded content and another time in each folder this user may write.
        const bool planted = root != fs::path("/");
        if (planted) {
            fs::create_directories(root);
            write_file(root / "a.rsp", a_content);
            // Two hours away from the recorded time, so an accepted manifest would visibly change
            // the file.
            fs::last_write_time(root / "a.rsp", fs::last_write_time(m_build / "a.rsp") + std::chrono::hours(2));
        }
        const timespec before = planted ? modified(root / "a.rsp") : timespec{};
        PrebuildRestoreManifest manifest = original;
        manifest.canonical_build_path = root.string();
        rewrite_manifest(manifest);
        const PrebuildRestoreReport report = run_prebuild_restore(this->manifest());
        EXPECT_EQ(report.restored + report.unchanged + report.skipped, 0u);
        ASSERT_EQ(report.notes.size(), 1u);
        EXPECT_EQ(report.notes.front(), fmt::format("manifest rejected: manifest build root {} is not a build "
                                                    "folder of this user",
                                                    root.string()));
        if (planted) {
            // Shows on disk what the counters claim: the planted file, whose content matches the
            // record, kept its time.
            EXPECT_TRUE(same_time(modified(root / "a.rsp"), before));
            fs::remove(root / "a.rsp");
        }
    }
}

// Every entry is wrong in its own way, and the notes must come out in entry order, each with the
// reason of the check that caught it.
TEST_F(RestoreMode, EntriesThatPointOutsideOrLookWrongAreSkippedOneByOne) {
    write_file(m_temp / "outside.rsp", "x");
    const timespec outside_before = modified(m_temp / "outside.rsp");
    fs::create_symlink(m_temp / "outside.rsp", m_build / "link.rsp");
    // A folder link leading out of the build: up/outside.rsp is a regular file with a
    // harmless-looking name, so it gets as far as the check on the canonical path.
    fs::create_directory_symlink(m_temp.path(), m_build / "up");
    fs::create_directory(m_build / "folder");
    PrebuildRestoreManifest manifest = recorded();
    PrebuildRestoreEntry upper = entry("a.rsp");
    // Keeps the length of 64 but ends in an uppercase digit, which the digest format check
    // refuses.
    upper.sha256 = hash::sha256_hex("x").substr(0, 63) + "A";
    PrebuildRestoreEntry nanos = entry("a.rsp");
    // One more than the largest allowed value, 999,999,999.
    nanos.modified_nanos = 1'000'000'000;
    // A genuine entry for a.rsp, so length and digest match and the run reaches the timestamp
    // range check.
    PrebuildRestoreEntry far = manifest.entries.front();
    far.modified_secs = UINT64_MAX;
    fs::last_write_time(m_build / "a.rsp", fs::last_write_time(m_build / "a.rsp") + std::chrono::hours(1));
    // The first two fail on metadata, the next five on the name as text, without a look at the
    // disk. The link, the folder and the absent file fail on the file kind, up/outside.rsp on its
    // real place, and the last on its timestamp.
    manifest.entries = {upper,
                        nanos,
                        entry("../outside.rsp"),
                        entry("/etc/passwd"),
                        entry("C:/x.rsp"),
                        entry("sub//x.rsp"),
                        entry(""),
                        entry("link.rsp"),
                        entry("folder"),
                        entry("missing.rsp"),
                        entry("up/outside.rsp"),
                        far};
    rewrite_manifest(manifest);
    const PrebuildRestoreReport report = run_prebuild_restore(this->manifest());
    EXPECT_EQ(report.notes, (std::vector<std::string>{
                                "a.rsp: invalid entry metadata",
                                "a.rsp: invalid entry metadata",
                                "../outside.rsp: unsafe relative path",
                                "/etc/passwd: unsafe relative path",
                                "C:/x.rsp: unsafe relative path",
                                "sub//x.rsp: unsafe relative path",
                                ": unsafe relative path",
                                "link.rsp: target is missing or not a regular file",
                                "folder: target is missing or not a regular file",
                                "missing.rsp: target is missing or not a regular file",
                                "up/outside.rsp: target escapes build root",
                                "a.rsp: entry timestamp overflow",
                            }));
    EXPECT_EQ(report.skipped, 12u);
    // outside.rsp matches the recorded length and digest, so an unchanged time shows that neither
    // link led the restore to it.
    EXPECT_TRUE(same_time(modified(m_temp / "outside.rsp"), outside_before));

    // More failures than notes allowed: all 20 are counted, 16 are described.
    manifest.entries.assign(20, entry("missing.rsp"));
    rewrite_manifest(manifest);
    const PrebuildRestoreReport many = run_prebuild_restore(this->manifest());
    EXPECT_EQ(many.skipped, 20u);
    EXPECT_EQ(many.notes.size(), 16u);
}

TEST(RestoreNotes, NotesAreCutAtACharacterBoundaryAndCapped) {
    PrebuildRestoreReport report;
    // 254 bytes plus a character of three make 257, one over the limit. Cutting at 256 would split
    // the character, so it is dropped whole and 254 bytes remain.
    push_restore_note(report, std::string(254, 'a') + "\xE4\xB8\xAD");
    EXPECT_EQ(report.notes.front(), std::string(254, 'a'));
    // One note is already held, so 15 of these 20 are taken and 5 dropped.
    for (int i = 0; i < 20; ++i) {
        push_restore_note(report, "n");
    }
    EXPECT_EQ(report.notes.size(), 16u);
    // Sets the fields directly, with three different counts so that swapped numbers in the summary
    // would show.
    report.notes = {"a", "b"};
    report.restored = 3;
    report.unchanged = 1;
    report.skipped = 2;
    EXPECT_EQ(prebuild_guard_summary(report),
              "Zarn prebuild restore: restored=3, unchanged=1, skipped=2\n- a\n- b");
}

}  // namespace
}  // namespace zarn::engine::prebuild_restore
