/*
 * Runs the removal of discovery state, the CLI argument list, the lock registry, whole refreshes
 * and the duration text against temporary folders. Whole refreshes start a small shell script in
 * place of the CLI, so what the script writes, prints or returns decides the outcome. Error texts
 * are compared in full, so rewording a message means changing it here too.
 */
#include "engine/fast_relink/ccdb_refresh.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/build_services/library_shim_folder.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

TEST(InvalidateDiscoveryState, RemovesWhatIsThereAndRefusesFoldersInPlaceOfFiles) {
    const TempDir dir;
    write_tree_file(dir / "compile_commands.json", "[]");
    write_tree_file(dir / "libraries.cache", "");
    write_tree_file(dir / "sketch/A.ino.cpp", "");
    write_tree_file(dir / "outside/keep", "");
    // The link lies inside the sketch folder but points out of it. Removal has to delete the link
    // itself; following it would take outside/keep along.
    fs::create_symlink(dir / "outside", dir / "sketch/link");
    // includes.cache was not created, so it does not appear: the result names what was really
    // removed.
    EXPECT_EQ(invalidate_discovery_state(dir.path()),
              (Tokens{"compile_commands.json", "libraries.cache", "sketch/"}));
    EXPECT_TRUE(fs::exists(dir / "outside/keep"));
    // With everything gone the call still succeeds, so absent entries are no error.
    EXPECT_EQ(invalidate_discovery_state(dir.path()), Tokens{});

    fs::create_directories(dir / "includes.cache");
    EXPECT_EQ(invalidate_discovery_state(dir.path()).error().message,
              "dependency discovery cache path unexpectedly refers to a directory: " +
                  (dir / "includes.cache").string());
    // Removed first, so that the plain file at "sketch" is the one thing left to refuse.
    fs::remove(dir / "includes.cache");
    write_tree_file(dir / "sketch", "");
    EXPECT_EQ(invalidate_discovery_state(dir.path()).error().message,
              "generated sketch cache path is not a regular directory: " + (dir / "sketch").string());
}

TEST(RefreshCommand, ShimEntriesOrSingleLibrariesAndTheSketchLast) {
    const TempDir dir;
    write_tree_file(dir / "Lib/library.properties", "name=Lib\nversion=1.0.0\n");
    write_tree_file(dir / "Lib/src/Lib.h", "");
    fs::create_directories(dir / "Sketch");
    RefreshRequest request{"/root/bin/arduino-cli",
                           fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                           {dir / "Lib"},
                           dir / "build",
                           dir / "Sketch",
                           dir / "root",
                           CompileProfileKind::quick_fast,
                           DiscoveryState::keep};
    const Tokens arguments = refresh_command_arguments(request);
    const Tokens head{"--config-file",
                      (dir / "root/arduino-cli-fast.yaml").string(),
                      "compile",
                      "--only-compilation-database",
                      "--discovery-timeout",
                      "100ms",
                      "-b",
                      "arduino:avr:uno",
                      "--build-path",
                      (dir / "build").string(),
                      "--no-color"};
    // The head has 11 tokens and the tail checked below has 4, so more than 15 means at least one
    // override lies between them. An ASSERT, because the iterator arithmetic below would leave a
    // shorter list.
    ASSERT_GT(arguments.size(), head.size() + 4);
    EXPECT_EQ(Tokens(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // Found at any position, so the order of the overrides is free to change.
    EXPECT_NE(std::ranges::find(arguments, "compiler.optimization_flags=-O1"), arguments.end());
    // The library is passed by its entry in the shim folder below the sketch, not by its own path.
    EXPECT_EQ(Tokens(arguments.end() - 4, arguments.end()),
              (Tokens{"--library",
                      (dir / "Sketch/zarn_shim_libs" / build_services::shim_entry_name(dir / "Lib")).string(),
                      "--", (dir / "Sketch").string()}));

    // A file where the shim folder belongs makes the shims fail: each folder goes on its own.
    write_tree_file(dir / "Other/zarn_shim_libs", "");
    // The shim folder lies below the sketch folder, so changing this one field is enough to meet
    // the blocking file.
    request.sketch_dir = dir / "Other";
    const Tokens fallback = refresh_command_arguments(request);
    EXPECT_EQ(Tokens(fallback.end() - 4, fallback.end()),
              (Tokens{"--library", (dir / "Lib").string(), "--", (dir / "Other").string()}));
}

TEST(RefreshLockRegistry, OneLockPerFolderWhileHeld) {
    RefreshLockRegistry registry;
    auto first = registry.lock_for_build_path("/b/Build");
    // Comparing the pointers shows that both calls gave the same mutex object.
    EXPECT_EQ(registry.lock_for_build_path("/b/Build"), first);
    EXPECT_NE(registry.lock_for_build_path("/b/build"), first);
    // Watches the mutex without owning it. If the registry held a shared owner, the mutex would
    // outlive the reset and expired() would stay false.
    const std::weak_ptr<std::mutex> dropped = first;
    first.reset();
    EXPECT_TRUE(dropped.expired()) << "the registry keeps no lock alive";
    // The entry of a dropped lock must be renewed, since its weak pointer can only give null by
    // now.
    EXPECT_TRUE(registry.lock_for_build_path("/b/Build"));
}

// A refresh of `dir`/build through the script `cli_script` standing in for the Arduino CLI.
RefreshRequest fake_cli_refresh(const TempDir& dir, const std::string& cli_script) {
    write_tree_file(dir / "cli", cli_script);
    // The refresh starts this file as a program, which needs the execute permission.
    fs::permissions(dir / "cli", fs::perms::owner_all);
    fs::create_directories(dir / "Sketch");
    fs::create_directories(dir / "build");
    return {dir / "cli",
            fqbn::BoardTarget::decode("arduino:avr:uno").value(),
            {},
            dir / "build",
            dir / "Sketch",
            dir / "root",
            CompileProfileKind::release,
            DiscoveryState::keep};
}

TEST(RefreshCompilationDatabase, FailingCliAndMissingDatabaseAreReported) {
    const TempDir dir;
    // The script succeeds without writing anything until a file named "fail" exists, so one script
    // plays both the idle and the failing CLI.
    RefreshRequest request = fake_cli_refresh(dir, "#!/bin/sh\nif [ -e '" + (dir / "fail").string() +
                                                       "' ]; then echo 'bad board' >&2; exit 1; fi\n");
    RefreshLockRegistry locks;
    // A zero exit status is not enough: the database has to exist afterwards.
    EXPECT_EQ(
        refresh_compilation_database(request, locks, nullptr).error().message,
        "compile_commands.json missing after refresh: " + (dir / "build/compile_commands.json").string());
    write_tree_file(dir / "build/compile_commands.json", "[]");
    // The database just written is deleted before the run and the script makes no new one, so an
    // old database cannot pass for a fresh one.
    request.discovery = DiscoveryState::invalidate;
    EXPECT_EQ(
        refresh_compilation_database(request, locks, nullptr).error().message,
        "compile_commands.json missing after refresh: " + (dir / "build/compile_commands.json").string());
    write_tree_file(dir / "build/compile_commands.json", "[]");
    // With keep the old file survives the idle run, which is enough to succeed, and the list of
    // removed names is empty.
    request.discovery = DiscoveryState::keep;
    EXPECT_EQ(refresh_compilation_database(request, locks, nullptr), Tokens{});
    // The database is still in place, so this error can only come from the exit status. The
    // message keeps the newline that echo prints.
    write_tree_file(dir / "fail", "");
    EXPECT_EQ(refresh_compilation_database(request, locks, nullptr).error().message,
              "refresh compilation database failed: bad board\n");
}

TEST(RefreshCompilationDatabase, RefreshesOfOneFolderNeverOverlap) {
    const TempDir dir;
    // Appended to by each script run. The sleep between the two notes gives an overlap time to
    // show, and the script writes a database after "--build-path" because the refresh would
    // otherwise report it missing.
    const fs::path log = dir / "runs";
    // Each run notes its start and end; a run that overlapped another would interleave the notes.
    const RefreshRequest request =
        fake_cli_refresh(dir, "#!/bin/sh\necho start >> '" + log.string() +
                                  "'\nsleep 0.2\nfor a in \"$@\"; do [ \"$p\" = --build-path ] && echo '[]' "
                                  "> \"$a/compile_commands.json\"; "
                                  "p=$a; done\necho end >> '" +
                                  log.string() + "'\n");
    // Shared by the threads on purpose: separate registries would hand out separate mutexes and
    // keep nothing apart.
    RefreshLockRegistry locks;
    std::vector<std::jthread> refreshes;
    for (int run = 0; run < 3; ++run) {
        refreshes.emplace_back([&] { EXPECT_TRUE(refresh_compilation_database(request, locks, nullptr)); });
    }
    // Destroying a jthread joins it, so the log is read only after the three runs have ended.
    refreshes.clear();
    EXPECT_EQ(testing::read_file(log), "start\nend\nstart\nend\nstart\nend\n");
}

TEST(DebugDurationText, UnitsAndFractionsWithoutTrailingZeros) {
    using std::chrono::nanoseconds;
    // 3214650200 ns is 3.214650200 s; the zeros at the end of the fraction are dropped.
    EXPECT_EQ(debug_duration_text(nanoseconds(3'214'650'200)), "3.2146502s");
    EXPECT_EQ(debug_duration_text(nanoseconds(12'000'000'000)), "12s");
    // Below one second but at least one millisecond, so the unit is ms.
    EXPECT_EQ(debug_duration_text(nanoseconds(1'500'000)), "1.5ms");
    EXPECT_EQ(debug_duration_text(nanoseconds(250'000)), "250µs");
    EXPECT_EQ(debug_duration_text(nanoseconds(7)), "7ns");
}

}  // namespace
}  // namespace zarn::engine::fast_relink
