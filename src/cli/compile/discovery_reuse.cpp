#include "cli/compile/discovery_reuse.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::cli::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_header = "zarn-discovery-v2";
// The last line of a whole entry: a reader takes nothing from an entry cut short.
constexpr std::string_view k_end = "end";
constexpr std::size_t k_max_entry_bytes = 16u * 1024 * 1024;

std::string with_placeholder(const std::string& text, std::string_view build_path) {
    return text::replace_all(text, build_path, k_build_path_placeholder);
}

std::string without_placeholder(std::string_view text, std::string_view build_path) {
    return text::replace_all(std::string(text), k_build_path_placeholder, build_path);
}

bool fits_a_line(std::string_view text) {
    return text.find_first_of("\t\n") == std::string_view::npos;
}

void feed(hash::Sha256& hash, std::string_view text) {
    hash.update_u64_le(text.size());
    hash.update(text);
}

std::string identity_text(const platform::fs::FileIdentity& identity) {
    return fmt::format("{}", fmt::join(platform::fs::identity_words(identity), "\t"));
}

void note_change(const platform::fs::FileIdentity& identity, std::int64_t* latest_change_ns) {
    if (latest_change_ns != nullptr) {
        *latest_change_ns = std::max<std::int64_t>(
            *latest_change_ns,
            static_cast<std::int64_t>(identity.changed.tv_sec) * 1'000'000'000 + identity.changed.tv_nsec);
    }
}

// The "file" line of an entry below a searched folder: its identity, and for a link also that of the
// file it leads to, which is what the compiler reads. None when nothing below it can be vouched for: it
// vanished or is a link to a folder.
std::optional<std::string> file_line(const fs::path& folder, const platform::fs::EntryIdentity& entry,
                                     std::int64_t* latest_change_ns) {
    const std::string path = (folder / std::string(entry.relative_to(folder.native()))).string();
    if (!entry.version || (entry.link && entry.kind == platform::fs::WalkKind::folder) ||
        !fits_a_line(path)) {
        return std::nullopt;
    }
    note_change(entry.version->own, latest_change_ns);
    std::string line = fmt::format("file\t{}\t{}", path, identity_text(entry.version->own));
    if (entry.version->target) {
        note_change(*entry.version->target, latest_change_ns);
        line += "\t" + identity_text(*entry.version->target);
    }
    return line;
}

// "file" lines: path, device, inode, size, write and change times of every entry below the folders
// (each one itself followed when it is a link); none when a folder there cannot be listed.
// `latest_change_ns` gets the latest change time among them.
std::optional<std::vector<std::string>> file_lines(const std::vector<fs::path>& folders,
                                                   std::int64_t* latest_change_ns = nullptr) {
    std::vector<std::string> lines;
    for (const fs::path& folder : folders) {
        bool vouched = true;
        const std::vector<platform::fs::EntryIdentity> walked = platform::fs::walk_tree(
            folder, {.links = platform::fs::WalkLinks::follow},
            [&](const platform::fs::EntryIdentity& entry) {
                std::optional<std::string> line = file_line(folder, entry, latest_change_ns);
                if (!line) {
                    vouched = false;
                    return platform::fs::WalkStep::stop;
                }
                lines.push_back(std::move(*line));
                return platform::fs::WalkStep::enter;
            });
        const bool listed = std::ranges::none_of(walked, &platform::fs::EntryIdentity::unlisted);
        if (!vouched || !listed || walked.front().kind != platform::fs::WalkKind::folder) {
            return std::nullopt;
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

}  // namespace

std::string discovery_key(const DiscoveryInputs& inputs) {
    hash::Sha256 hash;
    feed(hash, k_header);
    const auto placed = [&inputs](const std::string& text) {
        return text::replace_all(with_placeholder(text, inputs.build_path), inputs.sketch_folder,
                                 k_sketch_folder_placeholder);
    };
    feed(hash, "preprocessor");
    for (const std::string& argument : inputs.preprocessor) {
        feed(hash, placed(argument));
    }
    feed(hash, inputs.architecture);
    feed(hash, "sources");
    for (const auto& [name, text] : inputs.sources) {
        feed(hash, placed(name));
        feed(hash, placed(text));
    }
    feed(hash, "libraries");
    for (const std::string& library : inputs.libraries) {
        feed(hash, library);
    }
    return hash.finish_hex();
}

std::optional<std::vector<IncludeCacheEntry>> load_discovery(const fs::path& entry, const fs::path& build_path) {
    auto text = platform::fs::read_regular_file_bounded(entry, k_max_entry_bytes);
    if (!text) {
        return std::nullopt;
    }
    std::vector<IncludeCacheEntry> steps;
    std::vector<std::string> files;
    std::vector<fs::path> folders;
    bool whole = false;
    for (const std::string_view line : text::split_lines(*text)) {
        const auto parts = fields(line);
        if (whole) {
            return std::nullopt;
        }
        if (line == k_end) {
            whole = true;
        } else if (parts.size() == 4 && parts[0] == "step") {
            steps.push_back({without_placeholder(parts[1], build_path.string()), std::string(parts[2]),
                             without_placeholder(parts[3], build_path.string())});
        } else if (parts.size() == 2 && parts[0] == "folder") {
            folders.emplace_back(parts[1]);
        } else if (!parts.empty() && parts[0] == "file") {
            files.emplace_back(line);
        } else if (!line.empty()) {
            return std::nullopt;
        }
    }
    if (!whole) {
        return std::nullopt;
    }
    const auto now = file_lines(folders);
    if (steps.empty() || !now || *now != files) {
        return std::nullopt;
    }
    return steps;
}

void store_discovery(const BuildCache& cache, const fs::path& entry, const fs::path& build_path, const std::vector<IncludeCacheEntry>& steps,
                     const std::vector<fs::path>& searched_folders,
                     const std::timespec& discovery_started) {
    std::int64_t latest_change_ns = 0;
    const auto files = file_lines(searched_folders, &latest_change_ns);
    // The identities are taken now, after the discovery: a file changed since it began may have been
    // read in its earlier form. File times come from a coarse clock, so a file changed this close
    // before the discovery could also have changed again while it was read without its times moving.
    const std::int64_t started_ns =
        static_cast<std::int64_t>(discovery_started.tv_sec) * 1'000'000'000 + discovery_started.tv_nsec;
    if (!files || !platform::fs::settled_for_reuse(latest_change_ns, started_ns)) {
        return;
    }
    std::string text;
    for (const IncludeCacheEntry& step : steps) {
        if (!fits_a_line(step.source_file) || !fits_a_line(step.include) || !fits_a_line(step.include_path)) {
            return;
        }
        text += fmt::format("step\t{}\t{}\t{}\n", with_placeholder(step.source_file, build_path.string()),
                            step.include, with_placeholder(step.include_path, build_path.string()));
    }
    for (const fs::path& folder : searched_folders) {
        if (!fits_a_line(folder.string())) {
            return;
        }
        text += fmt::format("folder\t{}\n", folder.string());
    }
    for (const std::string& line : *files) {
        text += line + "\n";
    }
    text += fmt::format("{}\n", k_end);
    cache.keep(entry, text);
}

}  // namespace zarn::cli::compile
