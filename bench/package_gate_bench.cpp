// The package quality gate on declarative block libraries of 256 and 128 blocks and on an Arduino library of
// 5,000 files, each against sha256sum over the same files (the gate reads every file once for the
// content identity). Medians of 5 runs; the target is at most twice sha256sum plus 100 ms.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/quality/block_packages/block_library_fixture.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "bench/bench_support.hpp"
#include "tests/support/test_support.hpp"

namespace {

using zarn::bench::median_ms;
namespace stdfs = std::filesystem;
namespace quality = zarn::app::quality;

void write_arduino_library(const stdfs::path& root) {
    using zarn::testing::write_tree_file;
    write_tree_file(root / "library.json", R"({"id":"big-lib","name":"Big","version":"1.0.0","author":"A"})");
    write_tree_file(root / "library.properties",
                    "name=Big\nversion=1.0.0\narchitectures=*\nincludes=Big.h\n");
    write_tree_file(root / "LICENSE", "MIT\n");
    write_tree_file(root / "src/Big.h", "#pragma once\n");
    const std::string body(2048, 'x');
    for (int index = 0; index < 4996; ++index) {
        write_tree_file(root / fmt::format("src/part{}/unit{}.cpp", index % 50, index), body);
    }
}

void compare(std::string_view name, const stdfs::path& root, quality::BlockManifest manifest) {
    zarn::app::records::PackageQualityReport report;
    const double gate = median_ms([&](int) { report = quality::run_package_quality_gate(root, manifest); });
    const std::string command =
        fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", root.string());
    const double sha = median_ms([&](int) {
        if (std::system(command.c_str()) != 0) {
            std::fputs("sha256sum failed\n", stderr);
        }
    });
    const double budget = 2 * sha + 100;
    std::printf("%-28s gate %8.1f ms (%s)  sha256sum %8.1f ms  budget %8.1f ms  %s\n",
                std::string(name).c_str(), gate, report.status.c_str(), sha, budget,
                gate <= budget ? "within" : "OVER");
    for (const std::string& line : zarn::app::records::quality_error_lines(report)) {
        std::printf("  %s\n", line.c_str());
    }
}

}  // namespace

int main() {
    const stdfs::path root =
        stdfs::temp_directory_path() / fmt::format("zarn-package-gate-bench-{}", ::getpid());
    quality::testing::write_block_library(root / "blocks", 256);
    quality::testing::write_block_library(root / "blocks-128", 128);
    write_arduino_library(root / "arduino");
    compare("block library, 256 blocks", root / "blocks", quality::BlockManifest::required);
    // A generator holds at most 128 rules, so 128 blocks is the largest library that can pass.
    compare("block library, 128 blocks", root / "blocks-128", quality::BlockManifest::required);
    compare("Arduino library, 5000 files", root / "arduino", quality::BlockManifest::optional);
    std::error_code error;
    stdfs::remove_all(root, error);
    return 0;
}
