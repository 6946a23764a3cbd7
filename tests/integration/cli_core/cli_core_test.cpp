/*
 * Starts the arduino-cli program as a separate process against throwaway toolchain roots, then
 * judges it by exit code, by output and by the files it leaves behind. A root's configuration
 * names one or two indexes, given as file addresses or served by a loopback server inside the
 * test. State passes from one run to the next only through the files below the root and the folder
 * being served, so the order of steps within a test matters: a copy fetched by `core update-index`
 * is what a later `core install` or refusal is measured against. Expected files come from the AVR
 * fixture, either its installed tree or the index folder beside it.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "cli/core_commands/index_store.hpp"
#include "engine/platform_config/runtime_tools.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/signing_key.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::http::testing::LoopbackServer;

const stdfs::path k_cli = ::zarn::testing::program_path("arduino-cli");
constexpr std::string_view k_index_name = "package_zarn_avr_index.json";
// The text closes the install output, so tests match it with ends_with: progress lines may come
// before it, nothing may follow.
constexpr std::string_view k_installed = "Platform arduino:avr@1.8.7 installed\n";

// The folder holds the index together with the archives it names by bare file name, so tests
// serve, copy or link the folder as a whole; an index moved alone would lose its archives.
stdfs::path fixture_index_folder() {
    return avr_fixture_root().parent_path() / "index";
}

// A temporary toolchain root with its configuration: no main index (Arduino's server is out of
// reach), the given additional index address, and a build cache of its own ("cache clean" would empty
// the machine's shared one under other tests' compiles).
class ToolchainRoot {
public:
    // The configuration is written before any run can start. With `main_index_url` left empty only
    // the additional index counts; tests that give both expect `core update-index` to deal with
    // two.
    explicit ToolchainRoot(const std::string& index_url, const std::string& main_index_url = "") {
        write_file(m_config,
                   fmt::format("board_manager:\n  main_index_url: \"{}\"\n  additional_urls:\n    - {}\n"
                               "directories:\n  data: \"{}\"\n  downloads: \"{}\"\n  user: \"{}\"\n"
                               "build_cache:\n  path: \"{}\"\n",
                               main_index_url, index_url, data().string(), downloads().string(),
                               (m_temp / "sketchbook").string(), (m_temp / "build-cache").string()));
    }

    stdfs::path data() const { return m_temp / "root"; }
    // Downloads lie inside the data folder, so a search from data() itself would also meet cached
    // archives. The checks therefore look at "packages", "tmp" and the downloads one by one.
    stdfs::path downloads() const { return m_temp / "root" / "cache"; }
    // The data folder's copy of the index at `url`.
    stdfs::path copy_of(const std::string& url) const { return cli::index_source(url, data()).value().file; }

    // Runs the program to its end with this root's configuration. The arguments are taken by value
    // because the option is put in front of them: {"core", "list"} becomes --config-file, the path
    // of arduino-cli.yaml, core, list.
    FinishedRun cli(std::vector<std::string> arguments,
                    const std::vector<platform::process::EnvironmentEdit>& environment = {}) const {
        arguments.insert(arguments.begin(), {"--config-file", m_config.string()});
        return run_to_end(k_cli, arguments, environment);
    }

private:
    // Must stay above m_config: members are initialised in the order they are declared, and the
    // configuration's path is built from this folder.
    TempDir m_temp;
    stdfs::path m_config = m_temp / "arduino-cli.yaml";
};

// A file that does not parse marks the test as failed but does not stop it: the caller gets a
// default value and its comparison goes on. ASSERT_TRUE could not stand here, since it needs a
// function that returns void.
json::Value read_json(const stdfs::path& file) {
    auto value = json::parse(read_file(file));
    EXPECT_TRUE(value) << file;
    return value ? *value : json::Value();
}

// Regular files below a folder (none when it does not exist).
std::vector<stdfs::path> files_below(const stdfs::path& folder) {
    std::vector<stdfs::path> files;
    std::error_code error;
    // The error_code forms keep the walk from throwing on a missing folder or a failed step. A
    // missing folder sets the error and the loop body never runs; a failure halfway ends the walk
    // with what was found so far.
    for (stdfs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // Empty folders leave no trace in the result, so an empty list means that no files are
        // there, not that no folders are. A test that cares about a folder itself has to ask for
        // it by path.
        if (!entry->is_directory()) {
            files.push_back(entry->path());
        }
    }
    return files;
}

// What an installed platform must offer the build engine.
void expect_installed_platform(const ToolchainRoot& root) {
    const stdfs::path packages = root.data() / "packages" / "arduino";
    const stdfs::path platform = packages / "hardware" / "avr" / "1.8.7";
    // The fixture holds the same platform already installed in the same layout, so the freshly
    // unpacked files can be compared with it path for path.
    const stdfs::path fixture_platform =
        avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr" / "1.8.7";
    // This one is compared as parsed JSON, so spacing does not matter, while boards.txt below must
    // match byte for byte.
    EXPECT_EQ(read_json(platform / "installed.json"), read_json(fixture_platform / "installed.json"));
    EXPECT_EQ(read_file(platform / "boards.txt"), read_file(fixture_platform / "boards.txt"));

    // Tool versions are read from the installed platform itself, so the folders looked up below
    // are the ones its own record names.
    const auto pins = engine::platform_config::tool_version_pins(read_file(platform / "installed.json"));
    // Guards the lookup of the same key below. A failed ASSERT leaves only this helper; the
    // calling test carries on after it.
    ASSERT_EQ(pins.count("avr-gcc"), 1u);
    const stdfs::path compiler = packages / "tools" / "avr-gcc" / pins.at("avr-gcc") / "bin" / "avr-gcc";
    // Running the compiler shows more than finding it would: it must have been unpacked complete
    // enough, and with the right permissions, to start. The single quotes keep a path with spaces
    // in one piece.
    const CommandResult version = run_command(fmt::format("'{}' --version", compiler.string()));
    EXPECT_EQ(version.exit_code, 0) << version.output;
    EXPECT_NE(version.output.find("avr-gcc"), std::string::npos);
    EXPECT_TRUE(stdfs::exists(packages / "tools" / "avrdude" / pins.at("avrdude")));
    // Nothing may be left in "tmp" after a finished install; a folder that was never made passes
    // as well.
    EXPECT_TRUE(files_below(root.data() / "tmp").empty());
}

// Takes one root through a platform's whole life. Each step relies on the one before it: the
// second install needs the first, the listing needs an installed platform, and the cache check
// needs the archives that the install fetched.
TEST(CoreCommands, InstallsFromAFileIndexOnceAndUninstalls) {
    ToolchainRoot root("file://" + (fixture_index_folder() / k_index_name).string());
    const FinishedRun update = root.cli({"core", "update-index"});
    EXPECT_EQ(update.exit_code, 0) << update.standard_error;

    const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
    ASSERT_EQ(install.exit_code, 0) << install.standard_error;
    EXPECT_NE(install.standard_output.find("Downloading packages...\n"), std::string::npos);
    EXPECT_TRUE(install.standard_output.ends_with(k_installed)) << install.standard_output;
    expect_installed_platform(root);

    // Naming the installed version outright must do no work. The whole output is compared, so even
    // a download line would fail the test.
    const FinishedRun again = root.cli({"core", "install", "arduino:avr@1.8.7"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.standard_output, "Platform arduino:avr@1.8.7 already installed\n");

    const FinishedRun list = root.cli({"core", "list", "--format", "json"});
    ASSERT_EQ(list.exit_code, 0);
    const auto document = json::parse(list.standard_output);
    ASSERT_TRUE(document);
    const auto& platform = document->as_object().find("platforms")->as_array().at(0).as_object();
    EXPECT_EQ(platform.find("id")->as_string(), "arduino:avr");
    EXPECT_EQ(platform.find("installed_version")->as_string(), "1.8.7");

    const FinishedRun uninstall = root.cli({"core", "uninstall", "arduino:avr"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.standard_error;
    // Uninstalling takes the tools along with the platform, as no file of either may remain under
    // "packages".
    EXPECT_TRUE(files_below(root.data() / "packages").empty());
    EXPECT_EQ(root.cli({"core", "list"}).standard_output, "No platforms installed.\n");

    // The archives outlive the uninstall, and only `cache clean` removes them. Without this line
    // the last check could pass on a cache that had been empty all along.
    EXPECT_FALSE(files_below(root.downloads() / "packages").empty());
    EXPECT_EQ(root.cli({"cache", "clean"}).exit_code, 0);
    EXPECT_TRUE(files_below(root.downloads()).empty());
}

TEST(CoreCommands, InstallsOverLoopbackHttpWhenTheMainIndexFails) {
    LoopbackServer server({}, fixture_index_folder());
    // The served folder has the additional index but no "package_index.json", so the main address
    // fails while its neighbour on the same server works.
    ToolchainRoot root(fmt::format("{}/{}", server.base_url(), k_index_name),
                       server.base_url() + "/package_index.json");

    // The main index is missing on the server: reported, the additional one is still fetched.
    const FinishedRun update = root.cli({"core", "update-index"});
    // One failed index is enough for exit code 1, even though the other was fetched and saved. The
    // full comparison of the standard output below shows that only the fetched one is reported
    // there.
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_EQ(update.standard_output, fmt::format("Downloading index: {} downloaded\n", k_index_name));
    EXPECT_NE(update.standard_error.find("Error updating index: Some indexes could not be updated."),
              std::string::npos)
        << update.standard_error;
    EXPECT_EQ(read_file(root.copy_of(fmt::format("{}/{}", server.base_url(), k_index_name))),
              read_file(fixture_index_folder() / k_index_name));

    // The failed update does not block an install: the copy of the additional index saved just
    // above is enough to find the platform.
    const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
    ASSERT_EQ(install.exit_code, 0) << install.standard_error;
    EXPECT_TRUE(install.standard_output.ends_with(k_installed)) << install.standard_output;
    expect_installed_platform(root);
}

// An install reads every configured index it has: one never downloaded is simply absent and is not
// warned about, while a copy that is there but damaged, or a local index file that is gone, is.
TEST(CoreCommands, WarnsOnlyAboutIndexesItHasButCannotRead) {
    LoopbackServer server({}, fixture_index_folder());
    const std::string served = fmt::format("{}/{}", server.base_url(), k_index_name);
    const std::string never_fetched = server.base_url() + "/package_vendor_index.json";
    const std::string gone_file = "file://" + (fixture_index_folder() / "package_gone_index.json").string();
    // `second_index` goes in as the main index, while the good additional index is the same in all
    // rows. Only the state of the second one decides whether a warning is due.
    struct Case {
        std::string name;
        std::string second_index;
        bool damage_its_copy;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"never downloaded", never_fetched, false, false},
        {"damaged copy", never_fetched, true, true},
        {"local file gone", gone_file, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ToolchainRoot root(served, row.second_index);
        // Exit code 1 is expected in all rows, because the second index can be fetched in none of
        // them. The run is still needed: it saves the good index that the install reads.
        ASSERT_EQ(root.cli({"core", "update-index"}).exit_code, 1);
        if (row.damage_its_copy) {
            // Written after the update, in the place where a fetched copy would have been kept.
            // The text breaks off inside an array, so it cannot be parsed.
            write_file(root.copy_of(row.second_index), "{\"packages\": [");
        }
        const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
        ASSERT_EQ(install.exit_code, 0) << install.standard_error;
        EXPECT_TRUE(install.standard_output.ends_with(k_installed)) << install.standard_output;
        // Comparing the search result with `warned` checks both directions at once: a missing
        // warning fails the test, and so does one too many.
        EXPECT_EQ(install.standard_error.find("Error loading index") != std::string::npos, row.warned)
            << install.standard_error;
        if (!row.warned) {
            // The line above looks for one wording only; an empty error output rules out a
            // complaint in other words.
            EXPECT_EQ(install.standard_error, "");
        }
    }
}

TEST(CoreCommands, TakesTheMainIndexOnlyWithItsSignatureWhenASigningKeyIsSet) {
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const SigningKey vendor;
    TempDir served;
    const std::string good = read_file(fixture_index_folder() / k_index_name);
    write_file(served / "package_index.json", good);
    write_file(served / k_index_name, good);
    // The signature covers the bytes as they are now, so the index has to be written first. Later
    // steps change the index and leave this signature as it is.
    vendor.sign(served / "package_index.json", served / "package_index.json.sig");
    LoopbackServer server({}, served.path());
    // The additional index is a third party's: no signature by the vendor's key, never checked.
    ToolchainRoot root(fmt::format("{}/{}", server.base_url(), k_index_name),
                       server.base_url() + "/package_index.json");
    const std::vector<platform::process::EnvironmentEdit> with_key{
        {"ARDUINO_INDEX_SIGNING_KEY", vendor.public_key().string()}};
    const std::string shown = server.base_url() + "/package_index.json";
    const stdfs::path copy = root.copy_of(shown);

    // The accepted run comes first so that a verified copy exists. The refusals that follow must
    // leave exactly this copy in place.
    const FinishedRun signed_run = root.cli({"core", "update-index"}, with_key);
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.standard_error;
    EXPECT_EQ(read_file(copy), good);
    EXPECT_EQ(read_file(root.copy_of(fmt::format("{}/{}", server.base_url(), k_index_name))), good);

    // The same index with one checksum digit changed, under the old signature.
    std::string tampered = good;
    // Eight is the length of "SHA-256:", so this is the position of the first checksum digit. A
    // '0' becomes '1' and anything else becomes '0': "SHA-256:a3" turns into "SHA-256:03". The
    // text always changes, yet keeps its length and stays valid JSON.
    const size_t digit = tampered.find("SHA-256:") + 8;
    tampered[digit] = tampered[digit] == '0' ? '1' : '0';
    write_file(served / "package_index.json", tampered);
    const FinishedRun tampered_run = root.cli({"core", "update-index"}, with_key);
    EXPECT_EQ(tampered_run.exit_code, 1);
    EXPECT_NE(tampered_run.standard_error.find(fmt::format(
                  "Error verifying signature of index '{}': BAD signature from \"Index Signer", shown)),
              std::string::npos)
        << tampered_run.standard_error;
    EXPECT_EQ(read_file(copy), good);

    // The changed index is still being served, but this time the run has to stop at the missing
    // signature, with a message of its own.
    stdfs::remove(served / "package_index.json.sig");
    const FinishedRun unsigned_run = root.cli({"core", "update-index"}, with_key);
    EXPECT_EQ(unsigned_run.exit_code, 1);
    EXPECT_NE(
        unsigned_run.standard_error.find(fmt::format("Error downloading index signature '{}.sig': ", shown)),
        std::string::npos)
        << unsigned_run.standard_error;
    EXPECT_EQ(read_file(copy), good);

    // Without a key indexes are taken unchecked, as before.
    const FinishedRun no_key = root.cli({"core", "update-index"});
    EXPECT_EQ(no_key.exit_code, 0) << no_key.standard_error;
    // The very bytes refused twice above are now taken and replace the good copy, so the refusals
    // came from the key being set and not from the index's content.
    EXPECT_EQ(read_file(copy), tampered);
}

// Each index is kept under its own address: an additional index whose address also ends in
// "package_index.json" is saved beside the verified main index, never over it, and a signature counts
// only for the index it was checked for.
TEST(CoreCommands, AnAdditionalIndexNeverTakesTheVerifiedMainIndexsPlace) {
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const SigningKey vendor;
    TempDir served;
    const std::string vendor_index = read_file(fixture_index_folder() / k_index_name);
    // A well-formed index without platforms, so that nothing but its signature can be a reason to
    // refuse it when it is later served as the main one.
    const std::string third_party =
        R"({"packages": [{"name": "thirdparty", "maintainer": "Someone", "platforms": [], "tools": []}]})";
    write_tree_file(served / "packages" / "package_index.json", vendor_index);
    vendor.sign(served / "packages" / "package_index.json", served / "packages" / "package_index.json.sig");
    write_tree_file(served / "third" / "package_index.json", third_party);
    LoopbackServer server({}, served.path());
    const std::string main = server.base_url() + "/packages/package_index.json";
    const std::string additional = server.base_url() + "/third/package_index.json";
    ToolchainRoot root(additional, main);
    const std::vector<platform::process::EnvironmentEdit> with_key{
        {"ARDUINO_INDEX_SIGNING_KEY", vendor.public_key().string()}};

    const FinishedRun update = root.cli({"core", "update-index"}, with_key);
    ASSERT_EQ(update.exit_code, 0) << update.standard_error;
    // Both addresses end in the same file name and only that name is printed, hence two equal
    // lines. The files themselves must still be kept apart, as the next checks show.
    EXPECT_EQ(update.standard_output,
              "Downloading index: package_index.json downloaded\nDownloading index: package_index.json "
              "downloaded\n");
    EXPECT_NE(root.copy_of(main), root.copy_of(additional));
    EXPECT_EQ(read_file(root.copy_of(main)), vendor_index);
    EXPECT_EQ(read_file(root.copy_of(additional)), third_party);

    // The main index's signature over other bytes is refused, and the verified copy stays.
    write_file(served / "packages" / "package_index.json", third_party);
    const FinishedRun swapped = root.cli({"core", "update-index"}, with_key);
    EXPECT_EQ(swapped.exit_code, 1);
    EXPECT_NE(swapped.standard_error.find(
                  fmt::format("Error verifying signature of index '{}': BAD signature", main)),
              std::string::npos)
        << swapped.standard_error;
    EXPECT_EQ(read_file(root.copy_of(main)), vendor_index);
}

// A signature by a lapsed key is no signature: `core update-index` refuses the index, says why, and
// keeps no copy of it.
TEST(CoreCommands, AnIndexSignedByALapsedKeyIsRefused) {
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const struct {
        const char* name;
        SigningKeyState state;
        std::string_view reason;
    } cases[] = {
        {"expired key", SigningKeyState::expired, "the signing key has expired"},
        {"revoked key", SigningKeyState::revoked, "the signing key has been revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SigningKey vendor("Lapsed Vendor", c.state);
        TempDir served;
        write_file(served / "package_index.json", read_file(fixture_index_folder() / k_index_name));
        vendor.sign(served / "package_index.json", served / "package_index.json.sig");
        LoopbackServer server({}, served.path());
        const std::string main = server.base_url() + "/package_index.json";
        // The additional index does not exist on the server, so exit code 1 would come about even
        // without the signature check. The message and the missing copy below are what prove the
        // refusal.
        ToolchainRoot root(fmt::format("{}/{}", server.base_url(), "none_index.json"), main);
        const FinishedRun update =
            root.cli({"core", "update-index"}, {{"ARDUINO_INDEX_SIGNING_KEY", vendor.public_key().string()}});
        EXPECT_EQ(update.exit_code, 1);
        EXPECT_NE(update.standard_error.find(
                      fmt::format("Error verifying signature of index '{}': {}", main, c.reason)),
                  std::string::npos)
            << update.standard_error;
        // No earlier run has saved a verified copy in this root, so here a refusal must leave no
        // file at all, rather than an old one.
        EXPECT_FALSE(stdfs::exists(root.copy_of(main)));
    }
}

TEST(CoreCommands, RefusesArchivesThatFailTheirChecksAndLeavesNothing) {
    TempDir served;
    // The whole folder is copied so that the altered indexes can be written beside the archives
    // they name, leaving the fixture untouched.
    stdfs::copy(fixture_index_folder(), served.path(), stdfs::copy_options::recursive);
    const std::string index = read_file(served / k_index_name);
    // Both edits hit the platform's entry, which comes first: the tool archives fetched before it
    // must be taken back too.
    const auto edit_first = [&](std::string_view marker, std::string_view replacement) {
        // Swaps the one character after the marker's first occurrence. For the size row a declared
        // 1234 would become 9234, so the archive fetched is smaller than declared; this works as
        // long as the fixture's size does not itself begin with 9.
        std::string broken = index;
        const size_t at = broken.find(marker) + marker.size();
        broken.replace(at, 1, replacement);
        return broken;
    };
    struct Case {
        std::string name;
        std::string index;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"checksum",
         edit_first("\"checksum\": \"SHA-256:", index[index.find("SHA-256:") + 8] == '0' ? "1" : "0"),
         "archive hash differs from hash in index"},
        {"size", edit_first("\"size\": \"", "9"),
         "fetched archive size differs from size specified in index"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string name = fmt::format("package_{}_index.json", item.name);
        write_file(served / name, item.index);
        ToolchainRoot root("file://" + (served / name).string());

        const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
        EXPECT_EQ(install.exit_code, 1);
        EXPECT_NE(install.standard_error.find(item.expected), std::string::npos) << install.standard_error;
        EXPECT_TRUE(files_below(root.data() / "packages").empty());
        // files_below does not see empty folders, so the version folder is asked for by name: a
        // bare one would still look like an installed platform.
        EXPECT_FALSE(stdfs::exists(root.data() / "packages" / "arduino" / "hardware" / "avr" / "1.8.7"));
        EXPECT_TRUE(files_below(root.downloads()).empty());
        EXPECT_TRUE(files_below(root.data() / "tmp").empty());
    }
}

// A download is bounded by the size the index declares: a size that is no positive whole number refuses
// the archive before anything is asked of its server, for the platform as for a tool it needs.
TEST(CoreCommands, RefusesADeclaredSizeThatIsNoSizeBeforeAnyRequest) {
    LoopbackServer server({}, fixture_index_folder());
    const std::string index = read_file(fixture_index_folder() / k_index_name);
    const size_t platform_size = index.find("\"size\": \"");
    // The search starts one character past the first match, so it finds the next entry's size, a
    // tool's. The check below covers both positions: had the first search failed, npos + 1 wraps
    // to 0 and the second would fail too.
    const size_t tool_size = index.find("\"size\": \"", platform_size + 1);
    ASSERT_NE(tool_size, std::string::npos);
    const auto with_size = [&](size_t at, std::string_view size) {
        std::string edited = index;
        // Replaces key and value together, so that a row can put in a string or a bare number. The
        // opening `"size": "` is nine characters long, so the search for the closing quote starts
        // at the value: for `"size": "1234"` it finds offset 13, and 14 characters are replaced.
        edited.replace(at, edited.find('"', at + 9) + 1 - at, fmt::format("\"size\": {}", size));
        return edited;
    };
    const struct {
        std::string name;
        size_t at;
        std::string size;
        std::string refused;  // the item refused and its size as written
    } rows[] = {
        {"minus one", platform_size, R"("-1")", R"(Platform arduino:avr@1.8.7 is refused: the declared size "-1")"},
        {"empty", platform_size, R"("")", R"(Platform arduino:avr@1.8.7 is refused: the declared size "")"},
        {"letters", platform_size, R"("abc")", R"(Platform arduino:avr@1.8.7 is refused: the declared size "abc")"},
        {"a fraction", platform_size, "1.5", "Platform arduino:avr@1.8.7 is refused: the declared size 1.5"},
        {"beyond 2^63", platform_size, "9223372036854775808",
         "Platform arduino:avr@1.8.7 is refused: the declared size 9223372036854775808"},
        {"a tool's, negative", tool_size, "-400000000", "is refused: the declared size -400000000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "package_sized_index.json";
        // Only the index's own path gets a prepared answer; the archives would still be served
        // from the folder, so a request for one would succeed and be counted.
        server.respond("/" + name, [text = with_size(row.at, row.size)](const auto&) {
            return platform::http::testing::CannedResponse{200, text, ""};
        });
        ToolchainRoot root(fmt::format("{}/{}", server.base_url(), name));
        ASSERT_EQ(root.cli({"core", "update-index"}).exit_code, 0);
        // Counted after the update, which itself makes requests. An equal count after the install
        // shows that no archive was asked for.
        const size_t asked = server.received().size();

        const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
        EXPECT_EQ(install.exit_code, 1);
        EXPECT_NE(install.standard_error.find(row.refused + " is not a positive whole number"), std::string::npos)
            << install.standard_error;
        EXPECT_EQ(server.received().size(), asked);
        EXPECT_TRUE(files_below(root.downloads()).empty());
        EXPECT_TRUE(files_below(root.data() / "packages").empty());
    }
}

// An index written where anyone may write names its platform's archive elsewhere on this machine: the
// address is refused from its text alone, so the refusal is one text whether a file is there, has the
// index's digest or not, and nothing is read, copied into the downloads or unpacked. An http archive
// address and the index's own folder stay open (the other tests install so).
TEST(CoreCommands, AnIndexReachesNoFileBeyondItsFolder) {
    TempDir temp;
    const stdfs::path project = temp / "project";
    const stdfs::path outside = temp / "outside";
    stdfs::copy(fixture_index_folder(), project, stdfs::copy_options::recursive);
    stdfs::create_directories(outside);
    const std::string index = read_file(project / k_index_name);
    const std::string archive = "avr-1.8.7.tar.gz";
    // The same bytes as the index's archive, so that its digest and size match.
    stdfs::copy_file(project / archive, outside / archive);
    write_file(outside / "other.tar.gz", "not the archive");
    const std::string marker = "\"url\": \"" + archive + "\"";
    ASSERT_NE(index.find(marker), std::string::npos);
    // Points the platform's archive at another address and, if asked, changes its size too. The
    // size is searched for from the new address onwards, which relies on "size" coming after "url"
    // in the entry.
    const auto naming = [&](const std::string& url, const std::string& size = "") {
        std::string edited = index;
        edited.replace(edited.find(marker), marker.size(), "\"url\": \"" + url + "\"");
        if (!size.empty()) {
            const std::string declared = "\"size\": \"";
            const size_t at = edited.find(declared, edited.find(url)) + declared.size();
            edited.replace(at, edited.find('"', at) - at, size);
        }
        return edited;
    };
    const struct {
        std::string name;
        std::string url;
        std::string size;
    } rows[] = {
        {"a file: address with the index's digest", "file://" + (outside / archive).string(), ""},
        {"a file: address with another digest", "file://" + (outside / "other.tar.gz").string(), ""},
        {"a file: address where nothing is", "file://" + (outside / "gone.tar.gz").string(), ""},
        {"an endless device with 300 MiB declared", "file:///dev/zero", "314572800"},
        {"an index-relative address that climbs out", "../outside/" + archive, ""},
        {"the same climb escaped", "%2e%2e/outside/" + archive, ""},
    };
    // Empty for the first row, which is then compared with itself; each later row is compared with
    // the refusal before it, so all of them must be equal.
    std::optional<std::string> first_refusal;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "package_probe_index.json";
        write_file(project / name, naming(row.url, row.size));
        ToolchainRoot root("file://" + (project / name).string());

        const FinishedRun install = root.cli({"core", "install", "arduino:avr"});
        EXPECT_EQ(install.exit_code, 1);
        std::string refusal = install.standard_error;
        const std::string said = fmt::format("the archive address {} is refused", row.url);
        ASSERT_NE(refusal.find(said), std::string::npos) << refusal;
        // The address is the one part that may differ between rows, so it is cut down to "@"
        // before comparing. The ASSERT above keeps replace from being called with npos, which
        // would throw.
        refusal.replace(refusal.find(said), said.size(), "@");
        EXPECT_EQ(refusal, first_refusal.value_or(refusal));
        first_refusal = refusal;
        EXPECT_TRUE(files_below(root.downloads() / "packages").empty());
        EXPECT_TRUE(files_below(root.data() / "packages").empty());
        EXPECT_TRUE(files_below(root.data() / "tmp").empty());
    }
}

TEST(CoreCommands, ReplacesAnOlderVersionUnlessToldNotTo) {
    // A copy of the index offering the packaged platform also as 1.8.8, beside links to its archives.
    TempDir served;
    for (const auto& entry : stdfs::directory_iterator(fixture_index_folder())) {
        // Links spare copying the archives. The altered index gets a new name, so writing it does
        // not go through a link into the fixture.
        stdfs::create_symlink(entry.path(), served / entry.path().filename().string());
    }
    json::Value index = read_json(fixture_index_folder() / k_index_name);
    // A reference into `index`, so the entry added below becomes part of the document that is
    // written out.
    auto& platforms =
        index.as_object().find("packages")->as_array().at(0).as_object().find("platforms")->as_array();
    json::Value newer = platforms.at(0);
    newer.as_object().set("version", "1.8.8");
    platforms.push_back(std::move(newer));
    write_file(served / "package_two_index.json", json::write(index));
    ToolchainRoot root("file://" + (served / "package_two_index.json").string());
    const stdfs::path hardware = root.data() / "packages" / "arduino" / "hardware" / "avr";

    ASSERT_EQ(root.cli({"core", "install", "arduino:avr@1.8.7"}).exit_code, 0);
    // With no version given the newest is wanted, 1.8.8, and that would replace 1.8.7. The option
    // turns this into a failure that must leave the installed version alone and add nothing.
    const FinishedRun refused = root.cli({"core", "install", "--no-overwrite", "arduino:avr"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(stdfs::exists(hardware / "1.8.7"));
    EXPECT_FALSE(stdfs::exists(hardware / "1.8.8"));

    const FinishedRun newest = root.cli({"core", "install", "arduino:avr"});
    ASSERT_EQ(newest.exit_code, 0) << newest.standard_error;
    EXPECT_TRUE(
        newest.standard_output.starts_with("Replacing platform arduino:avr@1.8.7 with arduino:avr@1.8.8\n"))
        << newest.standard_output;
    // The added entry is a copy of the old one and needs the same tools, so the compiler is kept
    // and not fetched again.
    EXPECT_NE(
        newest.standard_output.find("Tool arduino:avr-gcc@5.4.0-atmel3.6.2-debian3 already installed\n"),
        std::string::npos);
    EXPECT_FALSE(stdfs::exists(hardware / "1.8.7"));
    const auto pins =
        engine::platform_config::tool_version_pins(read_file(hardware / "1.8.8" / "installed.json"));
    // The new version's own record must name its tools even though this run did not have to
    // install them.
    EXPECT_EQ(pins.count("avr-gcc"), 1u);
}

TEST(CoreCommands, RefusesBadPlatformNames) {
    ToolchainRoot root("file://" + (fixture_index_folder() / k_index_name).string());
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"core", "install", "--", "../x:avr"}, "Invalid argument passed: invalid item ../x:avr\n"},
        {{"core", "install", "arduino:sam"}, "Error during install: Platform 'arduino:sam' not found\n"},
        {{"core", "install", "arduino:avr@9.9.9"},
         "Error during install: Platform 'arduino:avr@9.9.9' not found\n"},
        {{"core", "uninstall", "arduino:avr"},
         "Error during uninstall: Platform 'arduino:avr' is not installed\n"},
    };
    // All rows share one root, which works because none of them installs anything: the last row
    // relies on arduino:avr still being absent.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.arguments.back());
        const FinishedRun run = root.cli(item.arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The whole error output is compared, so a further line, such as an index warning, would
        // fail the row.
        EXPECT_EQ(run.standard_error, item.expected);
    }
}

}  // namespace
}  // namespace zarn::testing
