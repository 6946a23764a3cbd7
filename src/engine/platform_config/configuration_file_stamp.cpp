/*
 * Frames one configuration file for a digest, either a plain SHA-256 or a content stream. The
 * public overloads all end in the same template, so the framing around the content cannot differ
 * between them. Only the step that feeds the content depends on the kind of digest and on how the
 * file is looked up.
 */
#include "engine/platform_config/configuration_file_stamp.hpp"

#include <string>
#include <string_view>

#include "base/path_text/path_order.hpp"

namespace zarn::engine::platform_config {

namespace {

// Both overloads must stand above the templates: their argument types belong to other namespaces,
// so a later declaration would not be found.
void stamped_content(hash::Sha256& digest, const std::filesystem::path& file) {
    platform::fs::feed_stamped_file(digest, file, k_stamped_file_limit);
}

void stamped_content(platform::fs::ContentStream& stream, const std::filesystem::path& file) {
    stream.stamped_file(file, k_stamped_file_limit);
}

template <class Digest>
void field(Digest& digest, std::string_view bytes) {
    digest.update(bytes);
    // The length is given because a plain "\0" literal would make an empty view and the terminator
    // would be lost.
    digest.update(std::string_view("\0", 1));
}

template <class Digest, class Content>
void stamp(Digest& digest, std::string_view text, const Content& content) {
    field(digest, "file");
    field(digest, text);
    content();
    digest.update("\n");
}

template <class Digest>
void stamp(Digest& digest, const std::filesystem::path& root, const std::filesystem::path& file) {
    stamp(digest, path_text::relative_forward_slash_text(root, file), [&] { stamped_content(digest, file); });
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

// Works on the text alone. With root "/p", "/p/a.txt" gives "a.txt", while "/px/a.txt" stays whole
// because no slash follows the root's text. The root itself also stays whole.
RootedFile rooted_file(const std::filesystem::path& root, const std::filesystem::path& file) {
    const std::string& root_text = root.native();
    const std::string& file_text = file.native();
    // Below the root it is named from there; anything else by its whole path, which a look-up relative to
    // a folder takes as it is.
    const bool below = file_text.size() > root_text.size() + 1 && file_text.starts_with(root_text) &&
                       file_text[root_text.size()] == '/';
    return RootedFile{file, path_text::relative_forward_slash_text(root, file),
                      below ? file_text.substr(root_text.size() + 1) : file_text};
}

// `folder` must be the root that `file` was made with, or the stamped name and the file looked up
// would not belong together.
void stamp_platform_configuration_file(platform::fs::ContentStream& stream, const platform::fs::Fd& folder,
                                       const RootedFile& file) {
    stamp(stream, file.text,
          [&] { stream.stamped_file_at(folder, file.relative, file.path, k_stamped_file_limit); });
}

}  // namespace zarn::engine::platform_config
