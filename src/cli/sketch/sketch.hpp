#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::cli::sketch {

struct Sketch {
    std::filesystem::path folder;                        // absolute
    std::string name;                                    // folder name == main file stem
    std::filesystem::path main_file;                     // <folder>/<name>.ino (or .pde)
    std::vector<std::filesystem::path> other_ino_files;  // other .ino/.pde in the folder, by name
    std::vector<std::filesystem::path> source_files;  // C/C++/asm sources and headers in the folder and src/
};

// A sketch folder or its main .ino/.pde.
Result<Sketch> load_sketch(const std::filesystem::path& path);

// The main file and then the other .ino files, each after a #line naming it, below "#include <Arduino.h>".
std::string merge_sketch(const Sketch& sketch);

// Inserts prototypes for the functions defined in the sketch's .ino files into `merged`, before the first
// function definition. `preprocessed_file` is `merged` after the platform's preprocessor recipe; ctags reads
// it (a temporary copy goes into `work_folder`).
Result<std::string> add_prototypes(const std::string& merged, const std::filesystem::path& preprocessed_file,
                                   const std::filesystem::path& ctags_program,
                                   const std::filesystem::path& work_folder);

// Copies the sketch's source files into the build's sketch folder keeping their relative paths; files whose
// content is already there keep their modification time so objects stay reusable.
Result<void> copy_sketch_sources(const Sketch& sketch, const std::filesystem::path& sketch_build_folder);

// Writes `content` to `file` only when it differs from what is there.
Result<void> write_if_changed(const std::filesystem::path& file, std::string_view content);

}  // namespace zarn::cli::sketch
