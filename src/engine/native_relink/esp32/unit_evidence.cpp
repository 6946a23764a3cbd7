/*
 * Gathers evidence about the files a compile read, from its depfile and from the "@file" tokens of
 * its command. An ordinary unit's depfile is captured through the shared cache together with every
 * file it names. Core units go in two steps: each depfile first adds its prerequisites to one
 * accumulator, then the pooled map is hashed in chunks and reduced to a single digest. Response
 * files are expanded by recursion over one shared expansion record. Failures come back as an error
 * kind with a message, and the first one ends the work.
 */
#include "engine/native_relink/esp32/unit_evidence.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/native_relink/esp32/command_tokens.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

// Sizes here are bytes: 4 MiB for a depfile, 64 MiB for a single dependency and 8 MiB for the
// response files of one expansion together. The limits are inclusive, so 4096 prerequisites pass
// and 4097 are refused.
constexpr std::uint64_t k_depfile_bytes = 4'194'304;
constexpr std::uint64_t k_dependency_bytes = 67'108'864;
constexpr std::size_t k_max_prerequisites = 4096;
// Equals 64 depfiles that each name the full 4096 prerequisites.
constexpr std::uint64_t k_max_core_references = 262'144;
constexpr std::size_t k_max_core_dependencies = 32'768;
constexpr std::uint64_t k_response_budget = 8'388'608;
constexpr std::size_t k_max_response_depth = 5;
constexpr std::uint64_t k_max_response_files = 128;
constexpr std::string_view k_core_content_label = "zarn-esp32-library-core-dependency-content-v1";
constexpr std::string_view k_core_dependency_label = "Core compiler dependency";

// Joins without normalising, so "../core/a.h" under "/w/build" becomes "/w/build/../core/a.h". The
// Core pool uses this text as its key and so depends on the spelling staying as it is.
fs::path joined(const std::string& prerequisite, const fs::path& working_dir) {
    const fs::path path(prerequisite);
    return path.is_absolute() ? path : working_dir / path;
}

// The whole file as UTF-8 text, or the system's reason.
Result<std::string> read_utf8(const fs::path& path, std::uint64_t max_bytes) {
    auto text = platform::fs::read_regular_file_bounded(path, max_bytes);
    if (!text) {
        return text;
    }
    // Both depfile collectors wrap this reason and a read failure alike as missing_evidence;
    // response files are checked apart and give invalid_ccdb for bad UTF-8.
    if (!text::is_valid_utf8(*text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

}  // namespace

EvidenceResult<DepfileEvidence> collect_depfile_evidence(const fs::path& depfile_path, const fs::path& working_dir,
                                                         Roots dependency_roots, CapturedFileCache& captured_files) {
    auto depfile = capture_file_evidence(captured_files, depfile_path, dependency_roots, k_depfile_bytes,
                                         EmptyFile::refused, "CCDB depfile");
    if (!depfile) {
        return std::unexpected(depfile.error());
    }
    auto text = read_utf8(depfile_path, k_depfile_bytes);
    if (!text) {
        return evidence_failure(Kind::missing_evidence, "cannot read CCDB depfile: " + text.error().message);
    }
    const std::vector<std::string> prerequisites = build_services::parse_make_depfile(*text);
    // Counted before repeats are dropped: a depfile naming one header 5000 times is refused
    // although it would leave a single entry. Zero is refused too, as a depfile without
    // prerequisites proves nothing about what was read.
    if (prerequisites.empty() || prerequisites.size() > k_max_prerequisites) {
        return evidence_failure(Kind::invalid_ccdb, "CCDB depfile dependency count is outside the bounded contract");
    }
    std::map<std::string, Esp32LibraryFileEvidence> kept;
    for (const std::string& prerequisite : prerequisites) {
        // Empty dependencies are allowed because a header may have no content, whereas the depfile
        // itself must not be empty.
        auto dependency = capture_file_evidence(captured_files, joined(prerequisite, working_dir), dependency_roots,
                                                k_dependency_bytes, EmptyFile::allowed, "compiler dependency");
        if (!dependency) {
            return std::unexpected(dependency.error());
        }
        // The key is the path text from the evidence, so a repeated file keeps its first entry and
        // the map hands the list over in sorted order, whatever order the depfile used.
        kept.try_emplace(dependency->evidence.path, dependency->evidence);
    }
    DepfileEvidence evidence{depfile->evidence, {}};
    for (auto& [path, dependency] : kept) {
        evidence.dependencies.push_back(std::move(dependency));
    }
    return evidence;
}

// Unlike the ordinary collector, this one neither opens nor hashes the prerequisites. It only
// records their paths, so headers shared by many Core units are hashed once later, in
// digest_core_dependency_content. A failure does not roll the accumulator back.
EvidenceResult<fs::path> collect_core_depfile_dependencies(const fs::path& depfile_path, const fs::path& working_dir,
                                                           Roots dependency_roots,
                                                           CoreDependencyAccumulator& accumulator) {
    auto identity =
        bounded_file_identity(depfile_path, dependency_roots, k_depfile_bytes, EmptyFile::refused, "Core CCDB depfile");
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto text = read_utf8(identity->path, k_depfile_bytes);
    if (!text) {
        return evidence_failure(Kind::missing_evidence, "cannot read Core CCDB depfile: " + text.error().message);
    }
    // The identity and the text come from two separate reads. If the first saw 120 bytes and the
    // second gives 118, the file was altered in between and neither can be used.
    if (text->size() != identity->size) {
        return evidence_failure(Kind::evidence_mismatch, "Core CCDB depfile changed while it was being validated");
    }
    Esp32LibraryFileEvidence evidence{evidence_path_text(identity->path), text->size(), hash::sha256_hex(*text)};
    // The first sighting of a depfile is kept as the reference. Meeting the same path again is
    // fine while size and hash agree, but its prerequisites are still added to the reference count
    // a second time.
    const auto [recorded, inserted] = accumulator.core_depfiles.try_emplace(evidence.path, evidence);
    if (!inserted && (recorded->second.size != evidence.size || recorded->second.sha256 != evidence.sha256)) {
        return evidence_failure(Kind::evidence_mismatch, "Core CCDB depfile changed during manifest capture");
    }
    const std::vector<std::string> prerequisites = build_services::parse_make_depfile(*text);
    if (prerequisites.empty() || prerequisites.size() > k_max_prerequisites) {
        return evidence_failure(Kind::invalid_ccdb, "Core CCDB depfile dependency count is outside the bounded contract");
    }
    // Each depfile adds at most 4096, so the sum stays far below overflow; the bound is what can be hit.
    accumulator.reference_count += prerequisites.size();
    if (accumulator.reference_count > k_max_core_references) {
        return evidence_failure(Kind::bound_exceeded, "aggregate Core dependency reference count exceeds its bound");
    }
    for (const std::string& prerequisite : prerequisites) {
        const fs::path path = joined(prerequisite, working_dir);
        std::string key = evidence_path_text(path);
        // Looked up before the limit is tested, so a full pool of 32768 paths still accepts
        // repeats and only a new path is refused.
        if (accumulator.unique_dependencies.contains(key)) {
            continue;
        }
        if (accumulator.unique_dependencies.size() >= k_max_core_dependencies) {
            return evidence_failure(Kind::bound_exceeded, "unique Core dependency path count exceeds its bound");
        }
        accumulator.unique_dependencies.emplace(std::move(key), path);
    }
    return identity->path;
}

// Works without the capture cache and fills a vector of its own, which lets several chunks call it
// at the same time. The result matches the given paths one to one, repeats included.
EvidenceResult<std::vector<CapturedFile>> collect_core_dependency_identities(std::span<const fs::path> paths,
                                                                           Roots dependency_roots) {
    std::vector<CapturedFile> identities;
    for (const fs::path& path : paths) {
        auto file = esp32_file_evidence(path, dependency_roots, k_dependency_bytes, EmptyFile::allowed,
                                        k_core_dependency_label);
        if (!file) {
            return std::unexpected(file.error());
        }
        identities.push_back(*std::move(file));
    }
    return identities;
}

EvidenceResult<std::string> digest_core_dependency_content(const std::map<std::string, fs::path>& core_dependencies,
                                                           Roots dependency_roots, CapturedFileCache& captured_files) {
    // The map iterates in key order, which fixes the order of the hashed items and thereby makes
    // the digest independent of how the units were visited.
    std::vector<fs::path> paths;
    for (const auto& [key, path] : core_dependencies) {
        paths.push_back(path);
    }
    // One slot for each path, though a chunk fills only the slot at its own start index. Chunks of
    // 3 over 7 paths would fill slots 0, 3 and 6 and leave the others empty. No two chunks write
    // the same slot, so no lock is needed.
    std::vector<std::vector<CapturedFile>> chunks(paths.size());
    auto hashed_all = run_in_chunks(paths.size(), [&](std::size_t begin, std::size_t count) -> EvidenceResult<void> {
        // With no paths there is no slot to write to, so an empty chunk must return before it
        // indexes the vector.
        if (count == 0) {
            return {};
        }
        auto chunk = collect_core_dependency_identities(std::span(paths).subspan(begin, count), dependency_roots);
        if (!chunk) {
            return std::unexpected(chunk.error());
        }
        chunks[begin] = *std::move(chunk);
        return {};
    });
    if (!hashed_all) {
        return std::unexpected(hashed_all.error());
    }
    std::vector<CapturedFile> hashed;
    // Joining the slots by index restores the path order, regardless of which chunk finished
    // first.
    for (std::vector<CapturedFile>& chunk : chunks) {
        std::ranges::move(chunk, std::back_inserter(hashed));
    }
    // From here on the work is serial. The cache is shared and is touched only after the chunks
    // are done.
    std::vector<std::string> items;
    for (const CapturedFile& file : hashed) {
        const std::string key = evidence_path_text(file.path);
        const Esp32LibraryFileEvidence* evidence = &file.evidence;
        if (auto found = captured_files.entries.find(key); found != captured_files.entries.end()) {
            CapturedFileEntry& entry = found->second;
            // An entry captured earlier, perhaps for an ordinary unit, must agree with the fresh
            // hash; otherwise the manifest would describe two states of one file.
            if (entry.evidence != file.evidence) {
                return evidence_failure(Kind::evidence_mismatch,
                                        fmt::format("{} changed during parallel manifest capture", k_core_dependency_label));
            }
            // The entry keeps the tightest bound it was requested with. The reuse counter stops at
            // its maximum rather than wrapping to zero.
            entry.byte_bound = std::min(entry.byte_bound, k_dependency_bytes);
            if (entry.reuse_count != UINT64_MAX) {
                ++entry.reuse_count;
            }
            evidence = &entry.evidence;
        } else if (captured_files.entries.size() >= k_captured_file_cache_limit) {
            captured_files.retained_all = false;
        } else {
            captured_files.entries.emplace(key, CapturedFileEntry{file.evidence, k_dependency_bytes, EmptyFile::allowed, 0});
        }
        // Three items for each file: path, decimal size and hash. The path takes part, so moving a
        // file changes the digest even when its content stays the same.
        items.push_back(evidence->path);
        items.push_back(std::to_string(evidence->size));
        items.push_back(evidence->sha256);
    }
    if (items.empty()) {
        return evidence_failure(Kind::missing_evidence, "Core CCDB depfiles did not prove any unique dependency files");
    }
    return hash::contract_digest(k_core_content_label, items);
}

// Callers start at depth 0. The expansion is shared by the whole recursion, so a file's tokens
// land exactly where its "@file" token stood. An error leaves it partly filled, with the active
// chain still set, so use a new one for the next command.
EvidenceResult<void> resolve_ccdb_response_files(const std::vector<std::string>& tokens, const fs::path& base,
                                                 Roots roots, std::size_t depth, CapturedFileCache& captured_files,
                                                 ResponseFileExpansion& expansion) {
    // Depth 0 is the command itself and depths 1 to 4 are file contents. The content of a fifth
    // nested file would arrive at depth 5 and is refused, even if it holds no further "@" token.
    if (depth >= k_max_response_depth) {
        return evidence_failure(Kind::bound_exceeded, "CCDB response-file nesting exceeds the bounded contract");
    }
    for (const std::string& token : tokens) {
        // Only a leading "@" counts; a token such as " @x" passes through unchanged.
        if (!token.starts_with('@')) {
            expansion.tokens.push_back(token);
            continue;
        }
        // Counted before the path is checked, with repeats included: the 128th file passes and the
        // 129th fails.
        if (++expansion.file_count > k_max_response_files) {
            return evidence_failure(Kind::bound_exceeded, "CCDB response-file count exceeds the bounded contract");
        }
        auto path = check_ccdb_path_token(std::string_view(token).substr(1), base);
        if (!path) {
            return std::unexpected(path.error());
        }
        // What is left of the shared budget: after 3,000,000 bytes, 5,388,608 remain. The
        // comparison keeps the unsigned subtraction from wrapping to a huge allowance.
        const std::uint64_t budget =
            expansion.bytes_read > k_response_budget ? 0 : k_response_budget - expansion.bytes_read;
        auto file = capture_file_evidence(captured_files, *path, roots, budget, EmptyFile::allowed, "CCDB response file");
        if (!file) {
            return std::unexpected(file.error());
        }
        expansion.bytes_read += file->evidence.size;
        // The set holds just the files open on the current chain, so finding the path there means
        // the file includes itself, directly or through others.
        if (!expansion.active.insert(file->evidence.path).second) {
            return evidence_failure(Kind::invalid_ccdb, "CCDB response-file cycle detected");
        }
        auto content = platform::fs::read_regular_file_bounded(file->path, k_response_budget);
        if (!content) {
            return evidence_failure(Kind::missing_evidence, "cannot read CCDB response file: " + content.error().message);
        }
        if (!text::is_valid_utf8(*content)) {
            return evidence_failure(Kind::invalid_ccdb, "CCDB response file is not UTF-8");
        }
        // Listed before its nested files are expanded, so a parent precedes its children.
        expansion.response_files.push_back(file->evidence);
        // Names inside a response file are resolved against that file's folder, not against the
        // folder of the command.
        const fs::path nested_base = file->path.has_parent_path() ? file->path.parent_path() : base;
        if (auto nested = resolve_ccdb_response_files(build_services::split_command_line(*content), nested_base, roots,
                                                      depth + 1, captured_files, expansion);
            !nested) {
            return nested;
        }
        // Leaving the chain lets the same file be named again later in the command without being
        // taken for a cycle.
        expansion.active.erase(file->evidence.path);
    }
    return {};
}

}  // namespace zarn::engine::native_relink::esp32
