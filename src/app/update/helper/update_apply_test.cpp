/*
 * Checks that a signed update request is verified, unpacked beside the installed tree and made
 * current by switching one link, and that a refusal leaves the installation as it was. The fixture
 * builds a small installation and an installer archive with tar, then signs a manifest over the
 * archive's bytes with a test publisher. Since the manifest describes the archive as it is when
 * the request is written, packing comes before request() and tampering after it. Most tests call
 * the functions directly; the last one starts the real launcher script and helper program as
 * separate processes.
 */
#include "app/update/helper/update_apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <functional>

#include "app/records/app_update.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"
#include "update_protocol/test_publisher.hpp"

namespace zarn::app::update {
namespace {

using zarn::testing::read_file;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

// A per-user installation of 1.0.76 in a temporary home, and an installer of a newer version.
class UpdateApplyTest : public ::testing::Test {
protected:
    // The old tree gets no launcher, because the check for missing programs looks at the newly
    // unpacked tree alone. The package needs both bin/corvane and bin/zarn-lab to pass it.
    UpdateApplyTest() {
        write_tree_file(home() / "1.0.76" / "bin" / "corvane", "old");
        // The target is a bare folder name, as the update itself writes it, so it is resolved
        // against the home folder.
        std::filesystem::create_directory_symlink("1.0.76", home() / "current");
        // The archive has one top folder, which unpacking strips:
        // ZARN-V1.0.77-linux-x86_64/bin/corvane ends up as 1.0.77/bin/corvane in the home.
        write_tree_file(temp / "package" / "ZARN-V1.0.77-linux-x86_64" / "bin" / "corvane", "new");
        write_tree_file(temp / "package" / "ZARN-V1.0.77-linux-x86_64" / "bin" / "zarn-lab", "launcher");
        write_tree_file(temp / "package" / "ZARN-V1.0.77-linux-x86_64" / "package-id.txt",
                        "ZARN-V91-alpha-current-user\n");
        pack();
    }

    // Packs the package folder into the installer.
    void pack() const { pack(temp / "package", installer()); }

    // Returns void because ASSERT_EQ can only be used in such a function. The paths stand in
    // single quotes in the shell command, so they must not contain one themselves.
    static void pack(const std::filesystem::path& package, const std::filesystem::path& archive) {
        std::filesystem::create_directories(archive.parent_path());
        const std::string command = fmt::format("tar -C '{}' -czf '{}' ZARN-V1.0.77-linux-x86_64",
                                                package.string(), archive.string());
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::filesystem::path home() const { return temp / "home"; }
    std::filesystem::path installer() const { return temp / "updates" / "setup.tar.gz"; }

    // Writes the request for an offer of `version`, claiming `claimed` as the running version;
    // `envelope_change` may spoil the envelope.
    std::filesystem::path request(std::string_view version,
                                  const std::function<void(std::string&)>& envelope_change = nullptr,
                                  std::string claimed = "1.0.76") {
        // The manifest is made from the installer's bytes at this moment. A test that repacks the
        // installer must do so before calling request(), or the digest will not match.
        std::string envelope = publisher.envelope(json::serialize(
            update_protocol::testing::manifest_for(channel, version, read_file(installer()))));
        // The change comes after signing, so it damages a finished envelope instead of producing a
        // validly signed different one.
        if (envelope_change) {
            envelope_change(envelope);
        }
        // The install root is the versioned folder and not the link. The update accepts it only
        // while "current" leads to that same folder.
        const records::UpdateInstallRequest request{1, (home() / "1.0.76").string(), installer().string(),
                                                    envelope, std::move(claimed)};
        write_file(temp / "request.json", json::serialize(request));
        return temp / "request.json";
    }

    // Sorted because directory iteration has no defined order. Hidden names are included, so a
    // staging folder or a temporary link left in the home would show up in the comparison.
    std::vector<std::string> trees() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    zarn::testing::TempDir temp;
    update_protocol::testing::TestPublisher publisher;
    // Members are initialised in the order they are declared, so the channel must stay below the
    // publisher it is made from.
    update_protocol::Channel channel = publisher.channel("https://updates.example");
};

TEST_F(UpdateApplyTest, InstallsANewTreeBesideTheOldOneAndSwitchesTheLink) {
    const Result<std::filesystem::path> applied = apply_update_request(request("1.0.77"), channel, "1.0.76");
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, home() / "1.0.77");
    // read_symlink gives the stored text, which shows that the new link is relative like the old
    // one.
    EXPECT_EQ(std::filesystem::read_symlink(home() / "current"), "1.0.77");
    EXPECT_EQ(read_file(home() / "current" / "bin" / "corvane"), "new");
    EXPECT_EQ(read_file(home() / "1.0.76" / "bin" / "corvane"), "old");
    EXPECT_EQ(trees(), (std::vector<std::string>{"1.0.76", "1.0.77", "current"}));
}

// An extraction killed on its way left its staging folder; the next update removes it.
TEST_F(UpdateApplyTest, AnUpdateRemovesTheExtractionAKilledOneLeft) {
    // Both this folder and .notes begin with a dot, but only this one has the name of an
    // extraction. The user's hidden folder must survive, so the clean-up cannot go by the dot
    // alone.
    const std::filesystem::path left = home() / ".1.0.77.zarn-extract-0123456789abcdef0123456789abcdef";
    write_tree_file(left / "bin" / "corvane", "half");
    write_tree_file(home() / ".notes" / "a.txt", "mine");
    const Result<std::filesystem::path> applied = apply_update_request(request("1.0.77"), channel, "1.0.76");
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(trees(), (std::vector<std::string>{".notes", "1.0.76", "1.0.77", "current"}));
}

// Each row is stopped by a different check or by a different input to the same one, and the exact
// message tells which. The last row offers 1.0.50, newer than the claimed 0.0.1 but older than the
// installed 1.0.76, so it would pass if the claim were believed.
TEST_F(UpdateApplyTest, RefusalsChangeNothing) {
    const struct {
        const char* name;
        std::function<std::filesystem::path()> prepare;
        std::string message;
    } cases[] = {
        {"tampered installer",
         [&] {
             // The request is written first, so the manifest describes the intact archive. One
             // flipped bit keeps the length the same, which leaves the digest to notice the
             // change.
             const std::filesystem::path path = request("1.0.77");
             std::string bytes = read_file(installer());
             bytes[bytes.size() / 2] ^= 1;
             write_file(installer(), bytes);
             return path;
         },
         "安装包校验失败，请重新下载"},
        {"bad signature",
         [&] {
             return request("1.0.77", [](std::string& envelope) {
                 // The searched text is 13 characters long, so adding 14 lands on the second
                 // character of the signature value. A '0' becomes '1' and anything else becomes
                 // '0', so the character is certain to change.
                 const std::size_t at = envelope.find("\"signature\":\"") + 14;
                 envelope[at] = envelope[at] == '0' ? '1' : '0';
             });
         },
         "更新签名验证失败，未下载或运行安装包"},
        {"installer without the launcher",
         [&] {
             // This offer passes verification and is unpacked before the missing program is found.
             // The list of trees checked below therefore also proves that the unpacked folder was
             // removed again.
             std::filesystem::remove(temp / "package" / "ZARN-V1.0.77-linux-x86_64" / "bin" / "zarn-lab");
             pack();
             return request("1.0.77");
         },
         "The installer of 1.0.77 holds no bin/zarn-lab"},
        {"downgrade", [&] { return request("1.0.75"); },
         "Version 1.0.75 is not newer than the installed 1.0.76"},
        {"same version", [&] { return request("1.0.76"); },
         "Version 1.0.76 is not newer than the installed 1.0.76"},
        {"downgrade by a request that claims an older running version",
         [&] { return request("1.0.50", nullptr, "0.0.1"); },
         "Version 1.0.50 is not newer than the installed 1.0.76"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved before prepare() runs, since some rows rewrite the installer. It is put back at
        // the end of the row, so the next one starts from the intact archive.
        const std::string original = read_file(installer());
        const Result<std::filesystem::path> applied = apply_update_request(c.prepare(), channel, "1.0.76");
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, c.message);
        EXPECT_EQ(std::filesystem::read_symlink(home() / "current"), "1.0.76");
        EXPECT_EQ(trees(), (std::vector<std::string>{"1.0.76", "current"}));
        write_file(installer(), original);
    }
}

// The installer unpacked is the file that was checked, whatever its path names after the check.
TEST_F(UpdateApplyTest, TheInstallerCheckedIsTheOneInstalled) {
    // Another installer of the same version, with a tree of its own.
    const std::filesystem::path other_package = temp / "other-package" / "ZARN-V1.0.77-linux-x86_64";
    // The other archive has the same version and both programs, so it would install without
    // complaint if it were unpacked. The text "other" and extra.txt are what give it away.
    write_tree_file(other_package / "bin" / "corvane", "other");
    write_tree_file(other_package / "bin" / "zarn-lab", "launcher");
    write_tree_file(other_package / "extra.txt", "not in the checked installer");
    const std::filesystem::path other = temp / "other.tar.gz";
    const std::filesystem::path updates = installer().parent_path();
    // Each change happens between the check and the installation. The installation must read from
    // the file opened during the check, as the path then leads to another archive or to nothing.
    const struct {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"another installer renamed over it", [&] { std::filesystem::rename(other, installer()); }},
        {"a link to another installer in its place",
         [&] {
             std::filesystem::remove(installer());
             std::filesystem::create_symlink(other, installer());
         }},
        {"its folder replaced by a link to a folder holding another",
         [&] {
             std::filesystem::rename(updates, temp / "checked-updates");
             std::filesystem::create_directories(temp / "other-updates");
             std::filesystem::rename(other, temp / "other-updates" / installer().filename());
             std::filesystem::create_directory_symlink(temp / "other-updates", updates);
         }},
        {"removed", [&] { std::filesystem::remove(installer()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left. The updates folder may be a link by now, and
        // remove_all deletes the link itself, not the folder behind it. A remaining 1.0.77 would
        // make the next tree take a name with a random tail.
        for (const std::filesystem::path& left : {updates, temp / "checked-updates", temp / "other-updates",
                                                  home() / "1.0.77", home() / "current"}) {
            std::filesystem::remove_all(left);
        }
        // The request names 1.0.76 as its install root, and the installation is refused unless
        // "current" leads there, so the link is set back after the previous row switched it.
        std::filesystem::create_directory_symlink("1.0.76", home() / "current");
        pack();
        // Packed anew for each row, because two of the changes move this archive away.
        pack(other_package.parent_path(), other);
        // The result holds the installer open, so it has to live until the installation is done.
        // That is why the two steps are called separately here and not through
        // apply_update_request.
        const Result<VerifiedUpdate> verified = verify_update_request(request("1.0.77"), channel, "1.0.76");
        ASSERT_TRUE(verified) << verified.error().message;
        row.change();
        const Result<std::filesystem::path> installed = install_verified_update(*verified);
        ASSERT_TRUE(installed) << installed.error().message;
        // This holds even for the removed installer: on Linux an unlinked file keeps its content
        // as long as a descriptor to it is open.
        EXPECT_EQ(read_file(home() / "current" / "bin" / "corvane"), "new");
        EXPECT_FALSE(std::filesystem::exists(home() / "current" / "extra.txt"));
    }
}

// The launcher of a tree whose corvane hands over the prepared request on its first run only and
// counts its runs; the new version's corvane leaves a mark.
TEST_F(UpdateApplyTest, LauncherAppliesTheHandedOverUpdateAndStartsWhatCurrentNames) {
    const std::filesystem::path launcher = zarn::testing::source_dir() / "src/app/update/helper/launcher.sh";
    // Overwriting is needed because the fixture already put a placeholder launcher into the
    // package. The execute permission is added explicitly, as these files are started as programs.
    const auto install_program = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    };
    const auto install_script = [&](const std::filesystem::path& to, std::string_view text) {
        write_tree_file(to, text);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    };
    // The storage script every tree carries, run by the system's Node.js.
    const auto install_storage = [&](const std::filesystem::path& tree) {
        install_script(tree / "engine" / "runtime" / "node", "#!/bin/sh\nexec node \"$@\"\n");
        install_program(zarn::testing::source_dir() / "src/app/dispatch/storage_script/storage-cli.mjs",
                        tree / "engine" / "scripts" / "storage-cli.mjs");
    };
    const std::filesystem::path old_tree = home() / "1.0.76";
    install_program(launcher, old_tree / "bin" / "zarn-lab");
    install_storage(old_tree);
    // The helper goes into the old tree, since an update is applied by the tree being replaced. It
    // compares offers with the version compiled into it, not with the folder name, so that version
    // must lie from 1.0.50 up to, but not including, 1.0.77 for both halves of this test.
    install_program(zarn::testing::program_path("update-helper"),
                    old_tree / "engine" / "bin" / "update-helper");
    // The first run leaves the handed-over mark and copies the request to the path given in its
    // environment. A later run finds the mark and exits without a request, which lets the launcher
    // finish.
    install_script(old_tree / "bin" / "corvane", R"(#!/bin/sh
echo run >> "$ZARN_TEST_HOME/old-runs"
[ -e "$ZARN_TEST_HOME/handed-over" ] && exit 0
touch "$ZARN_TEST_HOME/handed-over"
cp "$ZARN_TEST_HOME/request.json" "$ZARN_UPDATE_REQUEST_PATH"
)");
    const std::filesystem::path package = temp / "package" / "ZARN-V1.0.77-linux-x86_64";
    install_program(launcher, package / "bin" / "zarn-lab");
    install_storage(package);
    // Writes down its arguments, so the test can see that those given to the old launcher reach
    // the new version.
    install_script(package / "bin" / "corvane", "#!/bin/sh\necho \"$@\" > \"$ZARN_TEST_HOME/new-ran\"\n");
    // The fixture's archive still holds the placeholder programs, so it is packed again before
    // either request is signed.
    pack();
    // The helper runs as its own process and cannot see the fixture's channel object, so the
    // channel is handed to it as a file.
    write_file(temp / "channel.json", update_protocol::testing::channel_document(channel));
    const std::vector<platform::process::EnvironmentEdit> environment = {
        {"ZARN_TEST_HOME", temp.path().string()},
        {"ZARN_UPDATE_CHANNEL_PATH", (temp / "channel.json").string()},
        {"XDG_RUNTIME_DIR", temp.path().string()},
        {"ZARN_V91_DATA_ROOT", (temp / "store").string()},
    };

    // A refused update: the old version starts again, nothing changed. The request claims a running
    // version older than the offer; the helper judges by its own tree's version.
    request("1.0.50", nullptr, "0.0.1");
    zarn::testing::FinishedRun run =
        zarn::testing::run_to_end(home() / "current" / "bin" / "zarn-lab", {"--x"}, environment);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    // Two runs: the first hands over the request, the helper refuses it, and the launcher starts
    // the same version once more.
    EXPECT_EQ(read_file(temp / "old-runs"), "run\nrun\n");
    EXPECT_EQ(std::filesystem::read_symlink(home() / "current"), "1.0.76");

    // Without the mark the old program hands over a request again, this time one that the helper
    // accepts.
    std::filesystem::remove(temp / "handed-over");
    request("1.0.77");
    run = zarn::testing::run_to_end(home() / "current" / "bin" / "zarn-lab", {"--x"}, environment);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(std::filesystem::read_symlink(home() / "current"), "1.0.77");
    // The new program ran through the switched link and received the original argument, all within
    // one launch.
    EXPECT_EQ(read_file(temp / "new-ran"), "--x\n");
    // The old tree stays in place after the switch, with its program still the script written
    // above.
    EXPECT_EQ(read_file(old_tree / "bin" / "corvane").substr(0, 9), "#!/bin/sh");
}

}  // namespace
}  // namespace zarn::app::update
