// The build cache's cores: a new build folder takes the core another compiled, an entry is whole or
// absent whatever stops its publication, and each instance and each set of board options has its own.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "cli/compile/link_reuse.hpp"
#include "platform/fs/fd.hpp"
#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

bool compiles_core(const std::string& verbose_output) {
    const auto compiles = object_compiles(verbose_output);
    return std::any_of(compiles.begin(), compiles.end(),
                       [](const std::string& line) { return line.find("/core/") != std::string::npos; });
}

// A verbose build that took its core from the cores of `cache` instead of compiling it.
void expect_core_from(const ToolResult& result, const fs::path& cache) {
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(compiles_core(result.out)) << result.out;
    EXPECT_NE(result.out.find("Using precompiled core: " + (board_part(cache) / "cores").string()), std::string::npos)
        << result.out;
}

TEST_F(CliCompile, ANewBuildFolderTakesTheCachedCoreAndGivesTheSameFirmware) {
    const fs::path folder = sketch("ticks", k_serial_sketch);
    const ToolResult full = compile(folder, m_temp / "full", {"--verbose"});
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_TRUE(compiles_core(full.out));
    // One archiver run holds every core object, in the order they were compiled.
    const ToolResult members = run({"avr-ar", "t", (m_temp / "full" / "core" / "core.a").string()});
    ASSERT_EQ(members.status, 0) << members.err;
    std::string expected;
    const auto rows = json::parse(read_file(m_temp / "full" / "compile_commands.json"));
    ASSERT_TRUE(rows);
    for (const json::Value& row : rows->as_array()) {
        const auto& arguments = row.as_object().find("arguments")->as_array();
        const std::string object =
            (std::find(arguments.begin(), arguments.end(), json::Value("-o")) + 1)->as_string();
        if (object.find("/core/") != std::string::npos) {
            expected += fs::path(object).filename().string() + "\n";
        }
    }
    EXPECT_GT(expected.size(), 100U);
    EXPECT_EQ(members.out, expected);

    expect_core_from(compile(folder, m_temp / "second", {"--verbose"}), m_temp / "cache");
    EXPECT_TRUE(firmware(m_temp / "second", "ticks") == firmware(m_temp / "full", "ticks"));

    // A damaged entry is not used: the core is compiled again and the entry replaced.
    fs::path archive;
    for (const auto& entry : fs::directory_iterator(board_part(m_temp / "cache") / "cores")) {
        archive = entry.path() / "core.a";
    }
    fs::resize_file(archive, fs::file_size(archive) / 2);
    const ToolResult damaged = compile(folder, m_temp / "third", {"--verbose"});
    ASSERT_EQ(damaged.status, 0) << damaged.out << damaged.err;
    EXPECT_TRUE(compiles_core(damaged.out));
    EXPECT_TRUE(firmware(m_temp / "third", "ticks") == firmware(m_temp / "full", "ticks"));
    EXPECT_TRUE(read_file(archive) == read_file(m_temp / "third" / "core" / "core.a"));

    // "cache clean" empties the build cache too.
    ASSERT_EQ(run({k_cli.string(), "--config-file", m_config.string(), "cache", "clean"}).status, 0);
    EXPECT_FALSE(fs::exists(board_part(m_temp / "cache") / "cores"));
}

// The names of the objects below a build folder's core folder, sorted.
std::vector<std::string> core_objects(const fs::path& build) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(build / "core")) {
        if (entry.path().extension() == ".o") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CliCompile, ACoreFromTheCacheHasItsObjectsForEveryHookAfterTheCompilesAndOnceTheBuildEnds) {
    // The link reads only the archive, so the objects of a core from the cache are copied beside it;
    // a hook after the compiles may read them, so it finds them all, and so does whatever reads the
    // build folder once the compile ended. The next build of the folder takes the core it holds.
    const fs::path folder = sketch("hooked", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "full").status, 0);
    const std::vector<std::string> objects = core_objects(m_temp / "full");
    ASSERT_GT(objects.size(), 10U);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"no hook", {}},
        {"a hook before the link",
         {"--build-property", "recipe.hooks.linking.prelink.1.pattern=/bin/sh -c \"ls core > seen-by-hook\""}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [description, hooks] = cases[index];
        SCOPED_TRACE(description);
        const fs::path build = m_temp / fmt::format("restored{}", index);
        std::vector<std::string> verbose = hooks;
        verbose.push_back("--verbose");
        expect_core_from(compile(folder, build, verbose), m_temp / "cache");
        EXPECT_EQ(core_objects(build), objects);
        if (!hooks.empty()) {
            std::vector<std::string> seen;
            for (const std::string& line : sorted_lines(read_file(build / "seen-by-hook"))) {
                if (line.ends_with(".o")) {
                    seen.push_back(line);
                }
            }
            EXPECT_EQ(seen, objects);
        }
        const ToolResult again = compile(folder, build, verbose);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.out.find("Using previously compiled file: " + (build / "core" / "core.a").string()),
                  std::string::npos)
            << again.out;
        EXPECT_TRUE(firmware(build, "hooked") == firmware(m_temp / "full", "hooked"));
    }
}

// The link takes a restored archive's digest from its copy only while the copy is unchanged: a hook that
// rewrites the archive after the compiles has what it left recorded, and the next build of the folder
// takes the core from the cache again and links the firmware of a clean build.
TEST_F(CliCompile, ARestoredCoreChangedBeforeTheLinkIsRecordedAsItIs) {
    const fs::path folder = sketch("rewritten", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "full").status, 0);
    const fs::path build = m_temp / "restored";
    const fs::path archive = build / "core" / "core.a";
    // The archive's digest in the link's record.
    const auto recorded_archive = [&]() -> std::string {
        const auto record = ::zarn::cli::compile::parse_link_record(read_file(build / "link.cache"));
        if (!record || !record->inputs.contains(archive.string())) {
            return "none";
        }
        return record->inputs.at(archive.string()).digest;
    };
    const std::vector<std::string> rewriting{
        "--verbose", "--build-property",
        "recipe.hooks.sketch.postbuild.1.pattern="
        "\"{compiler.path}{compiler.ar.cmd}\" d core/core.a HardwareSerial3.cpp.o"};
    expect_core_from(compile(folder, build, rewriting), m_temp / "cache");
    const ToolResult members = run({"avr-ar", "t", archive.string()});
    ASSERT_EQ(members.status, 0) << members.err;
    EXPECT_EQ(members.out.find("HardwareSerial3.cpp.o"), std::string::npos) << members.out;
    EXPECT_EQ(recorded_archive(), hash::sha256_hex(read_file(archive)));

    expect_core_from(compile(folder, build, {"--verbose"}), m_temp / "cache");
    EXPECT_EQ(recorded_archive(), hash::sha256_hex(read_file(archive)));
    EXPECT_TRUE(read_file(archive) == read_file(m_temp / "full" / "core" / "core.a"));
    EXPECT_TRUE(firmware(build, "rewritten") == firmware(m_temp / "full", "rewritten"));
}

// The core cache of a configuration that names none: below each instance's own data folder, never
// "arduino" in the temporary folder every user shares. As root a second user runs the other instance.
TEST_F(CliCompile, TheDefaultCoreCacheIsEachInstancesOwn) {
    const fs::path folder = sketch("shared", k_serial_sketch);
    const fs::path shared_temp = m_temp / "tmp";
    fs::create_directories(shared_temp);
    fs::permissions(shared_temp, fs::perms::all | fs::perms::sticky_bit);
    constexpr uid_t k_other_user = 47613;
    struct Instance {
        fs::path home;
        uid_t uid;
        std::vector<std::string> launcher;
    };
    std::vector<Instance> instances{{m_temp / "first", ::geteuid(), {}}};
    if (::geteuid() == 0) {
        ::chmod(m_temp.path().c_str(), 0711);
        const std::string id = std::to_string(k_other_user);
        instances.push_back(
            {m_temp / "second", k_other_user, {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"}});
    } else {
        instances.push_back({m_temp / "second", ::geteuid(), {}});
    }
    for (const Instance& instance : instances) {
        SCOPED_TRACE(instance.home.string());
        const fs::path data = instance.home / "data";
        fs::create_directories(data);
        fs::create_directory_symlink(avr_fixture_root() / "packages", data / "packages");
        for (const fs::path& owned : {instance.home, data}) {
            ASSERT_EQ(::chown(owned.c_str(), instance.uid, instance.uid), 0);
        }
        write_text(m_config, fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  ttl: 87600h\n",
                                         data.string(), (instance.home / "user").string()));
        const ToolResult built = compile(folder, instance.home / "build", {"--verbose"},
                                         {{"HOME", instance.home.string()},
                                          {"XDG_DATA_HOME", (instance.home / "share").string()},
                                          {"XDG_CACHE_HOME", (instance.home / "cache").string()},
                                          {"TMPDIR", shared_temp.string()}},
                                         instance.launcher);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        // Each compiled a core of its own: the second one's cache holds nothing of the first one's.
        EXPECT_TRUE(compiles_core(built.out)) << built.out;
        const fs::path cache = data / "build_cache";
        ASSERT_TRUE(fs::is_directory(board_part(cache) / "cores")) << built.out;
        struct stat status {};
        ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, instance.uid);
        EXPECT_EQ(status.st_mode & 077, 0U);
    }
    EXPECT_FALSE(fs::exists(shared_temp / "arduino"));
}

TEST_F(CliCompile, AnExtraCacheFolderServesTheCoreTheCacheLacks) {
    const fs::path folder = sketch("extra", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "first").status, 0);
    configure(avr_fixture_root(), m_temp / "own cache", {m_temp / "missing", m_temp / "cache"});
    expect_core_from(compile(folder, m_temp / "second", {"--verbose"}), m_temp / "cache");
    EXPECT_TRUE(firmware(m_temp / "second", "extra") == firmware(m_temp / "first", "extra"));
}

// A toolchain root of the test's own at `data`: its own copy of the platform, the fixture's tools.
void copy_platform(const fs::path& data) {
    const fs::path packages = avr_fixture_root() / "packages" / "arduino";
    fs::create_directories(data / "packages" / "arduino");
    fs::copy(packages / "hardware", data / "packages" / "arduino" / "hardware", fs::copy_options::recursive);
    fs::create_directory_symlink(packages / "tools", data / "packages" / "arduino" / "tools");
}

TEST_F(CliCompile, OtherBoardOptionsAndChangedCoreFilesGetACoreOfTheirOwn) {
    const fs::path data = m_temp / "data";
    copy_platform(data);
    configure(data, m_temp / "cache");
    const fs::path folder = sketch("pro", "void setup() { pinMode(13, OUTPUT); }\nvoid loop() {}\n");
    std::string output;
    const auto build = [&](std::string_view fqbn, std::string_view name) {
        const ToolResult result = compile(folder, m_temp / name, {"--verbose", "-b", std::string(fqbn)});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        output = result.out;
        return compiles_core(result.out);
    };
    EXPECT_TRUE(build("arduino:avr:pro:cpu=16MHzatmega328", "fast"));
    EXPECT_TRUE(build("arduino:avr:pro:cpu=8MHzatmega328", "slow"));
    EXPECT_FALSE(build("arduino:avr:pro:cpu=16MHzatmega328", "fast_again"));
    // The options name no folder: every set of them shares the board's own part of the cache.
    const fs::path part = m_temp / "cache" / "boards" / "arduino" / "avr" / "pro";
    EXPECT_NE(output.find("Using precompiled core: " + (part / "cores").string()), std::string::npos) << output;
    fs::path wiring;
    for (const auto& entry : fs::recursive_directory_iterator(data / "packages")) {
        if (entry.path().filename() == "wiring.c") {
            wiring = entry.path();
        }
    }
    ASSERT_FALSE(wiring.empty());
    write_text(wiring, read_file(wiring) + "\nint zarn_changed_core;\n");
    EXPECT_TRUE(build("arduino:avr:pro:cpu=16MHzatmega328", "changed_core"));
}

// The key covers every file below the core's and the variant's folders, dot folders too: any of them may
// reach the archive. Each change is a key not seen before; taking the change back gives the earlier key.
TEST_F(CliCompile, EveryCoreOrVariantFileAddedChangedOrRemovedChangesTheCoreKey) {
    const fs::path data = m_temp / "data";
    copy_platform(data);
    configure(data, m_temp / "cache");
    fs::path platform;
    for (const auto& entry : fs::recursive_directory_iterator(data / "packages" / "arduino" / "hardware")) {
        if (entry.path().filename() == "platform.txt") {
            platform = entry.path().parent_path();
        }
    }
    ASSERT_FALSE(platform.empty());
    const fs::path core = platform / "cores" / "arduino";
    const fs::path variant = platform / "variants" / "standard";
    const fs::path folder = sketch("keyed", "void setup() { pinMode(13, OUTPUT); }\nvoid loop() {}\n");
    const auto key = [&] {
        const ToolResult result = compile(folder, m_temp / "build", {});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        const std::string record = read_file(m_temp / "build" / "core" / "core.key");
        return record.substr(0, record.find('\n'));
    };
    struct Row {
        const char* change;
        std::function<void()> make;
        int same_as = -1;  // the earlier key it gives back, else a key not seen before
    };
    const std::vector<Row> rows = {
        {"a header added in a dot folder of the core",
         [&] {
             fs::create_directories(core / ".notes");
             write_text(core / ".notes" / "extra.h", "#define ZARN_EXTRA 1\n");
         }},
        {"that header removed", [&] { fs::remove(core / ".notes" / "extra.h"); }, 0},
        {"a file added in a folder below the variant",
         [&] {
             fs::create_directories(variant / "more");
             write_text(variant / "more" / "extra.h", "#define ZARN_MORE 1\n");
         }},
        {"a variant file changed",
         [&] { write_text(variant / "pins_arduino.h", read_file(variant / "pins_arduino.h") + "\n"); }},
        {"a core file changed", [&] { write_text(core / "Arduino.h", read_file(core / "Arduino.h") + "\n"); }},
        {"a variant file removed", [&] { fs::remove(variant / "more" / "extra.h"); }},
    };
    std::vector<std::string> keys{key()};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        row.make();
        keys.push_back(key());
        if (row.same_as >= 0) {
            EXPECT_EQ(keys.back(), keys[static_cast<std::size_t>(row.same_as)]);
        } else {
            EXPECT_EQ(std::count(keys.begin(), keys.end(), keys.back()), 1);
        }
    }
}

TEST_F(CliCompile, BuildsSharingTheCacheAtOnceAllSucceed) {
    const fs::path folder = sketch("shared", k_serial_sketch);
    std::vector<std::future<ToolResult>> builds;
    for (int i = 0; i < 3; ++i) {
        builds.push_back(std::async(std::launch::async, [&, i] {
            return compile(folder, m_temp / fmt::format("build_{}", i), {"--jobs", "2"});
        }));
    }
    for (auto& build : builds) {
        const ToolResult result = build.get();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
    const ToolResult after = compile(folder, m_temp / "after", {"--verbose"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(compiles_core(after.out));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(firmware(m_temp / fmt::format("build_{}", i), "shared") ==
                    firmware(m_temp / "after", "shared"));
    }
}

// The names in a cache's cores folder: entries, and what publications stage beside them.
std::set<std::string> cache_cores(const fs::path& cache) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(board_part(cache) / "cores")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A first build killed once its core's publication has begun: an entry it left is whole, so the next
// build in a new folder takes it; without one the next build compiles the core. Either way the firmware
// is that of a build never killed, and the cache keeps nothing the killed build staged.
TEST_F(CliCompile, AFirstBuildKilledWhilePublishingItsCoreLeavesTheCacheWholeOrEmpty) {
    const fs::path folder = sketch("killed", k_serial_sketch);
    const fs::path cache = m_temp / "cache";
    // The cores folder is there before the build, so that the staging folder is seen when it appears.
    fs::path made;
    for (const fs::path& step : board_part(cache) / "cores") {
        made /= step;
        ASSERT_TRUE(fs::is_directory(made) || ::mkdir(made.c_str(), 0700) == 0) << made;
    }
    const platform::fs::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), (board_part(cache) / "cores").c_str(), IN_CREATE), 0);
    auto command =
        platform::process::make_command(k_cli.string(), compile_arguments(folder, m_temp / "killed"));
    command.stdout_mode = platform::process::StreamMode::discard;
    auto killed = platform::process::ChildProcess::spawn(command);
    ASSERT_TRUE(killed.has_value());
    bool staging = false;
    while (!staging && !killed->known_status()) {
        pollfd ready{watch.get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            ASSERT_TRUE(killed->try_wait());
            continue;
        }
        alignas(inotify_event) char events[4096];
        const ssize_t size = ::read(watch.get(), events, sizeof events);
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            staging = staging || (event->len > 0 && std::string_view(event->name).starts_with(".publish-"));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ASSERT_TRUE(staging) << "the build ended without publishing its core";
    ASSERT_TRUE(killed->kill());
    ASSERT_TRUE(killed->wait());

    std::set<std::string> entries;
    for (const std::string& name : cache_cores(cache)) {
        if (!name.starts_with('.')) {
            entries.insert(name);
        }
    }
    ASSERT_LE(entries.size(), 1U);
    const ToolResult next = compile(folder, m_temp / "next", {"--verbose"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    if (entries.empty()) {
        EXPECT_TRUE(compiles_core(next.out)) << next.out;
    } else {
        expect_core_from(next, cache);
    }
    const std::set<std::string> after = cache_cores(cache);
    ASSERT_EQ(after.size(), 1U) << "only the entry stays";
    EXPECT_FALSE(after.begin()->starts_with('.')) << *after.begin();
    expect_core_from(compile(folder, m_temp / "third", {"--verbose"}), cache);

    configure(avr_fixture_root(), m_temp / "reference cache");
    ASSERT_EQ(compile(folder, m_temp / "reference").status, 0);
    EXPECT_TRUE(firmware(m_temp / "next", "killed") == firmware(m_temp / "reference", "killed"));
    EXPECT_TRUE(firmware(m_temp / "third", "killed") == firmware(m_temp / "reference", "killed"));
}

// A cache on a disk that fills during the core's publication: the build ends as it would without the
// cache and the cache keeps nothing of the core. Root has no small disk of its own, so the cache is a
// small tmpfs mounted in a mount namespace of the build's own, where the cache is also listed.
TEST_F(CliCompile, ADiskThatFillsDuringThePublicationLeavesNoEntryAndTheBuildAsWithoutTheCache) {
    const fs::path folder = sketch("full", k_serial_sketch);
    const fs::path cache = m_temp / "small cache";
    fs::create_directories(cache);
    // Room for the build's other files in the cache, a fifth of the core's objects and archive.
    const std::string script =
        "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$0\" || exit 1; echo mounted; part=$1; shift; \"$@\"; "
        "status=$?; echo cores:; ls -A \"$0/$part/cores\"; exit $status";
    configure(avr_fixture_root(), cache);
    const ToolResult full =
        compile(folder, m_temp / "full", {"--verbose"}, {},
                {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, cache.string(),
                 fs::relative(board_part(cache), cache).string()});
    if (!full.out.starts_with("mounted\n")) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << full.err;
    }
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_NE(full.out.find("The core was not stored in the build cache: "), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
    EXPECT_TRUE(full.out.ends_with("\ncores:\n")) << full.out.substr(full.out.rfind("Sketch uses"));

    configure(avr_fixture_root(), m_temp / "cache");
    const ToolResult reference = compile(folder, m_temp / "reference");
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    EXPECT_TRUE(firmware(m_temp / "full", "full") == firmware(m_temp / "reference", "full"));
}

}  // namespace
}  // namespace zarn::testing::cli_compile
