#pragma once

// Test-only helpers: a library context in a temporary folder and small library trees.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/libraries/library_context.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries::test_trees {

// A context whose data root, desktop data root and shim root lie in `dir`; shim lines are kept.
struct TestContext {
    explicit TestContext(const std::filesystem::path& dir)
        : lines(std::make_shared<std::vector<std::string>>()),
          context(dir / "data", dir / "desktop",
                  ShimSettings{dir / "shims",
                               [lines = lines](std::string_view line) { lines->emplace_back(line); }}) {}

    std::shared_ptr<std::vector<std::string>> lines;
    LibraryContext context;
};

// Writes a file, creating its folders.
inline void put(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    testing::write_file(file, content);
}

// A library folder with the given files (relative path, content).
inline void make_files(const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, content] : files) {
        put(folder / name, content);
    }
}

}  // namespace zarn::engine::libraries::test_trees
