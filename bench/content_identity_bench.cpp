// Content identity throughput over the packaged AVR core tree (the avr_root test fixture), with the
// files' pages dropped from the page cache before each run (cold) and kept (warm), for 1 and 16
// opening workers. ZARN_CONTENT_TREE names another tree.

#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <benchmark/benchmark.h>

#include "engine/build_services/content_identity.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Any set ZARN_CONTENT_TREE wins, even over an existing fixture. Otherwise the loop returns at the
// first entry of the avr folder, and directory order is unspecified, so the choice is stable only
// while that folder holds a single entry. An empty folder falls through to the folder itself, and
// a missing one throws.
fs::path tree_root() {
    if (const char* tree = std::getenv("ZARN_CONTENT_TREE")) {
        return tree;
    }
    const fs::path platforms =
        zarn::testing::avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr";
    for (const auto& entry : fs::directory_iterator(platforms)) {
        return entry.path();
    }
    return platforms;
}

// The files are an ordered set, so the walk order of the file system does not reach the code that
// takes them. bytes is the sum of their sizes, the amount one iteration counts as processed.
struct Tree {
    fs::path root;
    std::set<fs::path> files;
    std::uint64_t bytes = 0;
};

// The static is filled on the first call and then shared by every benchmark, so the walk happens
// once and before the measured loop.
const Tree& tree() {
    static const Tree loaded = [] {
        Tree result{tree_root(), {}, 0};
        for (const auto& entry : fs::recursive_directory_iterator(result.root)) {
            // is_regular_file follows links, so the second test is what keeps a link to a regular
            // file out of both the set and the byte count.
            if (entry.is_regular_file() && !entry.is_symlink()) {
                result.files.insert(entry.path());
                result.bytes += entry.file_size();
            }
        }
        return result;
    }();
    return loaded;
}

// Offset 0 with length 0 covers a file to its end. The call is advice to the kernel, and it needs
// an open descriptor, which the handle holds for one pass of the loop. A file that does not open
// is passed over.
void drop_cached_pages(const std::set<fs::path>& files) {
    for (const fs::path& file : files) {
        zarn::platform::fs::Fd handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (handle.valid()) {
            ::posix_fadvise(handle.get(), 0, 0, POSIX_FADV_DONTNEED);
        }
    }
}

void identify(benchmark::State& state, bool cold) {
    const Tree& files = tree();
    const auto workers = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // The clock stands still while the pages are dropped, so a cold iteration is charged for
        // the identity and not for opening each file here first.
        if (cold) {
            state.PauseTiming();
            drop_cached_pages(files.files);
            state.ResumeTiming();
        }
        zarn::hash::Sha256 digest;
        const bool success =
            zarn::engine::build_services::content_identity(digest, files.root, files.files, workers);
        if (!success) {
            state.SkipWithError("content identity failed");
            return;
        }
        // Handing the finished digest to the library keeps the optimiser from discarding the hash
        // as unused.
        benchmark::DoNotOptimize(digest.finish());
    }
    // The library divides this total by the elapsed time, so it must cover all iterations: 10
    // iterations over 3,000,000 bytes report 30,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes));
    state.counters["files"] = static_cast<double>(files.files.size());
    state.counters["MB"] = static_cast<double>(files.bytes) / 1e6;
}

void BM_ContentIdentityCold(benchmark::State& state) {
    identify(state, true);
}
void BM_ContentIdentityWarm(benchmark::State& state) {
    identify(state, false);
}

// The argument becomes state.range(0), the worker count. Rates use wall time, because the CPU time
// of the benchmark thread alone would leave out work done on other threads.
BENCHMARK(BM_ContentIdentityCold)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentIdentityWarm)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
