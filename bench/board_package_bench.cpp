// Board packages: importing a 20 MB, 400-file package ZIP against `unzip` plus `sha256sum` of its files
// (target at most 2×), and get_custom_boards_v2 over 20 installed packages (target at most 150 ms).
// Medians of 5; every import round installs into fresh roots.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/boards/package/board_import.hpp"
#include "app/boards/package/board_package_fixture.hpp"
#include "app/boards/package/board_store.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace package = zarn::app::boards::package;
using zarn::bench::give_up;
using zarn::bench::median_ms;

constexpr int k_files = 400;
constexpr std::size_t k_file_bytes = 50 * 1024;  // 400 × 50 KiB: 20 MB
constexpr int k_listed_packages = 20;

// Incompressible bytes, so the archive is as large as the package.
std::string noise(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Keeps the low 8 bits of each draw, so all 256 byte values can occur.
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Runs the command through the shell and ends the bench on any non-zero status, so a failed step
// cannot pass as a fast one. Callers put the paths in single quotes themselves.
void run_or_give_up(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        give_up("failed: " + command);
    }
}

}  // namespace

int main() {
    const fs::path work = zarn::bench::work_folder("board-package-bench");
    fs::create_directories(work);
    // A fixed seed gives the same package bytes on every run, which keeps the figures comparable.
    std::mt19937 random(57);
    const fs::path source = work / "source";
    package::testing::write_board_package(source);
    // Spreads the files over 20 folders of 20 each: index 45 becomes variants/part5/data45.bin.
    for (int index = 0; index < k_files; ++index) {
        zarn::testing::write_tree_file(source / fmt::format("variants/part{}/data{}.bin", index % 20, index),
                                       noise(random, k_file_bytes));
    }
    // The archive lies beside the source folder, not inside it, so the walk that fills it does not
    // meet it.
    const fs::path archive = work / "package.zip";
    run_or_give_up(
        fmt::format("cd '{}' && python3 -c \"import os, zipfile; "
                    "z = zipfile.ZipFile('{}', 'w', zipfile.ZIP_DEFLATED); "
                    "[z.write(os.path.join(b, f), os.path.relpath(os.path.join(b, f))) "
                    "for b, _, fs in os.walk('.') for f in fs]\"",
                    source.string(), archive.string()));
    fs::create_directories(work / "data/packages/arduino/hardware/avr/1.8.7");

    int round = 0;
    const double import = median_ms([&](int) {
        // The counter is raised before use, giving import-1 to import-5. Just the boards root is
        // new each time, so no import finds the package already installed; the data root is shared
        // by all rounds.
        const fs::path roots = work / fmt::format("import-{}", ++round);
        const auto imported =
            package::import_board_archive({roots / "boards", work / "data"}, archive, std::nullopt);
        if (!imported) {
            give_up("import failed: " + imported.error().message);
        }
    });
    // Each round unpacks into a folder of its own, since unzip would otherwise ask before
    // overwriting. The time includes starting the shell and the tools.
    const double baseline = median_ms([&](int index) {
        const fs::path folder = work / fmt::format("unzip-{}", index);
        run_or_give_up(
            fmt::format("unzip -q '{}' -d '{}' && find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null",
                        archive.string(), folder.string(), folder.string()));
    });
    // The ratio and the verdict use the same two medians: 900 ms against 500 ms prints 1.80 and
    // "within", 1100 ms prints 2.20 and "OVER".
    std::printf(
        "import_board, 20 MB / %d files %8.1f ms  unzip + sha256sum %8.1f ms  ratio %.2f (target 2)  %s\n",
        k_files, import, baseline, import / baseline, import <= 2 * baseline ? "within" : "OVER");

    // Twenty small packages installed through the import, then listed.
    const fs::path small = work / "small";
    package::testing::write_board_package(small / "source");
    // A desktop root apart from the import-N folders, so the listing is not given the large
    // packages of the first measurement.
    const zarn::app::quality::BoardPackageRoots listed_roots{work / "desktop", work / "data"};
    for (int index = 0; index < k_listed_packages; ++index) {
        const std::string id = fmt::format("board-{}", index);
        // Rewrites board.json in the one source folder before each archive is made, so the same
        // files yield twenty packages with the ids board-0 to board-19.
        zarn::testing::write_tree_file(small / "source/board.json", package::testing::board_json(id));
        const fs::path zip = small / fmt::format("{}.zip", id);
        run_or_give_up(fmt::format("cd '{}' && zip -qr '{}' .", (small / "source").string(), zip.string()));
        // The boards root is derived from the same roots the listing gets, so the packages land
        // where it looks for them.
        const auto imported = package::import_board_archive(
            {package::boards_root_of(listed_roots), work / "data"}, zip, std::nullopt);
        if (!imported) {
            give_up("import failed: " + imported.error().message);
        }
    }
    const double listing = median_ms([&](int) {
        // Checks the count inside the timed call, so a listing that skipped packages cannot report
        // a good time.
        if (package::list_custom_boards(listed_roots).size() != k_listed_packages) {
            give_up("the listing lost a package");
        }
    });
    std::printf("get_custom_boards_v2, %d packages %8.1f ms (target 150)  %s\n", k_listed_packages, listing,
                listing <= 150 ? "within" : "OVER");
    fs::remove_all(work);
    return 0;
}
