/*
 * Checks names and paths before they are used and returns either a usable path or a `GuardError`
 * with a kind and a message. The directory check builds on the lexical one and only then asks the
 * file system.
 */
#include "platform/fs/path_guard.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

namespace {

std::unexpected<GuardError> refuse(GuardFailure kind, std::string message) {
    return std::unexpected(GuardError{kind, std::move(message)});
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where `char` is signed, 0xc2 would be negative and count as a control character, so
        // bytes are compared unsigned.
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '/' || byte == '\\') {
            return false;
        }
        // U+0080-U+009F are encoded as C2 80 to C2 9F.
        if (byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            // C2 85 is refused, while C2 A0, the no-break space, passes.
            return false;
        }
    }
    return true;
}

GuardResult<std::filesystem::path> normalize_absolute_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return refuse(GuardFailure::invalid_path, fmt::format("path is not absolute: {}", path.string()));
    }
    std::filesystem::path normalized = path.root_path();
    // Empty and "." parts fall away: `/a//b/./c/` becomes `/a/b/c`. A ".." is refused instead of
    // resolved, as after a link it need not lead back to the folder written before it.
    for (const auto& component : path.relative_path()) {
        if (component == "..") {
            return refuse(GuardFailure::invalid_path,
                          fmt::format("path contains parent traversal: {}", path.string()));
        }
        if (!component.empty() && component != ".") {
            normalized /= component;
        }
    }
    return normalized;
}

GuardResult<std::filesystem::path> require_ordinary_directory(const std::filesystem::path& path) {
    auto normalized = normalize_absolute_path(path);
    if (!normalized) {
        return normalized;
    }
    const std::string text = normalized->string();
    struct stat status {};
    // `lstat` does not follow a final link, so a link to a directory is refused below. That relies
    // on the normalized text: with a trailing slash the link would be followed.
    if (::lstat(text.c_str(), &status) != 0) {
        return refuse(GuardFailure::missing_file,
                      fmt::format("cannot inspect directory {}: {}", text, SystemError{errno}.text()));
    }
    if (!S_ISDIR(status.st_mode)) {
        return refuse(GuardFailure::unsafe_filesystem_entry,
                      fmt::format("directory is not an ordinary directory: {}", text));
    }
    // With a null buffer `realpath` allocates the result, which has to be released with `free`.
    const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(text.c_str(), nullptr),
                                                                &std::free);
    if (!canonical) {
        return refuse(GuardFailure::invalid_path,
                      fmt::format("cannot canonicalize directory {}: {}", text, SystemError{errno}.text()));
    }
    // Links in the parent folders are resolved by now, so the result can differ from the path
    // passed in.
    return std::filesystem::path(canonical.get());
}

}  // namespace zarn::platform::fs
