/*
 * Records what a finished warm-up was built from, decides later whether that record still holds,
 * and derives the small sketch that stands in for the user's. Writing and matching are two ends of
 * one record: the schema version, the profile's folder name and the dependency signature are
 * produced the same way on both sides, so a change to one side must be made on the other. The
 * sketch functions work on text alone.
 */
#include "engine/pipeline/warm_up/warm_up_stages.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline::warm_up {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_meta_bytes = 1'048'576;

std::uint64_t seconds_since_epoch() {
    const auto since = platform::fs::disk::wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0; casting a negative count to unsigned would give a huge time
    // instead.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

struct IncludeLine {
    std::string name;
    bool quoted = false;
};

// The header an include line names, in its bracket or quote form; none for any other line.
std::optional<IncludeLine> parse_include_line(std::string_view raw) {
    std::string_view rest = text::trim_white_space(raw);
    if (!rest.starts_with("#include")) {
        return std::nullopt;
    }
    // Repeated directives are stripped too, so "#include #include <A.h>" yields A.h. With
    // "#include_next <A.h>" the rest starts with an underscore and the check below rejects it.
    while (rest.starts_with("#include")) {
        rest = text::trim_white_space(rest.substr(std::string_view("#include").size()));
    }
    if (rest.empty() || (rest.front() != '<' && rest.front() != '"')) {
        return std::nullopt;
    }
    const bool quoted = rest.front() == '"';
    // The search starts behind the opening mark, since a quote would otherwise find itself. For
    // <Wire.h> close is 7, and the 6 characters from index 1 are the name; text after the closing
    // mark is ignored.
    const std::size_t close = rest.find(quoted ? '"' : '>', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = text::trim_white_space(rest.substr(1, close - 1));
    if (name.empty()) {
        return std::nullopt;
    }
    return IncludeLine{std::string(name), quoted};
}

}  // namespace

// Call this only once the build folder is complete, because the signature is taken from its
// present content. A missing source hash is stored as missing, and such a record never satisfies
// warmup_cache_meta_matches, which compares it with an actual hash.
Result<void> write_warmup_cache_meta(const fs::path& meta_file, std::string_view fqbn,
                                     CompileProfileKind profile,
                                     const std::optional<std::string>& source_hash,
                                     const fs::path& build_folder, const fs::path& toolchain_root,
                                     platform::fs::ContentDigestStore* kept_digests) {
    // The values are matched to the fields by position, so their order must follow the struct's
    // declaration.
    const documents::WarmupCacheMeta meta{k_warmup_cache_meta_schema_version,
                                          std::string(fqbn),
                                          std::string(build_services::profile_folder_name(profile)),
                                          seconds_since_epoch(),
                                          source_hash,
                                          build_dependency_content_signature(build_folder, toolchain_root,
                                                                             kept_digests)};
    return platform::fs::write_file_atomically(meta_file, json::serialize(meta));
}

bool warmup_cache_meta_matches(const fs::path& meta_file, const fs::path& success_marker,
                               const fs::path& build_folder, std::string_view fqbn,
                               CompileProfileKind profile, std::string_view source_hash,
                               const CoreCacheIdentity& expected, const fs::path& toolchain_root,
                               platform::fs::ContentDigestStore* kept_digests) {
    // The checks run from the build's presence to its metadata; the dependency signature comes
    // last and is computed only when the rest agrees.
    if (!platform::fs::disk::is_file(success_marker) || !core_cache::has_core_archive(build_folder) ||
        !core_cache::read_core_cache_identity(build_folder, expected)) {
        return false;
    }
    const auto text = platform::fs::read_regular_file_bounded(meta_file, k_max_meta_bytes);
    if (!text) {
        return false;
    }
    const auto meta = documents::deserialize_warmup_cache_meta(*text);
    if (!meta || meta->schema_version != k_warmup_cache_meta_schema_version || meta->fqbn != fqbn ||
        meta->profile != build_services::profile_folder_name(profile) ||
        meta->source_code_hash != source_hash) {
        return false;
    }
    const std::optional<std::string> current =
        build_dependency_content_signature(build_folder, toolchain_root, kept_digests);
    // Both signatures are optional, and two missing ones would compare equal. Requiring a current
    // one keeps a build without a signature from passing as unchanged.
    return current && meta->dependency_content_signature == current;
}

bool is_canonical_prewarm_sketch(const fqbn::BoardTarget& board, std::string_view sketch) {
    // Only the copy is lowered, so the literals searched for must be in lower case. This is a
    // plain text search: the marker also counts inside a comment, and the include is found only
    // with a single space after #include.
    const std::string lowered = text::to_ascii_lowercase(sketch);
    if (lowered.find("zarn_canonical_prewarm=1") != std::string::npos) {
        return true;
    }
    return board.package() == "esp32" && (lowered.find("#include <wifi.h>") != std::string::npos ||
                                          lowered.find("#include \"wifi.h\"") != std::string::npos);
}

// Other directives are dropped along with the code, so includes under different #if branches all
// end up in the probe unconditionally.
std::string build_dependency_probe_sketch(std::string_view sketch) {
    std::string normalized(sketch);
    for (std::size_t at = normalized.find("\r\n"); at != std::string::npos;
         at = normalized.find("\r\n", at)) {
        // Only the carriage return goes; at then points to the line feed, from where the search
        // continues.
        normalized.erase(at, 1);
    }
    std::set<std::string> seen;
    std::string probe;
    std::string_view rest = normalized;
    while (!rest.empty()) {
        // A last line without a line feed makes find return npos. Both min calls limit the step to
        // what is left, as remove_prefix must not go past the end.
        const std::size_t feed = std::min(rest.find('\n'), rest.size());
        const auto line = parse_include_line(rest.substr(0, feed));
        rest.remove_prefix(std::min(feed + 1, rest.size()));
        // Duplicates are judged by the normalised name, but the line is written with the sketch's
        // own spelling, which matters where file names are case-sensitive. <Wire.h> followed by
        // "wire.h" leaves only <Wire.h>.
        if (!line || !seen.insert(build_services::normalize_include_name(line->name)).second) {
            continue;
        }
        probe += line->quoted ? "#include \"" + line->name + "\"\n" : "#include <" + line->name + ">\n";
    }
    if (!probe.empty()) {
        probe += '\n';
    }
    return probe + std::string(k_blank_sketch);
}

Error warmup_stderr_reader_error(std::string_view failure) {
    return Error{std::string("warmup stderr reader task failed: ").append(failure)};
}

}  // namespace zarn::engine::pipeline::warm_up
