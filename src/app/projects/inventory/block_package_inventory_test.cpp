/*
 * Runs check_enabled_block_package_inventory against real package folders that
 * make_certified_block_package builds in a temporary directory. The fixture keeps one valid
 * package, pkg.lamp, and its hash, and lamp_entry turns them into the inventory entry that the
 * tests use as it is or spoil in one place. The first test follows one project document through
 * successive accepted inventories. The second runs two tables of refusals: first faulty entries
 * and packages, then faulty documents with a good package. Each check goes through outcome, which
 * reduces the result to "ok" or the error message.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "app/projects/inventory/project_inventory.hpp"
#include "app/quality/report/certified_package_fixture.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace stdfs = std::filesystem;
using dispatch::BlockPackageInventoryInput;
using Inventory = std::vector<BlockPackageInventoryInput>;
using testing::write_file;

// Gives the first test an upper-case digest to store in the document, so that it can see the
// lower-case form written back.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// GoogleTest builds a new fixture for each test, so both tests begin with their own directory and
// a newly certified version 1.2.0.
class BlockPackageInventory : public ::testing::Test {
protected:
    // Has to stay above lamp: members are initialised in the order of declaration, and the path of
    // lamp is made from temp.
    testing::TempDir temp;
    stdfs::path lamp = temp / "pkg.lamp";
    // Holds the digest from the latest certification that was assigned to it. lamp_entry copies
    // it, so entries made earlier keep the older value.
    std::string lamp_hash;

    void SetUp() override {
        lamp_hash = quality::testing::make_certified_block_package(lamp, "pkg.lamp", "1.2.0");
    }

    // The blanks around the id and version are deliberate: the entry must still be accepted, and
    // the refusals must name pkg.lamp without them.
    BlockPackageInventoryInput lamp_entry() const {
        return {" pkg.lamp ", "1.2.0 ", lamp_hash, lamp.string()};
    }

    // The parse result is unwrapped without a test, so the text must be a valid JSON object.
    static json::Object document(std::string_view text = "{}") {
        return json::parse(text).value().as_object();
    }

    // The document is passed by reference because an accepted inventory is written into it, and
    // the tests then inspect that same object.
    static std::string outcome(json::Object& document, const std::optional<Inventory>& inventory) {
        const Result<void> result = check_enabled_block_package_inventory(document, inventory);
        return result ? "ok" : result.error().message;
    }
};

TEST_F(BlockPackageInventory, ACertifiedPackageIsRecordedAndItsFirstSightingKept) {
    // The stored entry has the version and digest of the installed package, but with a "sha256:"
    // prefix and upper-case digits. It must still count as the same package, which is why its old
    // recorded_at survives.
    json::Object project = document(
        R"({"zarn_block_packages":{"note":"kept","packages":{"pkg.lamp":{"version":"1.2.0","content_sha256":"sha256:)" +
        upper(lamp_hash) +
        R"(","recorded_at":"2020-01-01T00:00:00.000Z","provenance":"earlier","extra":1},"pkg.old":{}}}})");
    // The same entry given twice is accepted and ends up as one record, not as a conflict.
    ASSERT_EQ(outcome(project, Inventory{lamp_entry(), lamp_entry()}), "ok");
    const json::Object& record = project.find("zarn_block_packages")->as_object();
    EXPECT_EQ(record.find("note")->as_string(), "kept");
    // The seeded record had no schema_version, so a missing one is accepted and filled in with 1.
    EXPECT_EQ(record.find("schema_version")->as_u64(), 1u);
    EXPECT_EQ(record.find("inventory_semantics")->as_string(), "enabled-declarative-runtime-packages");
    const json::Object& packages = record.find("packages")->as_object();
    // pkg.old was in the document but not in the inventory, so it is gone, and the repeated
    // pkg.lamp counts once.
    ASSERT_EQ(packages.size(), 1u);
    const json::Object& entry = packages.find("pkg.lamp")->as_object();
    EXPECT_EQ(entry.find("content_sha256")->as_string(), lamp_hash);
    EXPECT_EQ(entry.find("recorded_at")->as_string(), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(entry.find("provenance")->as_string(), "earlier");
    // Fields the checker does not know, such as extra here and note above, have to survive the
    // update.
    EXPECT_EQ(entry.find("extra")->as_u64(), 1u);
    EXPECT_EQ(entry.find("last_inventory_observed_at")->as_string(),
              record.find("inventory_recorded_at")->as_string());

    // A new version starts a fresh entry; an empty inventory drops every entry.
    BlockPackageInventoryInput newer = lamp_entry();
    newer.version = "1.3.0";
    // Certifies the same folder again as 1.3.0, so the installed package and the entry agree on
    // both version and hash.
    newer.content_sha256 = quality::testing::make_certified_block_package(lamp, "pkg.lamp", "1.3.0");
    ASSERT_EQ(outcome(project, Inventory{newer}), "ok");
    // Looked up again from project, because the second call may have replaced the objects that
    // record and entry refer to.
    const json::Object& fresh = project.find("zarn_block_packages")
                                    ->as_object()
                                    .find("packages")
                                    ->as_object()
                                    .find("pkg.lamp")
                                    ->as_object();
    // The old entry said "earlier" and 2020. With the version changed neither is carried over, so
    // the first sighting equals the latest one.
    EXPECT_EQ(fresh.find("provenance")->as_string(), "enabled-runtime-inventory");
    EXPECT_EQ(fresh.find("recorded_at")->as_string(), fresh.find("last_inventory_observed_at")->as_string());
    ASSERT_EQ(outcome(project, Inventory{}), "ok");
    EXPECT_TRUE(project.find("zarn_block_packages")->as_object().find("packages")->as_object().empty());

    // No inventory differs from an empty one: nothing is examined, so even a record that is the
    // number 5 passes.
    json::Object untouched = document(R"({"zarn_block_packages":5})");
    EXPECT_EQ(outcome(untouched, std::nullopt), "ok");
}

// Each declared entry, the installed package and the document in turn, against the first refusal.
TEST_F(BlockPackageInventory, RefusalsNameThePackageAndLeaveTheDocumentAlone) {
    // Changes a copy of the valid entry, so that each row built with it has a single fault to be
    // refused for.
    const auto with = [&](auto change) {
        BlockPackageInventoryInput entry = lamp_entry();
        change(entry);
        return entry;
    };
    const stdfs::path other = temp / "other";
    quality::testing::make_certified_block_package(other, "pkg.other", "1.0.0");
    const stdfs::path newer = temp / "newer";
    // A correctly certified second version of pkg.lamp, so the conflict row is refused for holding
    // two versions and not for a bad hash.
    const std::string newer_hash = quality::testing::make_certified_block_package(newer, "pkg.lamp", "1.2.1");
    // One row per refusal. The inventories are built together with the table, while prepare runs
    // later in the loop, once the package has been rebuilt. The first row has 257 equal entries,
    // one over the limit of 256, so repeats count towards it.
    const struct {
        std::string name;
        Inventory inventory;
        std::function<void()> prepare;
        std::string refusal;
    } rows[] = {
        {"too many", Inventory(257, lamp_entry()), [] {},
         "Enabled block package inventory exceeds 256 entries"},
        {"unsafe id",
         {with([](auto& e) { e.package_id = "../x"; })},
         [] {},
         "Enabled block package id '../x' is unsafe"},
        {"semver",
         {with([](auto& e) { e.version = "v1.2.0"; })},
         [] {},
         "Enabled block package pkg.lamp has invalid SemVer 'v1.2.0'"},
        {"hash digits",
         {with([](auto& e) { e.content_sha256.pop_back(); })},
         [] {},
         "Enabled block package content hash must be SHA-256"},
        {"hash prefix",
         {with([&](auto& e) { e.content_sha256 = "SHA256:" + lamp_hash; })},
         [] {},
         "Enabled block package content hash must be SHA-256"},
        {"missing folder",
         {with([&](auto& e) { e.package_path = (temp / "none").string(); })},
         [] {},
         "Enabled block package pkg.lamp is unavailable: No such file or directory"},
        {"file",
         {with([&](auto& e) { e.package_path = (lamp / "toolbox.xml").string(); })},
         [] {},
         "Enabled block package pkg.lamp path is not a directory"},
        {"other package",
         {with([&](auto& e) { e.package_path = other.string(); })},
         [] {},
         "Enabled block package pkg.lamp identity/version changed before save"},
        {"declared hash differs",
         {with([](auto& e) { e.content_sha256 = std::string(64, 'a'); })},
         [] {},
         "Enabled block package pkg.lamp content changed before save"},
        {"conflict",
         {lamp_entry(), {"pkg.lamp", "1.2.1", newer_hash, newer.string()}},
         [] {},
         "Enabled block package inventory has conflicting entries for pkg.lamp"},
        {"script entrypoint",
         {lamp_entry()},
         [&] {
             // Replaces only the manifest of a certified package, so the refusal arises from the
             // entrypoints it now lists.
             write_file(
                 lamp / "zarn-blocks.json",
                 R"({"id":"pkg.lamp","entrypoints":{"blocks":"b.xml","generator":"g.json","toolbox":"t.xml"}})");
         },
         "Enabled block package pkg.lamp is not a complete data-only declarative runtime"},
        {"no entrypoints",
         {lamp_entry()},
         [&] { write_file(lamp / "zarn-blocks.json", R"({"id":"pkg.lamp"})"); },
         "Enabled block package pkg.lamp has no declarative entrypoints"},
        {"declarative manifest",
         {lamp_entry()},
         [&] { write_file(lamp / "zarn-blocks.json", "{"); },
         "Enabled block package pkg.lamp declarative manifest is invalid: "},
        {"tampered",
         {lamp_entry()},
         [&] { write_file(lamp / "blocks/blocks.json", "[ ]"); },
         "Enabled block package pkg.lamp no longer passes the declarative runtime quality gate"},
        {"no report",
         {lamp_entry()},
         [&] { stdfs::remove(lamp / ".zarn-quality-report.json"); },
         "Enabled block package pkg.lamp has no intact quality report"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows damage the folder, so it is certified again before prepare spoils it for
        // this row.
        lamp_hash = quality::testing::make_certified_block_package(lamp, "pkg.lamp", "1.2.0");
        row.prepare();
        json::Object project = document(R"({"name":"p"})");
        // Only the start is compared, because the manifest row's message goes on after the colon
        // with details the table leaves out.
        EXPECT_TRUE(outcome(project, row.inventory).starts_with(row.refusal))
            << outcome(project, row.inventory);
        // Comparing the whole written text shows that a refusal adds no partial
        // zarn_block_packages record.
        EXPECT_EQ(json::write(json::Value(project)), R"({"name":"p"})");
    }

    // The last row removed the quality report. Without a rebuild the package itself would be at
    // fault in the document rows below.
    lamp_hash = quality::testing::make_certified_block_package(lamp, "pkg.lamp", "1.2.0");
    // Here the package is good and the document is not. An explicit null is malformed, and a
    // schema version of 1.0 is refused although it equals 1 as a number.
    const struct {
        std::string document;
        std::string refusal;
    } documents[] = {
        {R"({"zarn_block_packages":null})", "Project zarn_block_packages record is malformed"},
        {R"({"zarn_block_packages":{"schema_version":2}})",
         "Project zarn_block_packages schema is unsupported"},
        {R"({"zarn_block_packages":{"schema_version":1.0}})",
         "Project zarn_block_packages schema is unsupported"},
        {R"({"zarn_block_packages":{"packages":[]}})",
         "Project zarn_block_packages.packages record is malformed"},
    };
    for (const auto& row : documents) {
        SCOPED_TRACE(row.document);
        json::Object project = document(row.document);
        EXPECT_EQ(outcome(project, Inventory{lamp_entry()}), row.refusal);
    }
}

}  // namespace
}  // namespace zarn::app::projects
