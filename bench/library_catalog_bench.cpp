// The library catalogue's search on a 5 MB "library_index.json" against our arduino-cli's "lib search"
// over the same index (target: at most 0.2 of the CLI), and the library listing of a board with 100
// installed libraries (target: at most 200 ms). Medians of 5 runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/libraries/library_catalog.hpp"
#include "app/libraries/library_listing.hpp"
#include "bench/bench_support.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"

namespace {

using zarn::bench::median_ms;
namespace fs = std::filesystem;
namespace libraries = zarn::app::libraries;
using zarn::testing::write_tree_file;

// About 5 MB: 2,750 libraries with 3 releases each.
std::string index_text() {
    // The JSON is assembled as text, with the closing brackets added after the last entry.
    std::string text = R"({"libraries":[)";
    for (int library = 0; library < 2750; ++library) {
        for (int release = 0; release < 3; ++release) {
            // The first placeholder is empty for the very first entry and a comma for the others,
            // which keeps the array valid over all 2750 × 3 = 8250 entries. Every seventh library,
            // 393 in all, has "Servo" in its name, while the word "servo" stands in every
            // sentence. The releases of library 7 are 1.0.0, 1.1.0 and 1.2.0.
            text += fmt::format(
                R"({}{{"name":"Library {} {}","version":"1.{}.0","author":"Author {}","maintainer":"M",)"
                R"("sentence":"Drives servo number {} and sensors of kind {}.","paragraph":"A longer text about )"
                R"(library {} that explains what it does in several words.","website":"https://example.com/{}",)"
                R"("category":"Device Control","architectures":["*"],"types":["Contributed"],)"
                R"("repository":"https://example.com/{}.git","providesIncludes":["Lib{}.h"],)"
                R"("url":"https://example.com/{}-1.{}.0.zip","archiveFileName":"lib{}-1.{}.0.zip","size":12345,)"
                R"("checksum":"SHA-256:0000000000000000000000000000000000000000000000000000000000000000"}})",
                library == 0 && release == 0 ? "" : ",", library % 7 == 0 ? "Servo" : "Sensor", library,
                release, library, library, library % 13, library, library, library, library, library, release,
                library, release);
        }
    }
    return text + "]}";
}

}  // namespace

int main() {
    zarn::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    write_tree_file(data / "library_index.json", index_text());
    const fs::path config = temp.path() / "arduino-cli.yaml";
    // The catalogue search and the Arduino CLI both get this configuration, so they work from the
    // same data folder and index.
    write_tree_file(config, fmt::format("directories:\n  data: {}\n  user: {}\n", data.string(),
                                        (temp.path() / "sketchbook").string()));
    std::printf("index: %.1f MB\n", static_cast<double>(fs::file_size(data / "library_index.json")) / 1e6);

    std::size_t answered = 0;
    const double cold = median_ms([&](int) {
        // Without this reset, later runs could reuse the index parsed by an earlier one, and the
        // median would no longer show the cost of parsing.
        zarn::platform::fs::reset_file_memos();
        // Successful answers are counted and printed, so a failed search shows up as fewer than 5
        // of 5.
        answered += libraries::search_library_catalog(config, std::nullopt, "servo", 200).has_value() ? 1 : 0;
    });
    // The parsed index is kept only once the file has settled.
    const auto version = zarn::platform::fs::file_version(data / "library_index.json",
                                                          zarn::platform::fs::FinalLink::refuse);
    // The index was written moments ago, so this polls every 100 ms until its version counts as
    // settled. The untimed search that follows can then leave a parsed index for the cached
    // measurement.
    while (!zarn::platform::fs::settled_for_reuse(*version, zarn::platform::fs::file_clock_now())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)libraries::search_library_catalog(config, std::nullopt, "servo", 200);
    // No reset here, in contrast to the first measurement: these runs are meant to find the index
    // already parsed.
    const double warm =
        median_ms([&](int) { (void)libraries::search_library_catalog(config, std::nullopt, "servo", 200); });
    // The command goes through a shell, hence the quotes around both paths. Standard output is
    // discarded, while error messages stay visible.
    const std::string command =
        fmt::format("'{}' --config-file '{}' lib search --format json servo > /dev/null",
                    zarn::testing::program_path("arduino-cli").string(), config.string());
    // The measured time includes starting the shell and the CLI process, as each search is a new
    // process.
    const double cli = median_ms([&](int) {
        if (std::system(command.c_str()) != 0) {
            std::fputs("arduino-cli lib search failed\n", stderr);
        }
    });
    // The ratio uses the search that parses the index, not the cached one. A CLI median of 500 ms
    // therefore allows 100 ms for parsing and searching together.
    std::printf(
        "catalogue search, index parsed: %.1f ms (answered %zu/5); cached: %.2f ms; arduino-cli lib search: "
        "%.1f ms; ratio %.3f (target <= 0.2)\n",
        cold, answered, warm, cli, cold / cli);

    // The folder name is the board's FQBN with underscores for the colons. It lies below `store`,
    // the second of the two roots handed to the listing.
    const fs::path scope = temp.path() / "store/libraries/arduino_avr_uno";
    // Each library gets a manifest, a header and the marker file of a user installation. Ids and
    // versions follow the index, from Lib0 at 1.0.0 to Lib99 at 1.0.99.
    for (int index = 0; index < 100; ++index) {
        const fs::path folder = scope / fmt::format("Lib{}", index);
        write_tree_file(folder / "library.json",
                        fmt::format(R"({{"id":"Lib{}","name":"Library {}","version":"1.0.{}","author":"A"}})",
                                    index, index, index));
        write_tree_file(folder / "src" / fmt::format("Lib{}.h", index), "#pragma once\n");
        write_tree_file(folder / ".zarn-user-installed.json", "{}");
    }
    const zarn::app::quality::BoardPackageRoots roots{temp.path() / "desktop", temp.path() / "store"};
    std::size_t listed = 0;
    const double listing = median_ms([&](int) {
        // The count is assigned, not added up as in the search above, so the printed number is
        // that of one listing and not the sum of five.
        listed =
            libraries::list_libraries_for_board(roots, std::string("arduino:avr:uno"), std::nullopt)->size();
    });
    std::printf("get_all_libraries of %zu libraries: %.1f ms (target <= 200 ms)\n", listed, listing);
    return 0;
}
