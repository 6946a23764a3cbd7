#include "cli/sketch/sketch.hpp"

namespace zarn::cli::sketch {

Result<Sketch> load_sketch(const std::filesystem::path& path) {
    return fail("Can't open sketch: {}", path.string());
}

std::string merge_sketch(const Sketch&) {
    return {};
}

Result<std::string> add_prototypes(const std::string& merged, const std::filesystem::path&,
                                   const std::filesystem::path&, const std::filesystem::path&) {
    return merged;
}

Result<void> copy_sketch_sources(const Sketch&, const std::filesystem::path&) {
    return {};
}

Result<void> write_if_changed(const std::filesystem::path&, std::string_view) {
    return {};
}

}  // namespace zarn::cli::sketch
