#include "engine/platform_config/configuration_file_stamp.hpp"

#include <string>
#include <string_view>

#include "base/path_text/path_order.hpp"

namespace zarn::engine::platform_config {

namespace {

void stamped_content(hash::Sha256& digest, const std::filesystem::path& file) {
    platform::fs::feed_stamped_file(digest, file, k_stamped_file_limit);
}

void stamped_content(platform::fs::ContentStream& stream, const std::filesystem::path& file) {
    stream.stamped_file(file, k_stamped_file_limit);
}

template <class Digest>
void field(Digest& digest, std::string_view bytes) {
    digest.update(bytes);
    digest.update(std::string_view("\0", 1));
}

template <class Digest>
void stamp(Digest& digest, const std::filesystem::path& root, const std::filesystem::path& file) {
    field(digest, "file");
    field(digest, path_text::relative_forward_slash_text(root, file));
    stamped_content(digest, file);
    digest.update("\n");
}

}  // namespace

void stamp_platform_configuration_file(hash::Sha256& digest, const std::filesystem::path& root,
                                       const std::filesystem::path& file) {
    stamp(digest, root, file);
}

void stamp_platform_configuration_file(platform::fs::ContentStream& stream, const std::filesystem::path& root,
                                       const std::filesystem::path& file) {
    stamp(stream, root, file);
}

}  // namespace zarn::engine::platform_config
