#pragma once

// What the benches that time the engine against our arduino-cli share: medians of a few runs, a work
// folder of their own below the private temporary folder, and a way out when a step fails.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/fs/private_temp_root.hpp"

namespace zarn::bench {

inline constexpr int k_runs = 5;

// The wall time of one call, in milliseconds.
inline double elapsed_ms(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median_of(std::vector<double> times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The median wall time of `k_runs` calls, in milliseconds; each call gets its run number.
inline double median_ms(const std::function<void(int)>& run) {
    std::vector<double> times;
    for (int index = 0; index < k_runs; ++index) {
        times.push_back(elapsed_ms([&] { run(index); }));
    }
    return median_of(std::move(times));
}

[[noreturn]] inline void give_up(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// "<name>-<pid>" below the private temporary folder (not created).
inline std::filesystem::path work_folder(std::string_view name) {
    const auto temp = platform::fs::private_temp_root();
    if (!temp) {
        give_up(temp.error().message);
    }
    return *temp / fmt::format("{}-{}", name, ::getpid());
}

}  // namespace zarn::bench
