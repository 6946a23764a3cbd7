/*
 * Decides whether a path may serve as evidence and turns accepted files into size and SHA-256
 * records. A path is first walked up to the root to refuse links, then checked for kind and size,
 * made canonical, and compared with the allowed roots; only then is its content read. Hashing
 * counts the bytes again, so a file that grew or shrank since the size check is refused. The
 * cached capture repeats the path checks on each call but reads the content only when it holds no
 * entry for the canonical path. Failures come back as values carrying a kind and a message that
 * mostly names the caller's label.
 */
#include "engine/native_relink/esp32/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

constexpr std::size_t k_hash_chunk = 32'768;

std::string shown(const fs::path& path) {
    return path_text::path_to_text(path);
}

EvidenceResult<fs::path> canonical(const fs::path& path, std::string_view label) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return evidence_failure(Kind::unsafe_path, fmt::format("cannot canonicalize {}: {}", label, error.message()));
    }
    return result;
}

// Steps shared by the file identities: no link on the way, and an ordinary file at the end.
EvidenceResult<std::uint64_t> ordinary_file_size(const fs::path& path, std::string_view label) {
    if (auto walked = reject_reparse_crossing(path); !walked) {
        return std::unexpected(walked.error());
    }
    struct stat status {};
    // The walk above has already looked at this same path, so a plain missing file is reported
    // there; this failure needs a change between the two looks.
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return evidence_failure(Kind::missing_evidence,
                                fmt::format("{} is missing: {} ({})", label, shown(path),
                                            platform::fs::SystemError{errno}.text()));
    }
    if (!S_ISREG(status.st_mode)) {
        return evidence_failure(Kind::unsafe_path, fmt::format("{} is not an ordinary file: {}", label, shown(path)));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

Result<void> feed_file_chunks(const platform::fs::Fd& file, const std::function<bool(std::string_view)>& feed) {
    std::array<char, k_hash_chunk> buffer{};
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        // An interrupted read has delivered nothing, so it is simply repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail(std::strerror(errno));
        }
        // The end of the file is tested first, so feed is not called with an empty chunk. A stop
        // asked for by feed also returns success; a caller that stops early has to remember why,
        // as hash_captured_file does with over_bound.
        if (count == 0 || !feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            return {};
        }
    }
}

Result<fs::path> canonical_with_cause(const fs::path& path, std::string_view message) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail_with_cause(std::string(message), Error{error.message()});
    }
    return canonical;
}

bool lies_below_any(const fs::path& path, Roots roots) {
    // With no roots this is false, so an empty root list admits nothing.
    return std::ranges::any_of(roots, [&](const fs::path& root) { return path_text::is_same_or_below(path, root); });
}

EvidenceResult<void> reject_reparse_crossing(const fs::path& path) {
    if (!path.is_absolute()) {
        return evidence_failure(Kind::unsafe_path, "path is not absolute: " + shown(path));
    }
    // The walk starts at the path itself and goes upward: /a/b is checked as /a/b, then /a, then
    // /. A missing last component is therefore reported before a link higher up.
    for (fs::path current = path;; current = current.parent_path()) {
        struct stat status {};
        if (platform::fs::disk::look(current.c_str(), status) != 0) {
            return evidence_failure(Kind::missing_evidence, fmt::format("cannot inspect {}: {}", shown(current),
                                                                        std::generic_category().message(errno)));
        }
        if (S_ISLNK(status.st_mode)) {
            return evidence_failure(Kind::unsafe_path, "path crosses a symlink or reparse point: " + shown(current));
        }
        // The root is its own parent, so without this stop the loop would not end.
        if (current == current.root_path() || current.parent_path() == current) {
            return {};
        }
    }
}

EvidenceResult<fs::path> canonicalize_root(const fs::path& path, std::string_view label) {
    if (auto walked = reject_reparse_crossing(path); !walked) {
        return std::unexpected(walked.error());
    }
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return evidence_failure(Kind::missing_evidence,
                                fmt::format("{} is missing: {}", label, std::generic_category().message(errno)));
    }
    if (!S_ISDIR(status.st_mode)) {
        return evidence_failure(Kind::unsafe_path,
                                fmt::format("{} is not an ordinary directory: {}", label, shown(path)));
    }
    auto result = canonical(path, label);
    if (!result) {
        return result;
    }
    // The first walk saw the caller's spelling, which may contain dot components. This one covers
    // the canonical path, which is what callers keep and compare with.
    if (auto walked = reject_reparse_crossing(*result); !walked) {
        return std::unexpected(walked.error());
    }
    return result;
}

EvidenceResult<std::vector<fs::path>> canonicalize_root_list(std::span<const fs::path> paths, std::string_view label,
                                                             std::size_t max_count) {
    // The count is checked before the disk is touched, and it also bounds the pairwise duplicate
    // search below.
    if (paths.empty() || paths.size() > max_count) {
        return evidence_failure(Kind::bound_exceeded, fmt::format("{} count is outside 1..={}", label, max_count));
    }
    std::vector<fs::path> roots;
    for (const fs::path& path : paths) {
        auto root = canonicalize_root(path, label);
        if (!root) {
            return std::unexpected(root.error());
        }
        // Duplicates are sought among canonical texts, so /a and /a/. collide although they were
        // given differently. Letting both in would give one folder two indexes.
        const std::string key = evidence_path_text(*root);
        if (std::ranges::any_of(roots, [&](const fs::path& earlier) { return evidence_path_text(earlier) == key; })) {
            return evidence_failure(Kind::ambiguous_graph,
                                    fmt::format("{} contains a duplicate or aliased root", label));
        }
        roots.push_back(*std::move(root));
    }
    return roots;
}

EvidenceResult<BoundedFileIdentity> bounded_file_identity(const fs::path& path, Roots roots, std::uint64_t max_bytes,
                                                          EmptyFile empty, std::string_view label) {
    auto size = ordinary_file_size(path, label);
    if (!size) {
        return std::unexpected(size.error());
    }
    // The bound is inclusive: with max_bytes 3 a 3-byte file passes and a 4-byte one fails. An
    // empty file passes only when the caller allows it.
    if (*size > max_bytes || (*size == 0 && empty == EmptyFile::refused)) {
        return evidence_failure(Kind::bound_exceeded,
                                fmt::format("{} size is outside the bounded contract: {} bytes", label, *size));
    }
    auto resolved = canonical(path, label);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    if (auto walked = reject_reparse_crossing(*resolved); !walked) {
        return std::unexpected(walked.error());
    }
    // Containment is judged on the canonical path. In the given spelling, /root/../other/b.h would
    // seem to start below /root.
    if (!lies_below_any(*resolved, roots)) {
        return evidence_failure(Kind::path_escape,
                                fmt::format("{} escaped every allowed root: {}", label, shown(*resolved)));
    }
    return BoundedFileIdentity{*std::move(resolved), *size};
}

EvidenceResult<fs::path> managed_build_output_identity(const fs::path& path, const fs::path& build_dir,
                                                       std::string_view label) {
    if (auto size = ordinary_file_size(path, label); !size) {
        return std::unexpected(size.error());
    }
    auto resolved = canonical(path, label);
    if (!resolved) {
        return resolved;
    }
    // Only the file's path is made canonical here, so build_dir has to arrive in canonical form
    // for the component comparison to hold.
    if (!path_text::is_same_or_below(*resolved, build_dir)) {
        return evidence_failure(Kind::path_escape, fmt::format("{} escaped the managed build directory", label));
    }
    return resolved;
}

EvidenceResult<Esp32LibraryFileEvidence> hash_captured_file(const fs::path& path, std::uint64_t expected_size,
                                                            std::uint64_t max_bytes, std::string_view label) {
    auto file = platform::fs::open_regular_no_follow(path);
    if (!file) {
        return evidence_failure(Kind::missing_evidence, fmt::format("cannot read {}: {}", label, file.error().message));
    }
    hash::Sha256 hasher;
    std::uint64_t count = 0;
    bool over_bound = false;
    // Bytes are counted as they arrive instead of relying on the earlier size. Reading stops with
    // the first chunk that passes max_bytes, so a growing file is not followed to its end.
    auto read = feed_file_chunks(*file, [&](std::string_view chunk) {
        count += chunk.size();
        over_bound = count > max_bytes;
        hasher.update(chunk);
        return !over_bound;
    });
    if (!read) {
        return evidence_failure(Kind::missing_evidence, fmt::format("cannot hash {}: {}", label, read.error().message));
    }
    // Stopping early is no read error, so this case needs its own test, and it has to come before
    // the size comparison to give the right kind. A 3-byte file with bound 2 fails here; with
    // bound 8 and expected size 4 it fails below.
    if (over_bound) {
        return evidence_failure(Kind::bound_exceeded, fmt::format("{} changed beyond its byte bound while hashing", label));
    }
    if (count != expected_size) {
        return evidence_failure(Kind::evidence_mismatch, fmt::format("{} changed while it was being captured", label));
    }
    return Esp32LibraryFileEvidence{evidence_path_text(path), count, hasher.finish_hex()};
}

EvidenceResult<CapturedFile> esp32_file_evidence(const fs::path& path, Roots roots, std::uint64_t max_bytes,
                                                 EmptyFile empty, std::string_view label) {
    auto identity = bounded_file_identity(path, roots, max_bytes, empty, label);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto evidence = hash_captured_file(identity->path, identity->size, max_bytes, label);
    if (!evidence) {
        return std::unexpected(evidence.error());
    }
    return CapturedFile{identity->path, *std::move(evidence)};
}

EvidenceResult<CapturedFile> capture_file_evidence(CapturedFileCache& cache, const fs::path& path, Roots roots,
                                                   std::uint64_t max_bytes, EmptyFile empty, std::string_view label) {
    // The checks run even for a file already in the cache, because this caller may bring other
    // roots or a tighter bound than the one that filled the entry.
    auto identity = bounded_file_identity(path, roots, max_bytes, empty, label);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    const std::string key = evidence_path_text(identity->path);
    if (const auto found = cache.entries.find(key); found != cache.entries.end()) {
        CapturedFileEntry& entry = found->second;
        // A hit compares the size only and reuses the stored hash. The capture later passes the
        // cache entries to a recheck before it returns its manifest.
        if (entry.evidence.size != identity->size) {
            return evidence_failure(Kind::evidence_mismatch,
                                    fmt::format("{} changed size during manifest capture", label));
        }
        // The entry keeps the strictest demands seen so far, so one later recheck serves each of
        // its users: bounds 64 and then 8 leave 8, and a single refusal of empty files sticks.
        entry.byte_bound = std::min(entry.byte_bound, max_bytes);
        if (empty == EmptyFile::refused) {
            entry.empty = EmptyFile::refused;
        }
        // The counter stays at its maximum instead of wrapping to 0.
        if (entry.reuse_count != UINT64_MAX) {
            ++entry.reuse_count;
        }
        return CapturedFile{identity->path, entry.evidence};
    }
    auto evidence = hash_captured_file(identity->path, identity->size, max_bytes, label);
    if (!evidence) {
        return std::unexpected(evidence.error());
    }
    // At the limit the file is still hashed and returned, just not remembered. The flag is not
    // raised again here, so replay and seal can tell that some evidence has no entry to recheck.
    if (cache.entries.size() >= k_captured_file_cache_limit) {
        cache.retained_all = false;
    } else {
        // The evidence is copied into the entry because the return below moves from it.
        cache.entries.emplace(key, CapturedFileEntry{*evidence, max_bytes, empty, 0});
    }
    return CapturedFile{identity->path, *std::move(evidence)};
}

std::optional<std::string> first_component_under(const fs::path& path, const fs::path& base) {
    const auto rest = path_text::path_below(path, base);
    if (!rest) {
        return std::nullopt;
    }
    // Root and dot components carry no name and are skipped. For /b/Core/x.o below /b the answer
    // is "core"; for /b itself nothing is left and the result is empty.
    for (const fs::path& component : *rest) {
        const std::string text = path_text::path_to_text(component);
        if (!text.empty() && text != "/" && text != "." && text != "..") {
            return text::to_ascii_lowercase(text);
        }
    }
    return std::nullopt;
}

}  // namespace zarn::engine::native_relink::esp32
