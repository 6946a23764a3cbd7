#pragma once

// What the benches that call the compile command share: a toolchain root of the packaged AVR platform
// with our arduino-cli as its managed CLI, and a command context that builds there.

#include <filesystem>

#include "app/dispatch/test_context.hpp"
#include "bench/bench_support.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::bench {

inline engine::sysroot::Sysroot make_avr_sysroot(const std::filesystem::path& folder,
                                                 app::dispatch::CommandContext& context) {
    namespace fs = std::filesystem;
    auto sysroot = engine::sysroot::initialize_sysroot(folder, "");
    if (!sysroot) {
        give_up(sysroot.error().message);
    }
    fs::copy(zarn::testing::avr_fixture_root() / "packages", sysroot->root / "packages",
             fs::copy_options::recursive);
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli");
    const fs::path root = sysroot->root;
    context.paths.toolchain_root = [root]() -> Result<fs::path> { return root; };
    context.paths.data_root = [root]() -> Result<fs::path> { return root; };
    context.emit_event = [](std::string_view, json::Value) {};
    return *sysroot;
}

}  // namespace zarn::bench
