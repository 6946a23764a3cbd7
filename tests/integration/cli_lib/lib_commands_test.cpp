/*
 * Runs the arduino-cli program's library commands as child processes and checks their exit codes,
 * output and the folders they leave on disk. The fixture's serve() builds library ZIPs, starts a
 * loopback HTTP server over their folder, writes an index whose URLs point at that server, and
 * writes a configuration file naming the index. cli() passes this configuration to every run, so a
 * test changes the program's behaviour between runs by calling write_config() again. Runs within
 * one test share the data, downloads and sketchbook folders, so later steps build on what earlier
 * ones installed or fetched.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/signing_key.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::http::testing::LoopbackServer;
using platform::process::EnvironmentEdit;

const stdfs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// Creates the parent folders first, so callers can name a file in a tree that does not exist yet.
void write_text(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    write_file(path, content);
}

// Runs a shell line in `folder`; the test fails when it does.
void shell(const stdfs::path& folder, const std::string& line) {
    // The quotes keep a folder with spaces in one piece. With &&, a failed cd skips the line and
    // still gives a non-zero exit code.
    const CommandResult result = run_command(fmt::format("cd '{}' && {} 2>&1", folder.string(), line));
    // ASSERT_EQ returns from this helper only, so the calling test goes on to its next statement
    // after a failure.
    ASSERT_EQ(result.exit_code, 0) << line << "\n" << result.output;
}

std::string sha256_of(const stdfs::path& file) {
    const CommandResult result = run_command(fmt::format("sha256sum '{}'", file.string()));
    // sha256sum prints the digest as 64 hex digits followed by the file name; only the digits are
    // kept.
    return result.output.substr(0, 64);
}

// Library folders made into ZIPs with Info-ZIP's zip, and the index that lists them.
struct LibrarySource {
    // The name may hold a space and differ from the folder, as with "Foo Lib" in Foo_Lib.
    std::string name;
    std::string version;
    std::string folder;  // the ZIP's root folder
    // Name of one library this one needs, without a version; empty for none.
    std::string dependency;
};

// Builds one release object of the index. The ZIP must already be in `served`, because its size is
// read from there, and its hash too when `checksum` is empty; a given `checksum` is written as it
// stands. For Foo Lib 1.0.0 the archive is Foo_Lib-1.0.0.zip, found directly under `base_url`.
std::string index_entry(const stdfs::path& served, const LibrarySource& source, const std::string& base_url,
                        const std::string& checksum) {
    const std::string archive = fmt::format("{}-{}.zip", source.folder, source.version);
    // The fragment carries its own leading comma, so an empty one still leaves valid JSON after
    // the checksum.
    const std::string dependencies =
        source.dependency.empty() ? ""
                                  : fmt::format(R"(,"dependencies":[{{"name":"{}"}}])", source.dependency);
    // Doubled braces are fmt's escape for literal ones. `archive` is passed twice, once to end the
    // URL and once as the file name, so the arguments must keep the order of the placeholders.
    return fmt::format(R"({{"name":"{}","version":"{}","author":"Zarn","sentence":"{} things","url":"{}/{}",)"
                       R"("archiveFileName":"{}","size":{},"checksum":"SHA-256:{}"{}}})",
                       source.name, source.version, source.name, base_url, archive, archive,
                       stdfs::file_size(served / archive),
                       checksum.empty() ? sha256_of(served / archive) : checksum, dependencies);
}

void make_library_zip(const stdfs::path& served, const LibrarySource& source) {
    // A work folder per version keeps the trees of Helper 1.0.0 and Helper 1.1.0 apart, as both
    // use the root folder Helper.
    const stdfs::path work = served / "work" / source.version;
    write_text(
        work / source.folder / "library.properties",
        fmt::format("name={}\nversion={}\nsentence={} things\n", source.name, source.version, source.name));
    write_text(work / source.folder / "src" / (source.folder + ".h"), "#pragma once\n");
    // zip runs inside the work folder and gets a relative name, so the entries start with the
    // library's folder and not with the path of the temporary folder.
    shell(work,
          fmt::format("zip -qr '{}' '{}'",
                      (served / (source.folder + "-" + source.version + ".zip")).string(), source.folder));
}

// GoogleTest makes a new fixture object for each test, so configuration, server and installed
// libraries do not carry over from one test to another.
class LibCommands : public ::testing::Test {
protected:
    // Tests that also need tar, gpg or gpgv ask for them in their own first lines.
    void SetUp() override {
        ZARN_REQUIRE_TOOL("zip");
        ZARN_REQUIRE_TOOL("python3");
        ZARN_REQUIRE_TOOL("sha256sum");
    }

    // The order matters: the ZIPs come first because the index records their size and hash, then
    // the server because the index needs its address, then the index and the configuration. A
    // non-empty `checksum` replaces the real hash of every source.
    void serve(const std::vector<LibrarySource>& sources, const std::string& checksum = "") {
        for (const LibrarySource& source : sources) {
            make_library_zip(m_served, source);
        }
        // No canned responses are given, so what the program fetches comes from the files in
        // m_served, including those written after this point.
        m_server.emplace(std::map<std::string, platform::http::testing::CannedResponse>{}, m_served);
        std::vector<std::string> entries;
        for (const LibrarySource& source : sources) {
            entries.push_back(index_entry(m_served, source, m_server->base_url(), checksum));
        }
        write_text(m_served / "library_index.json",
                   fmt::format(R"({{"libraries":[{}]}})", fmt::join(entries, ",")));
        write_config(fmt::format("library:\n  index_url: {}/library_index.json\n", m_server->base_url()));
    }

    // Writes the three directories on every call, so that runs before and after a change of
    // settings work on the same folders. `extra` follows at the top level of the YAML, so it must
    // start with an unindented key and end with a line break.
    void write_config(const std::string& extra) {
        write_text(m_config, fmt::format("directories:\n  data: {}\n  downloads: {}\n  user: {}\n{}",
                                         (m_temp / "data").string(), (m_temp / "downloads").string(),
                                         (m_temp / "sketchbook").string(), extra));
    }

    // Takes the arguments by value because the global option is put in front of them: {"lib",
    // "list"} becomes {"--config-file", path, "lib", "list"}. The configuration should be written
    // before the first call, since it is what points the program at the temporary folders.
    FinishedRun cli(std::vector<std::string> arguments,
                    const std::vector<EnvironmentEdit>& environment = {}) {
        arguments.insert(arguments.begin(), {"--config-file", m_config.string()});
        return run_to_end(k_cli, arguments, environment);
    }

    stdfs::path libraries() const { return m_temp / "sketchbook" / "libraries"; }

    // Every entry of the libraries folder, hidden ones included: leftovers must show.
    std::vector<std::string> library_folders() const {
        std::vector<std::string> names;
        std::error_code ignored;
        // With an error code, a missing libraries folder gives an empty range instead of an
        // exception, so tests can expect an empty list before anything was installed.
        for (const auto& entry : stdfs::directory_iterator(libraries(), ignored)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified; sorting makes the result comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // name -> version of "lib list --format json".
    std::map<std::string, std::string> listed() {
        const FinishedRun run = cli({"lib", "list", "--format", "json"});
        // The checks in here are EXPECT and not ASSERT because GoogleTest's ASSERT macros need a
        // function that returns void.
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        const Result<json::Value> document = json::parse(run.standard_output);
        EXPECT_TRUE(document) << run.standard_output;
        std::map<std::string, std::string> libraries;
        // The expected shape is {"installed_libraries": [{"library": {"name", "version",
        // "install_dir"}}]}.
        for (const json::Value& entry : document->as_object().find("installed_libraries")->as_array()) {
            const json::Object& library = entry.as_object().find("library")->as_object();
            // Each library must sit directly in the sketchbook's libraries folder. The local map
            // hides the method of the same name, hence this->.
            EXPECT_EQ(stdfs::path(library.find("install_dir")->as_string()).parent_path(), this->libraries());
            // Two installs with the same name would fall into one entry here, which is why tests
            // compare library_folders() as well.
            libraries[library.find("name")->as_string()] = library.find("version")->as_string();
        }
        return libraries;
    }

    // m_served and m_config are initialized from m_temp, so it must be declared before them.
    // Members are destroyed in reverse order, so the server goes before the folder it serves.
    TempDir m_temp;
    stdfs::path m_served = m_temp / "served";
    stdfs::path m_config = m_temp / "arduino-cli.yaml";
    std::optional<LoopbackServer> m_server;
};

// Foo Lib needs Helper without naming a version, and Helper has two, so installing Foo Lib shows
// which one is chosen.
const std::vector<LibrarySource> k_sources{
    {"Foo Lib", "1.0.0", "Foo_Lib", "Helper"},
    {"Helper", "1.0.0", "Helper", ""},
    {"Helper", "1.1.0", "Helper", ""},
};

TEST_F(LibCommands, InstallsByNameFromALoopbackIndexListsAndUninstalls) {
    serve(k_sources);

    // The first install fetches the missing index itself, as the real CLI does on its first run.
    const FinishedRun install = cli({"lib", "install", "Foo Lib"});
    ASSERT_EQ(install.exit_code, 0) << install.standard_error;
    EXPECT_TRUE(install.standard_output.starts_with("Downloading index: library_index.json downloaded\n"))
        << install.standard_output;
    EXPECT_NE(install.standard_output.find("Installed Foo Lib@1.0.0\n"), std::string::npos)
        << install.standard_output;
    // Helper came in as a dependency, in the newer of its two versions.
    EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"Foo Lib", "1.0.0"}, {"Helper", "1.1.0"}}));
    EXPECT_EQ(library_folders(), (std::vector<std::string>{"Foo_Lib", "Helper"}));
    EXPECT_TRUE(stdfs::is_regular_file(libraries() / "Foo_Lib" / "src" / "Foo_Lib.h"));

    const FinishedRun again = cli({"lib", "install", "Foo Lib"});
    EXPECT_EQ(again.exit_code, 0);
    // The whole output is compared, so a repeated install must not report another index download
    // or touch Helper.
    EXPECT_EQ(again.standard_output, "Already installed Foo Lib@1.0.0\n");

    // Another version replaces the installed one in place.
    const FinishedRun older = cli({"lib", "install", "Helper@1.0.0"});
    ASSERT_EQ(older.exit_code, 0) << older.standard_error;
    EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"Foo Lib", "1.0.0"}, {"Helper", "1.0.0"}}));
    // Still two folders: the 1.0.0 copy took the place of 1.1.0 and no second or renamed Helper
    // folder stayed beside it.
    EXPECT_EQ(library_folders(), (std::vector<std::string>{"Foo_Lib", "Helper"}));

    // The lower-case term must match "Foo Lib" and leave out both Helper releases.
    const FinishedRun search = cli({"lib", "search", "foo", "--omit-releases-details", "--format", "json"});
    ASSERT_EQ(search.exit_code, 0) << search.standard_error;
    // Kept in a named variable because `entries` refers into it.
    const json::Value found = json::parse(search.standard_output).value();
    const json::Array& entries = found.as_object().find("libraries")->as_array();
    // ASSERT stops the test here, since the next lines read entries[0].
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].as_object().find("name")->as_string(), "Foo Lib");
    // find() gives a null pointer for an absent key, so the key itself must be gone and not merely
    // be empty.
    EXPECT_EQ(entries[0].as_object().find("releases"), nullptr);

    const FinishedRun unknown = cli({"lib", "install", "Nope"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.standard_error, "Error: Library 'Nope' not found\n");

    const FinishedRun uninstall = cli({"lib", "uninstall", "Foo Lib"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.standard_error;
    // Helper stays although it was installed only as a dependency of Foo Lib.
    EXPECT_EQ(library_folders(), std::vector<std::string>{"Helper"});
    // Removing what is not there succeeds and says so, as the real CLI does.
    const FinishedRun missing = cli({"lib", "uninstall", "Foo Lib"});
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(missing.standard_output, "Library Foo Lib is not installed\n");
}

TEST_F(LibCommands, UpdatesTheIndexFromACompressedArchiveAndKeepsItWhenANewOneIsBroken) {
    ZARN_REQUIRE_TOOL("tar");
    serve({{"Helper", "1.0.0", "Helper", ""}});
    // Run inside m_served, so that the index lies at the root of the archive under its plain name.
    shell(m_served, "tar -cjf library_index.tar.bz2 library_index.json");
    write_config(fmt::format("library:\n  index_url: {}/library_index.tar.bz2\n", m_server->base_url()));
    const FinishedRun update = cli({"lib", "update-index"});
    ASSERT_EQ(update.exit_code, 0) << update.standard_error;
    EXPECT_EQ(update.standard_output, "Downloading index: library_index.tar.bz2 downloaded\n");
    // Whatever form was fetched, the index is stored unpacked under this one name, byte for byte
    // as served.
    const std::string index = read_file(m_temp / "data" / "library_index.json");
    EXPECT_EQ(index, read_file(m_served / "library_index.json"));

    // The JSON is cut off, so the download itself succeeds and the failure comes from reading the
    // index.
    write_text(m_served / "broken" / "library_index.json", "{\"libraries\": [");
    write_config(fmt::format("library:\n  index_url: {}/broken/library_index.json\n", m_server->base_url()));
    const FinishedRun broken = cli({"lib", "update-index"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(broken.standard_error.starts_with("Error: Invalid library index: ")) << broken.standard_error;
    EXPECT_EQ(read_file(m_temp / "data" / "library_index.json"), index);
    // No staging folder of either run is left in the data folder.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(m_temp / "data"), stdfs::directory_iterator()), 1);
    // The configuration still names the broken index, so this install can only work from the
    // stored copy.
    EXPECT_EQ(cli({"lib", "install", "Helper"}).exit_code, 0);
}

TEST_F(LibCommands, TakesTheLibraryIndexOnlyWithItsSignatureWhenASigningKeyIsSet) {
    ZARN_REQUIRE_TOOL("tar");
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const SigningKey vendor;
    serve({{"Helper", "1.0.0", "Helper", ""}});
    const std::string good = read_file(m_served / "library_index.json");
    std::string tampered = good;
    // Both texts are 13 characters long, so the altered index stays valid JSON of the same size
    // and only its signature can give it away.
    tampered.replace(tampered.find("Helper things"), 13, "Hijack things");
    // Must come before the lay_out calls, which copy this signature; it covers the good index
    // only.
    vendor.sign(m_served / "library_index.json", m_served / "library_index.json.sig");
    // Each folder holds one form of the index: the vendor's archive of index and signature, a plain
    // index with its signature beside it, and the ways either can be wrong.
    const auto lay_out = [&](std::string_view folder, const std::string& index, bool signature,
                             bool archive) {
        const stdfs::path place = m_served / folder;
        write_text(place / "library_index.json", index);
        if (signature) {
            // The signature is that of the good index in every folder, which is what makes it
            // wrong for the tampered one.
            stdfs::copy_file(m_served / "library_index.json.sig", place / "library_index.json.sig");
        }
        // The plain files stay beside the archive, so one folder answers for both forms of the
        // URL.
        if (archive) {
            shell(place, signature
                             ? "tar -cjf library_index.tar.bz2 library_index.json library_index.json.sig"
                             : "tar -cjf library_index.tar.bz2 library_index.json");
        }
    };
    lay_out("signed", good, true, true);
    lay_out("tampered", tampered, true, true);
    lay_out("unsigned", good, false, true);
    // Sets the key and the index address together; `address` is relative to the server's root.
    const auto use = [&](std::string_view address) {
        write_config(fmt::format("index_signing_key: {}\nlibrary:\n  index_url: {}/{}\n",
                                 vendor.public_key().string(), m_server->base_url(), address));
    };
    const stdfs::path installed = m_temp / "data" / "library_index.json";

    for (const std::string_view address : {"signed/library_index.tar.bz2", "signed/library_index.json"}) {
        SCOPED_TRACE(address);
        // Without this, the second round could pass on the copy stored by the first. Removing a
        // file that is not there is no error.
        stdfs::remove(installed);
        use(address);
        const FinishedRun update = cli({"lib", "update-index"});
        ASSERT_EQ(update.exit_code, 0) << update.standard_error;
        EXPECT_EQ(read_file(installed), good);
    }

    struct Refusal {
        std::string address;
        // Only the start of the message is compared, so an entry may stop before a part that can
        // vary, as the last one does after the signature's URL.
        std::string error;  // after "Error: "
    };
    const std::string base = m_server->base_url();
    const std::vector<Refusal> refusals = {
        {"tampered/library_index.tar.bz2",
         fmt::format("Error verifying signature of index '{}/tampered/library_index.tar.bz2': BAD signature",
                     base)},
        {"tampered/library_index.json",
         fmt::format("Error verifying signature of index '{}/tampered/library_index.json': BAD signature",
                     base)},
        {"unsigned/library_index.tar.bz2",
         fmt::format(
             "Error verifying signature of index '{}/unsigned/library_index.tar.bz2': the archive holds "
             "no library_index.json.sig",
             base)},
        {"unsigned/library_index.json",
         fmt::format("Error downloading index signature '{}/unsigned/library_index.json.sig': ", base)},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.address);
        use(refusal.address);
        const FinishedRun update = cli({"lib", "update-index"});
        EXPECT_EQ(update.exit_code, 1);
        EXPECT_TRUE(update.standard_error.starts_with("Error: " + refusal.error)) << update.standard_error;
        // The good index from the loop above must survive each refusal unchanged.
        EXPECT_EQ(read_file(installed), good);
    }
    // Nothing but the index is left in the data folder by the refused runs.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(m_temp / "data"), stdfs::directory_iterator()), 1);

    // Without a key the index is taken unchecked, as before.
    write_config(fmt::format("library:\n  index_url: {}/tampered/library_index.json\n", base));
    const FinishedRun unchecked = cli({"lib", "update-index"});
    EXPECT_EQ(unchecked.exit_code, 0) << unchecked.standard_error;
    // The tampered index now replaces the good one, so it was the key setting that caused the
    // refusals above and not the form of the file.
    EXPECT_EQ(read_file(installed), tampered);
}

TEST_F(LibCommands, FailsWhenNoIndexCanBeFetched) {
    serve({{"Helper", "1.0.0", "Helper", ""}});
    // The server is running and holds a good index, but has no folder named missing, so the
    // request for the index is what fails.
    write_config(fmt::format("library:\n  index_url: {}/missing/library_index.json\n", m_server->base_url()));
    // The first element spells out its type so that the list's element type can be deduced; the
    // other two are converted to it.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"lib", "install", "Helper"},
                                                      {"lib", "search", "helper"},
                                                      {"lib", "update-index"}}) {
        SCOPED_TRACE(arguments.back());
        const FinishedRun run = cli(arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The text ends at the opening quote, leaving the URL and the reason unchecked.
        EXPECT_TRUE(run.standard_error.starts_with("Error: Error downloading index '")) << run.standard_error;
    }
    EXPECT_TRUE(library_folders().empty());
    EXPECT_FALSE(stdfs::exists(m_temp / "data" / "library_index.json"));
}

TEST_F(LibCommands, RefusesAnArchiveWhoseChecksumDiffers) {
    // The replacement has the length of a real SHA-256 digest and the recorded size is still
    // right, so the archive differs from its index entry in the hash alone.
    serve({{"Helper", "1.0.0", "Helper", ""}}, std::string(64, '0'));
    // Fetching the index in its own step shows that it is accepted, and that the later failure
    // belongs to the archive.
    ASSERT_EQ(cli({"lib", "update-index"}).exit_code, 0);
    const FinishedRun install = cli({"lib", "install", "Helper"});
    EXPECT_EQ(install.exit_code, 1);
    EXPECT_EQ(install.standard_error, "Error: Helper@1.0.0: archive hash differs from hash in index\n");
    EXPECT_TRUE(library_folders().empty());
    // The rejected ZIP must not stay in the downloads folder either.
    EXPECT_FALSE(stdfs::exists(m_temp / "downloads" / "libraries" / "Helper-1.0.0.zip"));
}

TEST_F(LibCommands, InstallsAZipOnlyWhenUnsafeInstallIsEnabled) {
    // This test calls neither serve() nor the server: the ZIP is given by its path on disk.
    make_library_zip(m_served, {"Zip Lib", "2.0.0", "ZipLib", ""});
    const std::string zip = (m_served / "ZipLib-2.0.0.zip").string();
    // Only the directories are configured, so the setting has its default value.
    write_config("");

    const FinishedRun refused = cli({"lib", "install", "--zip-path", zip});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_error,
              "Error: --git-url and --zip-path are disabled by default, for more information see: "
              "https://arduino.github.io/arduino-cli/1.4/configuration/#configuration-keys\n");
    EXPECT_TRUE(library_folders().empty());

    // The configuration is the same as in the refused run; the environment variable alone makes
    // the difference.
    const FinishedRun installed =
        cli({"lib", "install", "--zip-path", zip}, {{"ARDUINO_LIBRARY_ENABLE_UNSAFE_INSTALL", "true"}});
    ASSERT_EQ(installed.exit_code, 0) << installed.standard_error;
    // The folder takes its name from the ZIP's root folder, while the list below shows the name
    // from library.properties.
    EXPECT_EQ(library_folders(), std::vector<std::string>{"ZipLib"});
    EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"Zip Lib", "2.0.0"}}));

    // The configuration file's setting enables it as well; a second install replaces the first.
    write_config("library:\n  enable_unsafe_install: true\n");
    // No environment is passed this time, so the setting in the file must be enough.
    EXPECT_EQ(cli({"lib", "install", "--zip-path", zip}).exit_code, 0);
    EXPECT_EQ(library_folders(), std::vector<std::string>{"ZipLib"});
}

TEST_F(LibCommands, RefusesHostileZipsAndLeavesNothingBehind) {
    // Installing from a ZIP has to be enabled, or the runs would fail for that reason before the
    // contents mattered.
    write_config("library:\n  enable_unsafe_install: true\n");
    write_text(m_served / "work" / "Linked" / "library.properties", "name=Linked\n");
    stdfs::create_symlink("/etc/passwd", m_served / "work" / "Linked" / "passwd");
    // -y stores the symbolic link itself; without it zip would follow the link and pack the
    // target's contents as an ordinary file.
    shell(m_served / "work", "zip -qry ../linked.zip Linked");
    // Takes the ZIP's name and the name of a second entry. writestr() stores that name as given,
    // so it can hold ".." or start with a slash, which zip would not produce from a folder.
    const std::string python = R"(python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr("Evil/library.properties", "name=Evil\n")
z.writestr(sys.argv[2], "escaped")
z.close()')";
    shell(m_served, python + " traversal.zip ../../escaped.txt");
    // The absolute path lies inside the temporary folder, so an escape can be detected and stays
    // within the test's own files.
    shell(m_served, python + " absolute.zip " + (m_temp / "absolute.txt").string());
    // Here no path leaves the folder; the ZIP is refused for having two root folders, Evil and
    // Other.
    shell(m_served, python + " two_roots.zip Other/x.h");

    for (const std::string_view name : {"linked.zip", "traversal.zip", "absolute.zip", "two_roots.zip"}) {
        SCOPED_TRACE(name);
        const FinishedRun run = cli({"lib", "install", "--zip-path", (m_served / name).string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.standard_error.starts_with("Error: ")) << run.standard_error;
        // Hidden entries count too, so a partly unpacked library or a staging folder would fail
        // this check.
        EXPECT_TRUE(library_folders().empty()) << fmt::format("{}", fmt::join(library_folders(), ", "));
    }
    // Where "../../escaped.txt" lands depends on where unpacking starts: from sketchbook/libraries
    // it reaches the temporary folder, and from a folder inside libraries it reaches sketchbook.
    // Both places are checked.
    EXPECT_FALSE(stdfs::exists(m_temp / "escaped.txt"));
    EXPECT_FALSE(stdfs::exists(m_temp / "sketchbook" / "escaped.txt"));
    EXPECT_FALSE(stdfs::exists(m_temp / "absolute.txt"));
}

}  // namespace
}  // namespace zarn::testing
