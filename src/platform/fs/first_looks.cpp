#include "platform/fs/first_looks.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

namespace {

std::shared_ptr<const std::string> read_text(const std::filesystem::path& path, std::size_t max_bytes) {
    Result<std::string> bytes = read_file_following_links_bounded(path, max_bytes);
    return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
}

// The first answer kept for `key`. Two threads asking at once both look, outside the lock, and either
// answer is the work's.
template <class Value, class Look>
Value first_answer(std::mutex& mutex, std::unordered_map<std::string, Value>& answers, const std::string& key,
                   const Look& look) {
    {
        const std::lock_guard lock(mutex);
        if (const auto found = answers.find(key); found != answers.end()) {
            return found->second;
        }
    }
    Value answer = look();
    const std::lock_guard lock(mutex);
    return answers.try_emplace(key, std::move(answer)).first->second;
}

// A path's text without "." and ".." names, repeated separators or a final one.
std::string normal_text(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().native();
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

FirstLooks::FirstLooks(const std::vector<std::filesystem::path>& written_folders) {
    for (const std::filesystem::path& folder : written_folders) {
        m_written_folders.push_back(normal_text(folder));
    }
}

// A relative path counts as written: the memo keys on what names a file wherever the work folder is. A
// path the layer is asked about is most often normal already, and then taken as it is.
bool FirstLooks::written(const std::filesystem::path& path) const {
    const std::string& given = path.native();
    if (!given.starts_with('/')) {
        return true;
    }
    const bool normal = given.find("/.") == std::string::npos && given.find("//") == std::string::npos &&
                        !given.ends_with('/');
    std::string normalized;
    const std::string& text = normal ? given : (normalized = normal_text(path));
    return std::ranges::any_of(m_written_folders, [&text](const std::string& folder) {
        return text.starts_with(folder) &&
               (text.size() == folder.size() || folder == "/" || text[folder.size()] == '/');
    });
}

FirstLooks::Look FirstLooks::look_at(const std::filesystem::path& path) {
    Look look;
    if (disk::look(path.c_str(), look.own) != 0) {
        look.error = errno;
    } else if (S_ISLNK(look.own.st_mode)) {
        struct stat target {};
        if (disk::look_following(path.c_str(), target) != 0) {
            look.error = errno;
        } else {
            look.target = target;
        }
    }
    return look;
}

// The memo is asked first: a path it holds is no written one, and telling that costs more than finding it.
FirstLooks::Look FirstLooks::first_look(const std::filesystem::path& path) {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_looks.find(path.native()); found != m_looks.end()) {
            return found->second;
        }
    }
    return written(path) ? look_at(path)
                         : first_answer(m_mutex, m_looks, path.native(), [&path] { return look_at(path); });
}

disk::Entry FirstLooks::entry(const std::filesystem::path& path) {
    const Look look = first_look(path);
    return look.error != 0 ? disk::entry_of_failed_look(look.error)
                           : disk::entry_of(look.target.value_or(look.own));
}

std::optional<FileVersion> FirstLooks::version(const std::filesystem::path& path) {
    const Look look = first_look(path);
    if (look.error != 0) {
        return std::nullopt;
    }
    return FileVersion{identity_of(look.own),
                       look.target ? std::optional(identity_of(*look.target)) : std::nullopt};
}

std::shared_ptr<const std::string> FirstLooks::text(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    const auto read = [&path, max_bytes] { return read_text(path, max_bytes); };
    return written(path)
               ? read()
               : first_answer(m_mutex, m_texts, path.native() + '\n' + std::to_string(max_bytes), read);
}

}  // namespace zarn::platform::fs
