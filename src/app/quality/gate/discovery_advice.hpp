#pragma once

#include <filesystem>

#include "app/records/package_quality.hpp"
#include "base/json/value.hpp"

namespace zarn::app::quality {

// Advice on how standard Arduino tools discover a library with C/C++ sources under "src": its
// "library.properties" (required keys, SemVer version matching `manifest`), and the public headers
// both files name. `manifest` is the parsed "library.json" object, or null. Appends checks only.
void advise_library_properties(const std::filesystem::path& library_root, const json::Object* manifest,
                               records::PackageQualityReport& report);

}  // namespace zarn::app::quality
