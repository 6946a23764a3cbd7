/*
 * Runs library installs, repository listings and address parsing end to end against HTTP servers
 * on the loopback interface. The fixture builds file trees and a ZIP in a temporary folder, starts
 * two servers that play GitHub and Gitee over them, and hands their base addresses to the code
 * under test. The tests then pass an address to install() and compare the returned text, the files
 * on disk, the debug log and the emptied temporary folder. Two suites without the fixture follow:
 * one parses repository addresses, the other reads service addresses from a made-up environment.
 */
#include "app/libraries/registry_install.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include <fmt/format.h>

#include "app/libraries/install_debug_log.hpp"
#include "app/libraries/library_listing.hpp"
#include "base/json/reader.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Stored both as a raw file and inside the archive, so the listing and the install read the same
// manifest.
constexpr std::string_view k_library_json =
    R"({"id":"Blinker","name":"Blinker","version":"1.2.0","sentence":"Blinks"})";
// Compared with the installed header byte for byte, which shows that the content arrived and not
// just the file name.
constexpr std::string_view k_header = "#pragma once\ninline int blinker_period() { return 500; }\n";

// A ZIP of `folder`'s content as a repository archive holds it: below one top folder.
void zip_as_archive(const fs::path& folder, const fs::path& zip) {
    // The shell enters the parent folder first, so the walk starts at the bare folder name and
    // entries are stored as "libs-dev/...". After that change of folder `zip` must be an absolute
    // path. The script stands in double quotes for the shell and therefore uses single quotes for
    // its own strings.
    const auto result = run_command("cd '" + folder.parent_path().string() +
                                    "' && python3 -c \"import os,sys,zipfile\n"
                                    "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                    "for d,_,fs in sorted(os.walk(sys.argv[2])):\n"
                                    "  for f in sorted(fs): z.write(os.path.join(d,f))\" '" +
                                    zip.string() + "' '" + folder.filename().string() + "'");
    // A fatal assertion leaves just this helper: the caller goes on after a failure.
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// The status stays at the default of CannedResponse. Callers may still change other fields, as
// SetUp does with the announced length.
CannedResponse answer(std::string body) {
    CannedResponse response;
    response.body = std::move(body);
    return response;
}

// `location` is either a path, which the client has to resolve against the address it asked, or a
// full address for the refusal cases. The extra header is a complete line and so brings its own
// CRLF.
CannedResponse redirect(std::string_view location) {
    CannedResponse response;
    response.status = 302;
    response.extra_headers = "Location: " + std::string(location) + "\r\n";
    return response;
}

// GoogleTest makes a new fixture object for each test, so no test sees another's files or servers.
// Members are destroyed in reverse order: the servers and the pool end before `temp`, whose tree
// they use.
class RegistryInstall : public ::testing::Test {
protected:
    // The order is fixed by what each step needs: the trees, the ZIP made from them, the servers
    // over both, and last the addresses, which contain the servers' ports.
    void SetUp() override {
        ZARN_REQUIRE_TOOL("python3");
        // A GitHub-style repository o/libs whose default branch "dev" holds Blinker/library.json.
        write_tree_file(served() / "raw/o/libs/dev/Blinker/library.json", k_library_json);
        // An address names the folder Blinker, but in the archive it lies below libs-dev, so the
        // install has to step over that top folder to find it.
        write_tree_file(temp / "archive/libs-dev/Blinker/library.json", k_library_json);
        write_tree_file(temp / "archive/libs-dev/Blinker/src/Blinker.h", k_header);
        // Archives redirect to another address, as on the real service.
        fs::create_directories(served() / "codeload");
        zip_as_archive(temp / "archive/libs-dev", served() / "codeload/libs-dev.zip");
        // Listed paths get a fixed answer; the ZIP itself comes from the served folder. The
        // branch, the ref with a slash and the tag all lead to the same ZIP, so the tests differ
        // in the address alone. "/loop.zip" redirects to itself and never ends.
        github.emplace(
            std::map<std::string, CannedResponse>{
                {"/o/libs/archive/refs/heads/dev.zip", redirect("/codeload/libs-dev.zip")},
                {"/o/libs/archive/refs/heads/feature/x.zip", redirect("/codeload/libs-dev.zip")},
                {"/repos/o/libs/zipball/v1.2.0", redirect("/codeload/libs-dev.zip")},
                {"/loop.zip", redirect("/loop.zip")},
                {"/to-file.zip", redirect("file:///etc/passwd")},
                {"/to-remote.zip", redirect("http://gitee.example/x.zip")},
                {"/repos/o/libs", answer(R"({"default_branch":"dev"})")},
                {"/repos/o/libs/releases", answer("[]")},
                {"/repos/o/libs/git/trees/dev",
                 answer(R"({"tree":[{"path":"Blinker","type":"tree"},)"
                        R"({"path":"Blinker/library.json","type":"blob"},)"
                        R"({"path":"Blinker/src/Blinker.h","type":"blob"}]})")}},
            served());
        // A Gitee-style repository go/glib on "master" that has no archive, only raw files.
        write_tree_file(temp / "gitee/go/glib/raw/master/library.json",
                        R"({"id":"Glib","name":"Glib","version":"0.1.0"})");
        write_tree_file(temp / "gitee/go/glib/raw/master/src/Glib.h", "#pragma once\n");
        // Served under the percent-encoded name the request must use.
        write_tree_file(temp / "gitee/go/glib/raw/master/src/My%20File%231.h", "#pragma once\n");
        // The body has two bytes, but the announced length is 256 * 1048576 + 1 = 268435457, one
        // more than the limit of 268435456 in the expected error. The refusal needs no real
        // transfer of that size.
        CannedResponse big = answer("PK");
        big.announced_length = (256ull << 20) + 1;
        // The tree holds three blobs and one folder, which is why the log must speak of 3 files.
        // There is no answer for an archive of go/glib, so asking for one ends in a 404.
        gitee.emplace(
            std::map<std::string, CannedResponse>{
                {"/api/v5/repos/go/glib/git/trees/master",
                 answer(R"({"tree":[{"path":"library.json","type":"blob","sha":"1"},)"
                        R"({"path":"src","type":"tree","sha":"2"},{"path":"src/Glib.h","type":"blob"},)"
                        R"({"path":"src/My File#1.h","type":"blob"}]})")},
                {"/big.zip", big},
                {"/garbage.zip", answer("PK\x03\x04 and then garbage")}},
            temp / "gitee");
        // Raw content comes from another host name, as on the real service.
        // Library archives come from the web host; the board packages' archive host is not used.
        addresses = ServiceAddresses{github->base_url(), github->base_url(),
                                     "http://localhost:" + std::to_string(github->port()) + "/raw",
                                     "http://127.0.0.1:9", gitee->base_url()};
        // The tests later demand that this folder is empty, so it is there from the start.
        fs::create_directories(temp / "tmp");
        fs::create_directories(temp / "data");
    }

    // Root of what the first server hands out. The tree the ZIP is made from stays outside it.
    fs::path served() const { return temp / "served"; }
    // Two roots, then the folder for temporary work. Installed libraries appear below the second
    // root, in "libraries/<board>".
    UrlInstallPlaces places() const { return {{temp / "desktop", temp / "data"}, temp / "tmp"}; }

    std::string install(std::string_view url) { return install_on(workers, url); }

    // Folds both outcomes into one string, the installed library's name or the error message, so a
    // test needs one comparison and shows the message when an install fails unexpectedly. The
    // board is fixed, which is why the tests look in arduino_avr_uno.
    std::string install_on(runtime::ThreadPool& pool, std::string_view url) {
        const auto installed =
            install_library_from_url(url, "arduino:avr:uno", std::nullopt, places(), addresses, pool);
        return installed ? *installed : installed.error().message;
    }

    TempDir temp;
    runtime::ThreadPool workers{"zarn-blocking", 16};
    // Optional, so that SetUp can start the server once its files and answers are ready.
    std::optional<LoopbackServer> github;
    std::optional<LoopbackServer> gitee;
    // Filled at the end of SetUp, when both ports are known.
    ServiceAddresses addresses;
};

// Follows the whole path: list a repository, take the address out of the entry, install from it
// and list the board's libraries. The address is taken from the listing, so listing and install
// have to agree on its form.
TEST_F(RegistryInstall, ListsARepositoryInstallsItsEntryAndListsItForTheBoard) {
    const auto listing =
        fetch_custom_registry_entries(github->base_url() + "/o/libs", std::nullopt, addresses, workers);
    ASSERT_TRUE(listing) << listing.error().message;
    const json::Value document = json::parse(*listing).value();
    const json::Array& entries = document.as_object().find("libraries")->as_array();
    ASSERT_EQ(entries.size(), 1U) << *listing;
    const std::string url = entries[0].as_object().find("url")->as_string();
    // No argument names the branch: "dev" comes from the default_branch answer. The fragment
    // carries the folder inside the archive.
    EXPECT_EQ(url, github->base_url() + "/repos/o/libs/zipball/dev#subdir=Blinker");

    EXPECT_EQ(install(url), "Blinker");
    const fs::path installed = temp / "data/libraries/arduino_avr_uno/Blinker";
    EXPECT_EQ(read_file(installed / "src/Blinker.h"), k_header);
    EXPECT_NE(read_file(installed / ".zarn-user-installed.json").find("\"registry\""), std::string::npos);
    const auto listed =
        list_libraries_for_board(places().roots, std::string("arduino:avr:uno"), std::nullopt).value();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].id, "Blinker");
    EXPECT_TRUE(listed[0].user_installed);
    const std::string log = read_install_debug_log(temp / "data").value();
    EXPECT_NE(log.find("Install OK: Blinker\n"), std::string::npos) << log;
    // A successful install has to clear its temporary files too.
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));

    // A plain registry address is answered as it came.
    EXPECT_EQ(*fetch_custom_registry_entries(github->base_url() + "/repos/o/libs", std::string("other"),
                                             addresses, workers),
              R"({"default_branch":"dev"})");
}

// The archive request ends in a 404, so the install turns to the tree listing and fetches the
// files one by one. The log has to show both steps.
TEST_F(RegistryInstall, GiteeLocatorFallsBackToRawFilesWhenTheArchiveIsMissing) {
    EXPECT_EQ(install("gitee-raw://go/glib/master"), "Glib");
    EXPECT_TRUE(fs::is_regular_file(temp / "data/libraries/arduino_avr_uno/Glib/src/Glib.h"));
    const std::string log = read_install_debug_log(temp / "data").value();
    EXPECT_NE(log.find("] Gitee archive unavailable; trying raw files: Archive HTTP 404 Not Found\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] 3 files to download\n"), std::string::npos) << log;
    // The request must use %20 and %23, since a bare '#' would start a fragment, but the file on
    // disk carries the name from the listing.
    EXPECT_TRUE(fs::is_regular_file(temp / "data/libraries/arduino_avr_uno/Glib/src/My File#1.h"));
    // A second install within the minute lists the tree from memory.
    EXPECT_EQ(install("gitee-raw://go/glib/master"), "Glib");
    const std::string again = read_install_debug_log(temp / "data").value();
    std::size_t listings = 0;
    // Searching on from at + 1 keeps the loop from finding the same hit again. The log still holds
    // the first install's line, and the second install must add none.
    for (std::size_t at = again.find("] Fetching tree: "); at != std::string::npos;
         at = again.find("] Fetching tree: ", at + 1)) {
        ++listings;
    }
    EXPECT_EQ(listings, 1U) << again;
}

// The only worker is held by a task that waits for the promise, so nothing else put on this pool
// can start. The install has to get on without it; one that waited for a worker would hang here.
TEST_F(RegistryInstall, ARawInstallFinishesWhileEveryWorkerOfItsPoolIsBusy) {
    runtime::ThreadPool busy{"busy", 1};
    std::promise<void> release;
    // A shared future can be copied, which keeps the lambda copyable; a plain std::future would
    // make it move-only.
    busy.execute([held = release.get_future().share()] { held.wait(); });
    EXPECT_EQ(install_on(busy, "gitee-raw://go/glib/master"), "Glib");
    // Lets the held task end, so the worker is free when the pool is destroyed.
    release.set_value();
}

// Each row pairs an address with its full error text, so a change of wording fails here as well.
// The checks after the loop show that no refused install left a file behind.
TEST_F(RegistryInstall, RefusesBadAddressesAndWritesNothing) {
    // A bare '#' counts as a subdirectory that is empty, hence the message that ends after the
    // colon. The loop is given up after ten redirects, and its message names the address.
    // Redirects are judged by their target: neither a file address nor plain http to another host
    // is followed.
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"gitee-raw://../glib/master", "Invalid Gitee repository locator"},
        {"gitee-raw://go/glib/master#", "Unsafe package subdirectory: "},
        {"gitee-raw://go/glib/master#subdir=../x", "Unsafe package subdirectory: ../x"},
        {"not a url", "Invalid registry URL: relative URL without a base"},
        {gitee->base_url() + "/big.zip", "Download exceeds size limit (268435456 bytes)"},
        {github->base_url() + "/loop.zip",
         "Download failed: Too many redirects (10) from " + github->base_url() + "/loop.zip"},
        {github->base_url() + "/to-file.zip",
         "Download failed: Redirect to an address that is neither https nor on this machine refused: "
         "file:///etc/passwd"},
        {github->base_url() + "/to-remote.zip",
         "Download failed: Redirect to an address that is neither https nor on this machine refused: "
         "http://gitee.example/x.zip"},
    };
    for (const auto& row : cases) {
        // All rows share the same assertion line, so the trace is what names the failing address.
        SCOPED_TRACE(row.url);
        EXPECT_EQ(install(row.url), row.error);
    }
    // Just the start of the message is fixed here; the rest is left open.
    EXPECT_TRUE(install("file:///etc/passwd").starts_with("Download failed: "))
        << install("file:///etc/passwd");
    // The body begins like a ZIP entry but is no archive, so the download itself succeeds and the
    // failure comes from reading it.
    EXPECT_NE(install(gitee->base_url() + "/garbage.zip"), "");
    EXPECT_FALSE(fs::exists(temp / "data/libraries/arduino_avr_uno/Glib"));
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
    // The board's folder may be missing or be there without content. Both mean that no library
    // came in.
    const auto scope = temp / "data/libraries/arduino_avr_uno";
    EXPECT_TRUE(!fs::exists(scope) || fs::is_empty(scope));
}

TEST_F(RegistryInstall, AnApiArchiveOfAnyRefInstalls) {
    // A ref with '/' is a branch archive of the web host; a tag has none and comes through the API
    // address itself, which redirects.
    for (const std::string ref : {"feature/x", "v1.2.0"}) {
        SCOPED_TRACE(ref);
        // Both refs end at the same libs-dev.zip, so the same folder and header are expected for
        // each.
        EXPECT_EQ(install(github->base_url() + "/repos/o/libs/zipball/" + ref + "#subdir=Blinker"),
                  "Blinker");
        EXPECT_EQ(read_file(temp / "data/libraries/arduino_avr_uno/Blinker/src/Blinker.h"), k_header);
        // Without this, the header left by the first ref could satisfy the check for the second.
        fs::remove_all(temp / "data/libraries");
    }
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
}

// Each of three repositories breaks one bound: "declared" names too large a size in its listing,
// "lying" names none and grows too large while downloading, and "cut" has a listing marked as
// truncated. None has an archive, so each error has two lines, the archive's and the fallback's.
TEST_F(RegistryInstall, GiteeRawFilesStayWithinTheirBoundsAndAPartialListingInstallsNothing) {
    const std::string library = R"({"path":"library.json","type":"blob"})";
    // 67108865 is 64 * 1048576 + 1, one byte over the limit, so the listing alone is enough to
    // refuse the package.
    gitee->respond("/api/v5/repos/go/declared/git/trees/master", [](const auto&) {
        return answer(R"({"tree":[{"path":"library.json","type":"blob","size":67108865}]})");
    });
    // The handler refers to the local `library`, so it may be called only while this test body
    // runs.
    gitee->respond("/api/v5/repos/go/cut/git/trees/master",
                   [&](const auto&) { return answer(R"({"truncated":true,"tree":[)" + library + "]}"); });
    // Five files of 13 MiB whose listing declares no size: 65 MiB in all.
    std::string tree = R"({"tree":[)" + library;
    // Each file is below the limit by itself, so a total over all files is needed to refuse them:
    // four parts make 52 MiB and fit, the fifth goes past 64 MiB.
    for (int file = 0; file < 5; ++file) {
        // Doubled braces are literal braces for fmt. The text stays an open array here; the tree
        // handler adds the closing "]}".
        tree += fmt::format(R"(,{{"path":"src/part{}.h","type":"blob"}})", file);
        gitee->respond(fmt::format("/go/lying/raw/master/src/part{}.h", file),
                       [](const auto&) { return answer(std::string(13u << 20, 'x')); });
    }
    gitee->respond("/api/v5/repos/go/lying/git/trees/master",
                   [tree](const auto&) { return answer(tree + "]}"); });
    gitee->respond("/go/lying/raw/master/library.json",
                   [](const auto&) { return answer(R"({"id":"Lying","version":"1.0.0"})"); });
    const struct {
        std::string repository;
        std::string error;
    } cases[] = {
        {"declared", "Download exceeds size limit (67108864 bytes)"},
        {"lying", "Download exceeds size limit (67108864 bytes)"},
        {"cut", "Gitee tree listing is truncated; the package has too many files for the raw install"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.repository);
        EXPECT_EQ(install("gitee-raw://go/" + row.repository + "/master"),
                  "Gitee archive: Archive HTTP 404 Not Found\nGitee raw fallback: " + row.error);
    }
    // The server's record of requests shows that the declared size was refused before a single raw
    // file was asked for.
    for (const auto& request : gitee->received()) {
        EXPECT_EQ(request.head.find("/go/declared/raw/"), std::string::npos) << request.head;
    }
    const auto scope = temp / "data/libraries/arduino_avr_uno";
    EXPECT_TRUE(!fs::exists(scope) || fs::is_empty(scope));
}

// The server answers just the repository lookup. "trunk" in an expected value therefore shows that
// the default branch was asked for, while "dev" was read from the address.
TEST(RepositoryLocation, ReadsFolderAndFrontPageAddresses) {
    LoopbackServer api(
        std::map<std::string, CannedResponse>{{"/repos/o/r", answer(R"({"default_branch":"trunk"})")}});
    const ServiceAddresses addresses{api.base_url(), api.base_url(), api.base_url(), api.base_url(),
                                     "https://gitee.example"};
    const std::string web = api.base_url();
    // Joins the four fields with '|' and puts '-' for a missing subdirectory, so one string covers
    // both a parsed address and an error message.
    const auto location = [&](std::string url) {
        const auto read = parse_repository_url(url, std::nullopt, addresses);
        return read ? read->owner + "|" + read->repository + "|" + read->branch + "|" +
                          read->subdirectory.value_or("-")
                    : read.error().message;
    };
    // The ".git" ending and the trailing '/' are not part of the repository's name.
    EXPECT_EQ(location(web + "/o/r.git/"), "o|r|trunk|-");
    EXPECT_EQ(location(web + "/o/r#readme"), "o|r|trunk|-");
    // The first segment after "/tree/" is the branch and the rest is the folder, without its
    // trailing '/'.
    EXPECT_EQ(location(web + "/o/r/tree/dev/lib/a/"), "o|r|dev|lib/a");
    EXPECT_EQ(location(web + "/o/r/tree/dev"), "o|r|dev|-");
    EXPECT_EQ(location(web + "/o/r/tree/dev/../x"), "Unsafe cloud repository subdirectory: ../x");
    EXPECT_EQ(location(web + "/o/r/blob/dev/a.h"),
              "Unsupported GitHub URL format. Use repository URL or /tree/<branch>/<path>.");
    EXPECT_EQ(location(web + "/o/r.zip"),
              "ZIP URL does not support package listing. Please use repository URL or /tree URL.");
    EXPECT_EQ(location(" "), "Cloud repository URL is empty");
}

// The lookup knows one variable, so the other four addresses keep their defaults; the last check
// shows this for the API address.
TEST(ServiceAddresses, AcceptHttpsAndLoopbackHttpOnly) {
    const auto read = [](std::string value) {
        return read_service_addresses([value](std::string_view name) -> std::optional<std::string> {
            return name == "ZARN_GITEE_BASE" ? std::optional<std::string>(value) : std::nullopt;
        });
    };
    EXPECT_EQ(read("http://127.0.0.1:8080/")->gitee, "http://127.0.0.1:8080");
    EXPECT_EQ(read("https://gitee.example")->gitee, "https://gitee.example");
    EXPECT_FALSE(read("http://gitee.example"));
    // A name that only begins like a loopback address is a remote host.
    EXPECT_FALSE(read("http://127.0.0.1.gitee.example"));
    EXPECT_FALSE(read("http://127.0.0.1@gitee.example"));
    EXPECT_FALSE(read("file:///tmp"));
    EXPECT_EQ(read("https://gitee.example")->github_api, "https://api.github.com");
}

}  // namespace
}  // namespace zarn::app::libraries
