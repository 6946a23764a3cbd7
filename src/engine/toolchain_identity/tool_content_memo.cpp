#include "engine/toolchain_identity/tool_content_memo.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/build_services/file_identity.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_record_buffer_bytes = 262'144;

struct KeptContent {
    std::vector<fs::path> files;
    std::vector<platform::fs::FileIdentity> times;
    hash::Sha256Digest digest{};
};

using Memo = runtime::PoisonMutex<std::map<std::string, KeptContent>>;

Memo& memo() {
    static Memo kept;
    return kept;
}

// The identity of every file, none when one cannot be read.
std::optional<std::vector<platform::fs::FileIdentity>> file_times(const PathSet& files) {
    std::vector<platform::fs::FileIdentity> times;
    times.reserve(files.size());
    for (const fs::path& file : files) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            return std::nullopt;
        }
        times.push_back(platform::fs::identity_of(status));
    }
    return times;
}

std::optional<hash::Sha256Digest> kept_digest(const std::string& key, const PathSet& files,
                                              const std::vector<platform::fs::FileIdentity>& times) {
    auto kept = memo().lock();
    if (kept.damaged()) {
        return std::nullopt;
    }
    const auto found = kept->find(key);
    if (found == kept->end() || found->second.times != times ||
        !std::equal(files.begin(), files.end(), found->second.files.begin(), found->second.files.end())) {
        return std::nullopt;
    }
    return found->second.digest;
}

// Every file's record digest in path order, the files read side by side: a toolchain's compilers are
// large, and one thread reading them all is most of a first compile's wait.
ToolContent read_tool_content(const fs::path& tool_root, const PathSet& files) {
    hash::Sha256 digest;
    digest.update(std::string_view("selected-tool-records-v2\0", 25));
    const auto canonical_root = build_services::canonicalize_real_directory(tool_root);
    if (!canonical_root) {
        digest.update("unsafe-content-boundary\n");
        return {digest.finish(), false};
    }
    const std::vector<fs::path> ordered(files.begin(), files.end());
    std::vector<hash::Sha256Digest> records(ordered.size());
    const bool complete = runtime::run_in_parallel(ordered.size(), [&](std::size_t index) {
        const auto buffer = std::make_unique_for_overwrite<char[]>(k_record_buffer_bytes);
        const auto record = build_services::content_record_digest(tool_root, *canonical_root, ordered[index],
                                                                  {buffer.get(), k_record_buffer_bytes});
        if (record) {
            records[index] = *record;
        }
        return record.has_value();
    });
    if (!complete) {
        digest.update("unreadable-or-moving-content\n");
        return {digest.finish(), false};
    }
    for (const hash::Sha256Digest& record : records) {
        digest.update({reinterpret_cast<const char*>(record.data()), record.size()});
    }
    return {digest.finish(), true};
}

}  // namespace

ToolContent selected_tool_content(const fs::path& tool_root, const PathSet& files) {
    const std::string key = tool_root.string();
    const std::timespec started = platform::fs::file_clock_now();
    const auto before = file_times(files);
    if (before) {
        if (auto digest = kept_digest(key, files, *before)) {
            return {*digest, true};
        }
    }
    const ToolContent content = read_tool_content(tool_root, files);
    const auto after = file_times(files);
    const bool settled =
        before && std::ranges::all_of(*before, [&started](const platform::fs::FileIdentity& identity) {
            return platform::fs::settled_for_reuse(identity, started);
        });
    if (content.complete && settled && after == before) {
        auto kept = memo().lock();
        if (!kept.damaged()) {
            (*kept)[key] = KeptContent{{files.begin(), files.end()}, *after, content.digest};
        }
    }
    return content;
}

void clear_tool_content_memo() {
    auto kept = memo().lock();
    if (!kept.damaged()) {
        kept->clear();
    }
}

}  // namespace zarn::engine::toolchain_identity
