/*
 * Writes qualification folders into temporary toolchain roots and checks which of them the
 * certificate search accepts. Most tests use a fixture whose writer returns the evidence hash, the
 * value a successful search must give back; a test then alters one aspect of the folder, its root
 * or the query. The index tests add a fake disk to control when a root counts as settled and when
 * a listing fails. The last tests check the timing arithmetic, the run digest and the mirror key
 * directly. The portable root is shared by the whole process, so a folder left in it could answer
 * in a later test.
 */
#include "app/forge/qualification_store/native_relink_certificate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/native_relink_hints.hpp"
#include "app/forge/qualification_store/native_relink_qualification_fixture.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/forge/qualification_store/portable_toolchain_migration.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_access.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;
using namespace zarn::app::forge::testing;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
constexpr std::string_view k_core = "1.8.6";
constexpr std::string_view k_cli = "1.4.1";

// The version is spelled out here, so a change of k_core does not reach this key.
std::string toolchain_key() {
    return "arduino|avr|1.8.6|" + std::string(64, 'c');
}

// The portable roots are registered once per process; every test that uses them empties them again.
const fs::path& registered_portable_root() {
    // Static, so the directory lasts until the process ends and the returned reference stays
    // valid. It is declared before the root that lies inside it.
    static const TempDir resources;
    register_portable_qualification_roots(resources.path());
    static const fs::path root = registered_portable_qualification_roots().value().front();
    return root;
}

// Gives each test a new toolchain root of its own, so folders written below it cannot reach
// another test.
class NativeRelinkChain : public ::testing::Test {
protected:
    NativeRelinkChain() : m_root(m_scratch / "toolchain") {
        // The evaluation takes the CLI identity from this path and gives up without one, so the
        // file must exist for any folder to be accepted.
        write_tree_file(m_root / "bin" / "arduino-cli", "#!/bin/sh\necho managed cli\n");
    }

    const fs::path& root() const { return m_root; }
    fs::path scratch() const { return m_scratch.path(); }
    // Returned by value, so a test can change one member and leave the rest matching the written
    // folder.
    NativeRelinkCertificateQuery query() const {
        return {m_root, *engine::fqbn::read_forge_board_text(k_fqbn), std::string(k_core), std::string(k_cli),
                toolchain_key()};
    }

    // Writes a folder that qualifies for query() unless the edits or the host say otherwise. The
    // host identity is a parameter so that a test can record a run of a different machine.
    std::string write_folder(const fs::path& qualifications, const std::string& host_identity,
                             const FolderEdits& edits = {}) const {
        return write_native_relink_qualification(qualifications,
                                                 RunShape{m_root, std::string(k_fqbn), std::string(k_core),
                                                          std::string(k_cli), toolchain_key(), host_identity},
                                                 edits);
    }

    fs::path local_qualifications() const { return m_root / "state" / "qualifications"; }
    // Depends on the toolchain root, so it has to be computed per test and cannot be a constant.
    std::string this_host() const { return compute_forge_host_identity(m_root); }

private:
    // Must stay declared before m_root, whose initialiser uses it: members are built in the order
    // of declaration.
    TempDir m_scratch;
    fs::path m_root;
};

TEST_F(NativeRelinkChain, AQualifiedFolderOfThisHostGivesItsEvidenceHash) {
    const std::string evidence = write_folder(local_qualifications(), this_host());
    EXPECT_EQ(resolve_portable_native_relink_certificate(query(), std::nullopt, std::nullopt), evidence);
    // The evaluation trims the version before comparing, so the padded query ends at the same
    // folder.
    NativeRelinkCertificateQuery padded = query();
    padded.core_version = " 1.8.6 ";
    EXPECT_EQ(find_portable_qualification(padded), evidence);
}

// Each case spoils one aspect of a folder that would otherwise qualify, and the search must return
// nothing, just as it does for an absent folder.
TEST_F(NativeRelinkChain, EveryDoubtfulFolderIsSilentlyNotUsed) {
    // Overwrites the last character of "trial-1", at offset 6, turning it into "trial-9". The
    // length stays the same, so only the content can give the change away.
    const auto one_more_byte = [](const fs::path& folder) {
        std::string text = zarn::testing::read_file(folder / "evidence.json");
        text[text.find("trial-1") + 6] = '9';
        write_file(folder / "evidence.json", text);
    };
    // Four trials lie below the floor of five. The other cases cover the form of the certificate,
    // the folder name, the document size, the measurements and the report.
    const struct {
        const char* name;
        FolderEdits edits;
    } cases[] = {
        {"one changed byte in evidence.json", {.after = one_more_byte}},
        {"four trials", {.shape = [](RunShape& s) { s.trials = 4; }}},
        {"twenty-six trials", {.shape = [](RunShape& s) { s.trials = 26; }}},
        {"certificate with an extra member",
         {.certificate = [](std::string text) { return text.insert(1, R"("extra":1,)"); }}},
        {"certificate schemaVersion 4.0",
         {.certificate =
              [](std::string text) {
                  // The searched text is 17 characters long, so the insertion lands right behind
                  // the 4 and gives 4.0: equal as a number, but written differently.
                  const std::size_t at = text.find("\"schemaVersion\":4") + 17;
                  return text.insert(at, ".0");
              }}},
        {"upper-case binding folder name",
         {.folder_name =
              [](std::string name) {
                  // The evaluation compares the folder name with the binding digest character by
                  // character, so a change of case alone makes them differ.
                  for (char& c : name) {
                      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                  }
                  return name;
              }}},
        {"oversized evidence",
         {.evidence =
              [](json::Value& e) { e.as_object().set("padding", std::string(k_document_read_limit, ' ')); }}},
        // The report claims the qualification; the measured run does not bear it out.
        {"a claimed but slower run", {.shape = [](RunShape& s) { s.zarn_ms = 1800; }}},
        {"only one capture order",
         {.evidence =
              [](json::Value& e) {
                  // Every entry gets the same order, so the run no longer shows both lanes taking
                  // turns at going first.
                  for (json::Value& entry : e.as_object().find("captureOrder")->as_array()) {
                      entry = json::Value("zarn-native");
                  }
              }}},
        {"report with four stages",
         {.report =
              [](json::Value& r) {
                  // The three expected stages stay intact and the added one is qualified too, so
                  // the refusal rests on the number of stages.
                  r.as_object().find("stages")->as_array().push_back(
                      object({{"id", "simple"}, {"qualified", true}}));
              }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder left from the case before could otherwise decide the result of this one.
        fs::remove_all(local_qualifications());
        write_folder(local_qualifications(), this_host(), c.edits);
        EXPECT_FALSE(resolve_portable_native_relink_certificate(query(), std::nullopt, std::nullopt));
    }
}

TEST_F(NativeRelinkChain, ALinkedQualificationsFolderIsNotUsed) {
    // The folder itself is valid for this host, so only the link in the path can be the reason for
    // the refusal.
    write_folder(scratch() / "elsewhere", this_host());
    // Creates just the parent, because the link itself has to take the name of the qualifications
    // folder.
    fs::create_directories(local_qualifications().parent_path());
    fs::create_directory_symlink(scratch() / "elsewhere", local_qualifications());
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST_F(NativeRelinkChain, EvidenceOfAnotherToolchainRootIsNotUsedHere) {
    // Measured with a copy of this toolchain at another root: the host identity names that root.
    const fs::path other = scratch() / "other-toolchain";
    fs::create_directories(other / "bin");
    // Copying the CLI keeps its bytes equal, which leaves the toolchain root as the difference
    // between the two installations.
    fs::copy_file(root() / "bin" / "arduino-cli", other / "bin" / "arduino-cli");
    write_folder(local_qualifications(), compute_forge_host_identity(other));
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST_F(NativeRelinkChain, APortableRootHoldsQualificationsOfAnotherHost) {
    // The recorded host is 64 sevens, not the identity computed here. The search still succeeds
    // because the host is not compared in a portable root.
    const std::string evidence = write_folder(registered_portable_root(), std::string(64, '7'));
    EXPECT_EQ(find_portable_qualification(query()), evidence);
    // The same folder below the toolchain root is not this host's.
    fs::remove_all(registered_portable_root());
    write_folder(local_qualifications(), std::string(64, '7'));
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST_F(NativeRelinkChain, PortableEvidenceOfAnEarlierToolchainKeyIsFoundThroughTheMigrationIndex) {
    // The expected keys are taken from the loaded index, so the test follows its entries instead
    // of repeating them.
    const auto& index = load_portable_toolchain_migration_index();
    ASSERT_TRUE(index);
    const auto nano = std::ranges::find(index->entries, "arduino:avr:nano:cpu=atmega328",
                                        &records::PortableToolchainMigrationEntry::fqbn);
    // Stops the test before the iterator is dereferenced, should the index hold no such board.
    ASSERT_NE(nano, index->entries.end());
    // The run is recorded under the key the index calls evidence key, while the query below
    // carries the portable key of the same entry.
    const RunShape recorded{root(),
                            nano->fqbn,
                            nano->core_version,
                            std::string(k_cli),
                            nano->evidence_toolchain_key,
                            std::string(64, '7')};
    // The core version stays at k_core, so the entry must be for that version; the evaluation
    // would refuse the folder otherwise.
    NativeRelinkCertificateQuery computed = query();
    // The short form is used on purpose: it must be spelled out before the index lookup, because
    // the entry names the processor.
    computed.fqbn = *engine::fqbn::read_forge_board_text("arduino:avr:nano");
    computed.toolchain_key = nano->portable_toolchain_key;

    const std::string evidence = write_native_relink_qualification(registered_portable_root(), recorded);
    EXPECT_EQ(find_portable_qualification(computed), evidence);
    NativeRelinkCertificateQuery unlisted = computed;
    unlisted.toolchain_key = toolchain_key();
    EXPECT_FALSE(find_portable_qualification(unlisted)) << "a key the index does not name migrates nowhere";
    // The portable folder would still answer the query below and hide the result for the local
    // root.
    fs::remove_all(registered_portable_root());

    // This host's own qualifications count only under the key computed now.
    RunShape local = recorded;
    // With this host's identity in place, the earlier key is what remains to keep the local folder
    // from being used.
    local.host_identity = this_host();
    write_native_relink_qualification(local_qualifications(), local);
    EXPECT_FALSE(find_portable_qualification(computed));
}

TEST_F(NativeRelinkChain, TheStartUpIndexAnswersForRootsWhoseListingDidNotChange) {
    // Lets the test decide when earlier changes count as settled, without waiting for a real
    // clock.
    platform::fs::testing::FakeDisk disk;
    EXPECT_EQ(preindex_native_relink_hints(root()), 0u) << "no root exists yet";
    fs::path folder;
    // The certificate is moved away right after writing, so the index is made while the folder is
    // incomplete. The path is kept to put the file back later.
    const std::string evidence =
        write_folder(local_qualifications(), this_host(), {.after = [&folder](const fs::path& written) {
                         folder = written;
                         fs::rename(written / "certificate.json", written / "certificate.away");
                     }});
    disk.settle();
    EXPECT_EQ(preindex_native_relink_hints(root()), 1u);
    // Completed after the index was made, inside a root that gained no entry: not seen.
    fs::rename(folder / "certificate.away", folder / "certificate.json");
    // The rename changed the binding folder, not the root above it, so the root's listing still
    // counts as current and the index keeps answering.
    EXPECT_FALSE(find_portable_qualification(query()));
    // The root changed: it is listed again, and the folder verified.
    fs::create_directory(local_qualifications() / "newer");
    EXPECT_EQ(find_portable_qualification(query()), evidence);
    // The root has just changed, so it must settle again before a new index can be kept.
    disk.settle();
    EXPECT_EQ(preindex_native_relink_hints(root()), 1u);
    EXPECT_EQ(find_portable_qualification(query()), evidence) << "found through the index";
}

// A root changed within the file system's time granularity before its listing may change again with its
// write time as it was (put back here, as a coarse clock leaves it): its index is not taken as current
// until a later index finds the root settled.
TEST_F(NativeRelinkChain, TheStartUpIndexKeepsOnlyARootSettledBeforeItsListing) {
    platform::fs::testing::FakeDisk disk;
    fs::create_directories(local_qualifications());
    const fs::path canonical = fs::canonical(local_qualifications());
    EXPECT_EQ(preindex_native_relink_hints(root()), 0u) << "the root was made just now";
    EXPECT_FALSE(native_relink_hints_are_current(local_qualifications(), canonical));
    // Saves the root's write time before the folder is added, so that it can be restored
    // afterwards.
    struct stat before {};
    ASSERT_EQ(platform::fs::disk::look_following(local_qualifications().c_str(), before), 0);
    const std::string evidence = write_folder(local_qualifications(), this_host());
    // After this the write time looks as if nothing had been added. An index trusted on that time
    // alone would miss the new folder, so the search below has to list the root.
    ASSERT_TRUE(platform::fs::put_back_write_time(local_qualifications(), before.st_mtim));
    EXPECT_EQ(find_portable_qualification(query()), evidence);

    disk.settle();
    EXPECT_EQ(preindex_native_relink_hints(root()), 1u);
    EXPECT_TRUE(native_relink_hints_are_current(local_qualifications(), canonical));
    EXPECT_EQ(find_portable_qualification(query()), evidence) << "found through the index";
}

TEST_F(NativeRelinkChain, ACrowdedRootIsIndexedAsIncomplete) {
    platform::fs::testing::FakeDisk disk;
    for (int index = 0; index < 1025; ++index) {
        fs::create_directories(local_qualifications() / std::to_string(index));
    }
    // Rules out a recent change as the reason, leaving the number of entries.
    disk.settle();
    // The second round checks that an incomplete result remembered from the first is not taken for
    // a usable index.
    for (const char* index : {"first", "second, in the same process"}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(preindex_native_relink_hints(root()), 0u);
        EXPECT_FALSE(
            native_relink_hints_are_current(local_qualifications(), fs::canonical(local_qualifications())));
    }
}

// A root whose listing breaks off is not indexed: the folders the listing did not reach would be taken
// as absent for as long as the root stays unchanged.
TEST_F(NativeRelinkChain, ARootWhoseListingBreaksOffIsNotIndexed) {
    fs::create_directories(local_qualifications() / "folder");
    const fs::path canonical = fs::canonical(local_qualifications());
    platform::fs::testing::FakeDisk disk;
    // With the root settled, the failing listing is the only thing left that can keep it from
    // being indexed.
    disk.settle();
    disk.fail_listing(canonical, EIO);
    EXPECT_EQ(preindex_native_relink_hints(root()), 0u);
    EXPECT_FALSE(native_relink_hints_are_current(local_qualifications(), canonical));
    // The failure applied to one listing only, so the same call now succeeds, and the earlier
    // attempt has left nothing behind that blocks it.
    EXPECT_EQ(preindex_native_relink_hints(root()), 1u);
    EXPECT_TRUE(native_relink_hints_are_current(local_qualifications(), canonical));
}

// The inputs are unsorted: 3, 1, 2 has the middle value 2, and 4, 1, 3, 2 gives the mean of 2 and
// 3, which is 2.5.
TEST(NativeAbRun, MedianRulesHoldAtTheirLimits) {
    const std::vector<double> odd{3, 1, 2};
    const std::vector<double> even{4, 1, 3, 2};
    EXPECT_EQ(compute_median(odd), 2);
    EXPECT_EQ(compute_median(even), 2.5);
    std::vector<double> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) {
        // Each value equals its rank. The nearest rank for 95 percent of 20 is 19, so the expected
        // result is 19.
        twenty[i] = static_cast<double>(i + 1);
    }
    EXPECT_EQ(compute_p95_nearest_rank(twenty), 19);
    // A zero among the timings yields no median at all, rather than 0.5.
    EXPECT_FALSE(compute_median(std::vector<double>{1, 0}));
    EXPECT_FALSE(compute_p95_nearest_rank(std::vector<double>{}));
}

TEST(NativeAbRun, StageRunDigestBindsTheRunnerNanosecondsNotTheRoundedWallTime) {
    const ProbeStage& stage = probe_stages()[1];
    json::Value run = stage_run(RunShape{.fqbn = "arduino:avr:uno"}, stage, false, 1234.5);
    run.as_object().set("integritySchemaVersion", 2);
    // 1234500000 ns are exactly the 1234.5 ms given as wall time. The extra note must have no
    // effect on the digest.
    run.as_object().set("rawTiming", object({{"runnerWallNs", "1234500000"}, {"note", "dropped"}}));
    json::Object without_digest;
    for (const json::Member& member : run.as_object()) {
        // Leaves out the digest itself, the rounded time and the raw timing. The last is added
        // again below, reduced to the runner's nanoseconds, so the note is not covered.
        if (member.key != "evidenceSha256" && member.key != "wallMs" && member.key != "rawTiming") {
            without_digest.set(member.key, member.value);
        }
    }
    without_digest.set("rawTiming", object({{"runnerWallNs", "1234500000"}}));
    run.as_object().set("evidenceSha256", digest_of(json::Value(std::move(without_digest))));
    EXPECT_EQ(check_lane_stage_run(run, stage.source_sha256), 1234.5);
    // The rounded time is outside the digest, so the digest still matches. The run is refused
    // because 1234.52 does not agree with the nanoseconds.
    run.as_object().set("wallMs", 1234.52);
    EXPECT_FALSE(check_lane_stage_run(run, stage.source_sha256));
    EXPECT_FALSE(check_lane_stage_run(run, probe_stages()[2].source_sha256));
}

TEST(NativeRelinkCertificateContext, MirrorKeyOnlyForTheCnCoreWithADigestKey) {
    // Upper-case digits show that the check accepts either case.
    const std::string key = "esp32|esp32|3.3.6|" + std::string(64, 'A');
    const auto esp32s3 = engine::fqbn::BoardTarget::decode("esp32:esp32:esp32s3").value();
    EXPECT_FALSE(esp32_mirror_toolchain_key(engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                                            "3.3.6-cn", true, key));
    EXPECT_EQ(esp32_mirror_toolchain_key(esp32s3, "3.3.6-cn", true, key), key);
    // This key has 65 digits behind the prefix, and the next one lacks the first letter of the
    // prefix.
    EXPECT_FALSE(esp32_mirror_toolchain_key(esp32s3, "3.3.6-cn", true, key + "a"));
    EXPECT_FALSE(esp32_mirror_toolchain_key(esp32s3, "3.3.6-cn", true, key.substr(1)));
    EXPECT_FALSE(esp32_mirror_toolchain_key(esp32s3, "3.3.6-cn", false, key));
    EXPECT_FALSE(esp32_mirror_toolchain_key(esp32s3, "3.3.6", true, key));
    std::string bad = key;
    // The length stays right here, so the refusal comes from the one character that is not a
    // hexadecimal digit.
    bad.back() = 'g';
    EXPECT_FALSE(esp32_mirror_toolchain_key(esp32s3, "3.3.6-cn", true, bad));
    // The blanks around the name show that the alias is matched on the trimmed text.
    EXPECT_EQ(
        normalize_forge_fqbn_alias(*engine::fqbn::read_forge_board_text(" arduino:avr:nano ")).canonical,
        "arduino:avr:nano:cpu=atmega328");
}

}  // namespace
}  // namespace zarn::app::forge
