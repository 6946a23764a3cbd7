/*
 * Computes one digest for the files of a tool root and keeps it in the process-wide file memo.
 * selected_tool_content takes the clock, then the file versions, then looks for a kept digest, and
 * only on a miss reads the contents and stores the result. That order matters: versions taken
 * after the read could describe newer bytes than the ones hashed.
 */
#include "engine/toolchain_identity/tool_content_memo.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/parallel_tasks.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_record_buffer_bytes = 262'144;

// The memo's space for tool roots' digests.
constexpr std::string_view k_memo_space = "tool-content:";

// The file list is kept beside the digest because the key names only the tool root and the package
// generation, not which files were asked for.
struct KeptContent {
    std::vector<fs::path> files;
    hash::Sha256Digest digest{};
};

// A package change forgets every kept digest: the generation is part of the key.
std::string memo_key(const fs::path& tool_root) {
    return std::string(k_memo_space) + std::to_string(managed_package_generation()) + ":" +
           tool_root.native();
}

// The version of every file, none when one cannot be looked at.
std::optional<std::vector<platform::fs::MemoInput>> file_versions(const PathSet& files) {
    std::vector<platform::fs::MemoInput> versions;
    versions.reserve(files.size());
    for (const fs::path& file : files) {
        // A link in the final segment is refused, so a listed file that is a link yields no
        // versions and its root's digest is neither looked up nor kept.
        auto version = platform::fs::file_version(file, platform::fs::FinalLink::refuse);
        if (!version) {
            return std::nullopt;
        }
        versions.push_back({file.native(), platform::fs::FinalLink::refuse, std::move(version)});
    }
    return versions;
}

std::optional<hash::Sha256Digest> kept_digest(const std::string& key, const PathSet& files,
                                              const std::vector<platform::fs::MemoInput>& inputs) {
    const auto kept = platform::fs::file_memo().find<KeptContent>(key, inputs);
    // Both lists must agree element by element; the set's sorted order makes that comparison
    // independent of how the files were collected.
    if (!kept || !std::ranges::equal(files, kept->files)) {
        return std::nullopt;
    }
    return kept->digest;
}

// Every file's record digest in path order, the files read side by side: a toolchain's compilers are
// large, and one thread reading them all is most of a first compile's wait.
ToolContent read_tool_content(const fs::path& tool_root, const PathSet& files) {
    hash::Sha256 digest;
    // The length of 25 is the 24 visible characters plus the zero byte, which a plain C string
    // would lose.
    digest.update(std::string_view("selected-tool-records-v2\0", 25));
    const auto canonical_root = build_services::canonicalize_real_directory(tool_root);
    if (!canonical_root) {
        // A failed read still yields a digest, made from the tag and a reason, but it is marked
        // incomplete and so never reaches the memo.
        digest.update("unsafe-content-boundary\n");
        return {digest.finish(), false};
    }
    const std::vector<fs::path> ordered(files.begin(), files.end());
    // Each task writes only the slot of its own index, so the tasks need no lock and the later
    // loop hashes in path order, whichever file finishes first.
    std::vector<hash::Sha256Digest> records(ordered.size());
    const bool complete = runtime::run_in_parallel(ordered.size(), [&](std::size_t index) {
        // Each task has its own buffer, as tasks may run at the same time; it is left
        // uninitialised to spare clearing 256 KiB per file.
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
    const std::string key = memo_key(tool_root);
    const std::timespec started = platform::fs::file_clock_now();
    auto before = file_versions(files);
    if (before) {
        if (auto digest = kept_digest(key, files, *before)) {
            return {*digest, true};
        }
    }
    const ToolContent content = read_tool_content(tool_root, files);
    // Versions from before the read are stored: if a file changes while it is read, the next call
    // sees a different version and reads again.
    if (content.complete && before) {
        platform::fs::file_memo().keep(key, std::move(*before), started,
                                       KeptContent{{files.begin(), files.end()}, content.digest});
    }
    return content;
}

}  // namespace zarn::engine::toolchain_identity
