/*
 * Exercises the index lookups on one small embedded index, and the mapping from index addresses to
 * local files. The lookup tests parse the fixture afresh through a shared helper and check which
 * release or archive is chosen. The address tests check which file each address gets, which
 * addresses are refused, and that different addresses never end up in the same file.
 */
#include "cli/core_commands/package_index.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "cli/core_commands/index_store.hpp"

namespace zarn::cli {
namespace {

// The entries are chosen to tell right from nearly right. 1.10.0 is newer than 1.2.0 but sorts
// before it as text, one url is relative and one absolute, and one size is a string and one a
// number. The 32-bit tool build stands before the 64-bit one, so taking the first build that could
// run would pick the wrong archive.
constexpr std::string_view k_index = R"({"packages": [{
  "name": "acme", "maintainer": "Acme",
  "platforms": [
    {"architecture": "avr", "version": "1.2.0", "name": "Acme AVR", "url": "avr-1.2.0.tar.bz2",
     "archiveFileName": "avr-1.2.0.tar.bz2", "checksum": "SHA-256:ab", "size": "10",
     "toolsDependencies": [{"packager": "acme", "name": "gcc", "version": "7"}]},
    {"architecture": "avr", "version": "1.10.0", "name": "Acme AVR", "url": "https://cdn.example/avr-1.10.0.zip",
     "archiveFileName": "avr-1.10.0.zip", "checksum": "SHA-256:cd", "size": 20, "toolsDependencies": []},
    {"architecture": "arm", "version": "2.0.0"}
  ],
  "tools": [{"name": "gcc", "version": "7", "systems": [
    {"host": "i686-linux-gnu", "url": "gcc32.tar.bz2", "archiveFileName": "gcc32.tar.bz2", "checksum": "SHA-256:01"},
    {"host": "x86_64-pc-linux-gnu", "url": "gcc64.tar.bz2", "archiveFileName": "gcc64.tar.bz2", "checksum": "SHA-256:02"},
    {"host": "aarch64-linux-gnu", "url": "gccarm.tar.bz2", "archiveFileName": "gccarm.tar.bz2", "checksum": "SHA-256:03"}
  ]}]
}]})";

std::vector<PackageIndex> indexes() {
    auto index = parse_package_index(k_index, "http://127.0.0.1:8/dir/package_acme_index.json");
    EXPECT_TRUE(index) << index.error().message;
    return {std::move(*index)};
}

TEST(PackageIndex, FindsTheNewestOrTheRequestedRelease) {
    const auto loaded = indexes();
    auto newest = find_platform_release(loaded, "acme", "avr", std::nullopt);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "1.10.0");
    // An absolute url is kept, while the relative one below is resolved against the folder of the
    // index's address.
    EXPECT_EQ(newest->archive.url, "https://cdn.example/avr-1.10.0.zip");
    EXPECT_EQ(newest->archive.size, 20u);

    auto pinned = find_platform_release(loaded, "acme", "avr", "1.2.0");
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->archive.url, "http://127.0.0.1:8/dir/avr-1.2.0.tar.bz2");
    // Declared as the string "10" in the fixture; both spellings of a size give a number.
    EXPECT_EQ(pinned->archive.size, 10u);
    EXPECT_EQ(pinned->tools, (std::vector<ToolReference>{{"acme", "gcc", "7"}}));
    // installed.json keeps the package with only the chosen release.
    const auto& package =
        pinned->installed_document.as_object().find("packages")->as_array().front().as_object();
    // The package's own members survive the replacement of its platforms.
    EXPECT_EQ(package.find("maintainer")->as_string(), "Acme");
    ASSERT_EQ(package.find("platforms")->as_array().size(), 1u);
    EXPECT_EQ(package.find("platforms")->as_array().front().as_object().find("version")->as_string(),
              "1.2.0");

    // An unknown version gives no release rather than falling back to the newest.
    EXPECT_FALSE(find_platform_release(loaded, "acme", "avr", "9.9.9"));
    EXPECT_FALSE(find_platform_release(loaded, "other", "avr", std::nullopt));
}

TEST(PackageIndex, PicksTheToolBuildForTheMachine) {
    // The indexes are a temporary that is gone after this statement, so the checks below rely on
    // the release holding its own copies.
    const auto tool = find_tool_release(indexes(), {"acme", "gcc", "7"});
    ASSERT_TRUE(tool);
    EXPECT_EQ(archive_for_machine(*tool, "x86_64")->file_name, "gcc64.tar.bz2");
    EXPECT_EQ(archive_for_machine(*tool, "aarch64")->url, "http://127.0.0.1:8/dir/gccarm.tar.bz2");
    EXPECT_EQ(archive_for_machine(*tool, "i686")->file_name, "gcc32.tar.bz2");
    // The fixture has no "all" build that could serve as a fallback.
    EXPECT_FALSE(archive_for_machine(*tool, "riscv64"));
    EXPECT_FALSE(find_tool_release(indexes(), {"acme", "gcc", "8"}));
}

TEST(PackageIndex, MatchesHosts) {
    struct Case {
        std::string_view host;
        std::string_view machine;
        bool runs;
    };
    // The darwin and mingw rows have the right processor prefix and fail only for lack of
    // "linux-gnu". The "all" row uses a machine that has no rule of its own.
    const Case cases[] = {
        {"x86_64-linux-gnu", "x86_64", true},
        {"x86_64-pc-linux-gnu", "x86_64", true},
        {"x86_64-apple-darwin", "x86_64", false},
        {"x86_64-mingw32", "x86_64", false},
        {"all", "riscv64", true},
        {"arm-linux-gnueabihf", "armv7l", true},
        {"aarch64-linux-gnu", "x86_64", false},
        {"i686-pc-linux-gnu", "i686", true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.host) + " on " + std::string(item.machine));
        EXPECT_EQ(host_runs_on(item.host, item.machine), item.runs);
    }
}

TEST(PackageIndex, RefusesDocumentsWithoutPackages) {
    // One case each for a missing list, a root that is not an object, and text that ends too
    // early.
    EXPECT_FALSE(parse_package_index("{}", "u"));
    EXPECT_FALSE(parse_package_index("[1]", "u"));
    EXPECT_FALSE(parse_package_index("{\"packages\": [", "u"));
}

TEST(IndexSources, NamesLocalCopiesAfterTheAddress) {
    const std::filesystem::path data = "/data";
    const std::string address = "https://user:pw@example.com/a/package_x_index.json?t=1";
    auto http = index_source(address, data);
    ASSERT_TRUE(http);
    // The name is built from the file's stem, the first 16 hex digits of the SHA-256 of the whole
    // address, and the extension. User part and query count towards the hash but do not appear in
    // the name.
    EXPECT_EQ(http->file, "/data/package_x_index-" + hash::sha256_hex(address).substr(0, 16) + ".json");
    EXPECT_EQ(http->name, "package_x_index.json");
    EXPECT_TRUE(http->downloaded);
    auto file = index_source("file:///srv/my%20index/package_y_index.json", data);
    ASSERT_TRUE(file);
    // A file address is used where it lies, outside the data folder, with its %20 decoded to a
    // space.
    EXPECT_EQ(file->file, "/srv/my index/package_y_index.json");
    EXPECT_FALSE(file->downloaded);
    // Refused in turn for the scheme, the missing file name, the extension, the missing path, the
    // escaped slash in the name, and a file address whose first part stands where a host belongs.
    for (const std::string_view bad :
         {"ftp://example.com/package_index.json", "https://example.com/", "https://example.com/index.txt",
          "https://example.com", "https://example.com/..%2F.json", "file://relative/index.json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(index_source(bad, data));
    }
}

// Addresses that differ anywhere, though their file names agree, never share a copy: an additional
// index ending in "package_index.json" cannot be saved over the main one.
TEST(IndexSources, EveryAddressHasACopyOfItsOwn) {
    // Each later address differs from the first in one part: query, folder, host, scheme, user and
    // port.
    const std::vector<std::string> addresses = {
        "https://downloads.arduino.cc/packages/package_index.json",
        "https://downloads.arduino.cc/packages/package_index.json?x=1",
        "https://downloads.arduino.cc/other/package_index.json",
        "https://evil.example/packages/package_index.json",
        "http://downloads.arduino.cc/packages/package_index.json",
        "https://user@downloads.arduino.cc/packages/package_index.json",
        "https://downloads.arduino.cc:8443/packages/package_index.json",
    };
    std::set<std::filesystem::path> files;
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        auto source = index_source(address, "/data");
        ASSERT_TRUE(source);
        EXPECT_EQ(source->name, "package_index.json");
        EXPECT_EQ(source->file.parent_path(), "/data");
        EXPECT_TRUE(source->file.filename().string().starts_with("package_index-"));
        // The same address must give the same file each time, or a saved copy could not be found
        // again.
        EXPECT_EQ(index_source(address, "/data")->file, source->file);
        files.insert(source->file);
    }
    // The set drops duplicates, so equal counts mean that no two addresses share a file.
    EXPECT_EQ(files.size(), addresses.size());
}

}  // namespace
}  // namespace zarn::cli
