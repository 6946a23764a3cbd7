#include "engine/platform_config/configuration_file_stamp.hpp"

#include <string>
#include <string_view>

#include "base/path_text/path_order.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::platform_config {

namespace {

void field(hash::Sha256& digest, std::string_view bytes) {
    digest.update(bytes);
    digest.update(std::string_view("\0", 1));
}

}  // namespace

void stamp_platform_configuration_file(hash::Sha256& digest, const std::filesystem::path& root,
                                       const std::filesystem::path& file) {
    field(digest, "file");
    field(digest, path_text::relative_forward_slash_text(root, file));
    const auto content = platform::fs::read_regular_file_bounded(file, k_stamped_file_limit);
    if (!content) {
        field(digest, "unreadable");
    } else {
        field(digest, "readable");
        digest.update_u64_le(content->size());
        digest.update(*content);
    }
    digest.update("\n");
}

}  // namespace zarn::engine::platform_config
