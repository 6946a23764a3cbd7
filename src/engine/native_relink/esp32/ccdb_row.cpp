/*
 * Takes a compile-database row through a chain of checks that stops at the first failure. The
 * working directory is settled first because relative tokens are joined to it; response files are
 * expanded next, and the compiler, source and object are then resolved from the expanded tokens.
 * Working directories and compilers met before are looked up in caches that the caller owns, and
 * the two reverify functions later compare those cached entries with the disk again. Objects under
 * "core" take their own branch, which leaves the command's dependency list empty.
 */
#include "engine/native_relink/esp32/ccdb_row.hpp"

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/command_tokens.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

// Size limits in bytes handed to the evidence calls: 256 MiB for a compiler, 32 MiB for a source
// and 64 MiB for an object.
constexpr std::uint64_t k_compiler_bytes = 268'435'456;
constexpr std::uint64_t k_source_bytes = 33'554'432;
constexpr std::uint64_t k_object_bytes = 67'108'864;
constexpr std::string_view k_command_label = "zarn-esp32-library-ccdb-command-v1";

// Copies the values in key order, because the chunked checks below are given a sequence and not a
// map.
template <class T>
std::vector<T> values_of(const std::map<std::string, T>& map) {
    std::vector<T> values;
    for (const auto& [key, value] : map) {
        values.push_back(value);
    }
    return values;
}

// The key is made from the trimmed text as written, so a repeated directory is answered without
// canonicalising it again. A failure returns before the insert and is therefore not remembered.
EvidenceResult<fs::path> working_directory(const CcdbEntry& row, WorkingDirectoryCache& cache) {
    const fs::path written{std::string(text::trim_white_space(row.directory))};
    const std::string key = evidence_path_text(written);
    if (const auto found = cache.find(key); found != cache.end()) {
        return found->second.canonical;
    }
    auto canonical = canonicalize_root(written, "CCDB working directory");
    if (!canonical) {
        return canonical;
    }
    // The written path is kept beside the canonical one so that the later check can resolve the
    // same spelling again.
    cache.emplace(key, WorkingDirectoryEntry{written, *canonical});
    return canonical;
}

// Lets a command name a compiler without its suffix: for "bin/g++" with no such file,
// "bin/g++.exe" is tried. If that is no file either, the token comes back unchanged and the
// capture that follows has to judge it.
fs::path compiler_path(const fs::path& token) {
    if (!platform::fs::disk::is_file(token) && !token.has_extension()) {
        fs::path with_exe = token;
        with_exe += ".exe";
        if (platform::fs::disk::is_file(with_exe)) {
            return with_exe;
        }
    }
    return token;
}

// Gives the extension without its dot, "cpp" for "Main.cpp". A name with no extension, or with a
// bare dot at its end, gives none; the source count is then 0 and the row is refused.
std::optional<std::string> extension_text(const fs::path& path) {
    const std::string extension = path_text::path_to_text(path.extension());
    if (extension.size() < 2 || !text::is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return extension.substr(1);
}

}  // namespace

EvidenceResult<fs::path> resolve_ccdb_output(const std::vector<std::string>& tokens, const fs::path& base) {
    const auto positions = token_positions(tokens, k_output_token);
    // The second condition covers "-o" as the last token: in {"g++", "-c", "x.cpp", "-o"} it sits
    // at position 3, and 3 + 1 reaches the size of 4, so there is no path to read.
    if (positions.size() != 1 || positions.front() + 1 >= tokens.size()) {
        return evidence_failure(Kind::invalid_ccdb, "CCDB command must contain exactly one -o output");
    }
    return check_ccdb_path_token(tokens[positions.front() + 1], base);
}

// The loop goes on after a hit so that nested roots are noticed: with roots /libs and /libs/a, the
// source /libs/a/x.cpp lies below both and is an error. A source below no root is a success with
// an empty value.
EvidenceResult<std::optional<std::size_t>> find_owning_library_root(const fs::path& source, Roots library_roots) {
    std::optional<std::size_t> owner;
    for (std::size_t index = 0; index < library_roots.size(); ++index) {
        if (!path_text::is_same_or_below(source, library_roots[index])) {
            continue;
        }
        if (owner) {
            return evidence_failure(Kind::ambiguous_graph,
                                    "source belongs to overlapping library roots: " + path_text::path_to_text(source));
        }
        owner = index;
    }
    return owner;
}

// Caches are filled as the checks proceed and are not rolled back, so a row that fails late can
// still leave its working directory and compiler behind for later rows.
EvidenceResult<Esp32CcdbCommand> parse_esp32_ccdb_row(const CcdbEntry& row, const CcdbRowRoots& roots,
                                                      const CcdbRowCaches& caches) {
    // A command string that is not blank refuses the row even when arguments are present too, so
    // there is never a choice between two forms.
    if (row.arguments.empty() || !text::trim_white_space(row.command).empty()) {
        return evidence_failure(Kind::invalid_ccdb, "ESP32 library evidence requires an arguments-form CCDB command");
    }
    auto directory = working_directory(row, caches.working_dirs);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    // Judged on the canonical directory and for cached ones as well, since the cache holds no
    // verdict about the roots.
    if (!lies_below_any(*directory, roots.working_roots)) {
        return evidence_failure(Kind::path_escape,
                                "CCDB working directory escaped managed roots: " + path_text::path_to_text(*directory));
    }
    ResponseFileExpansion expansion;
    if (auto expanded = resolve_ccdb_response_files(row.arguments, *directory, roots.response_roots, 0,
                                                    caches.captured_files, expansion);
        !expanded) {
        return std::unexpected(expanded.error());
    }
    // From here on the expanded tokens are judged, so "-c", "-o" or the source may come out of a
    // response file. The digest at the end still takes the arguments as written.
    const std::vector<std::string>& tokens = expansion.tokens;
    if (tokens.size() < 4 || token_positions(tokens, "-c").empty()) {
        return evidence_failure(Kind::invalid_ccdb, "CCDB row is not a direct compile command");
    }
    auto compiler_token = check_ccdb_path_token(tokens.front(), *directory);
    if (!compiler_token) {
        return std::unexpected(compiler_token.error());
    }
    const fs::path compiler = compiler_path(*compiler_token);
    // The compiler is captured when its key is first seen; later rows rely on that entry, and
    // reverify_compilers checks it again.
    if (const std::string key = evidence_path_text(compiler); !caches.compilers.contains(key)) {
        auto captured = capture_file_evidence(caches.captured_files, compiler, roots.tool_roots, k_compiler_bytes,
                                              EmptyFile::refused, "CCDB compiler");
        if (!captured) {
            return std::unexpected(captured.error());
        }
        caches.compilers.emplace(key, CompilerEntry{compiler, captured->evidence});
    }
    auto file = check_ccdb_path_token(row.file, *directory);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto source = bounded_file_identity(*file, roots.source_roots, k_source_bytes, EmptyFile::refused, "CCDB source");
    if (!source) {
        return std::unexpected(source.error());
    }
    // The count must be exactly one: zero means the command does not name the row's file, and two
    // or more leave its role unclear.
    if (count_source_token_matches(tokens, *directory, extension_text(source->path),
                                   path_text::path_to_text(source->path)) != 1) {
        return evidence_failure(Kind::ambiguous_graph,
                                "CCDB command must name its source exactly once: " + path_text::path_to_text(source->path));
    }
    auto output = resolve_ccdb_output(tokens, *directory);
    if (!output) {
        return std::unexpected(output.error());
    }
    const std::vector<fs::path> build_root{roots.build_dir};
    auto object = bounded_file_identity(*output, build_root, k_object_bytes, EmptyFile::refused, "CCDB object");
    if (!object) {
        return std::unexpected(object.error());
    }
    // A blank output field is treated as absent. Otherwise both sides are compared in canonical
    // form, so a relative field and an absolute "-o" path agree when they reach the same object.
    if (row.output && !text::trim_white_space(*row.output).empty()) {
        auto declared = check_ccdb_path_token(*row.output, *directory);
        if (!declared) {
            return std::unexpected(declared.error());
        }
        std::error_code error;
        const fs::path canonical = fs::canonical(*declared, error);
        if (error) {
            return evidence_failure(Kind::missing_evidence, "CCDB declared output is missing: " + error.message());
        }
        if (evidence_path_text(canonical) != evidence_path_text(object->path)) {
            return evidence_failure(Kind::ambiguous_graph, "CCDB output field differs from the command -o output");
        }
    }
    // Replaces the last extension alone, so "main.cpp.o" leads to "main.cpp.d".
    fs::path depfile = object->path;
    depfile.replace_extension("d");
    Esp32CcdbCommand command{source->path, object->path, depfile, {}, {}};
    // Core units hand their depfile to the shared accumulator. The other branch captures source,
    // object and depfile evidence for this command itself.
    if (first_component_under(object->path, roots.build_dir) == "core") {
        auto core = collect_core_depfile_dependencies(depfile, *directory, roots.dependency_roots, caches.core_dependencies);
        if (!core) {
            return std::unexpected(core.error());
        }
        command.depfile = *core;
    } else {
        if (auto captured = capture_file_evidence(caches.captured_files, source->path, roots.source_roots, k_source_bytes,
                                                  EmptyFile::refused, "CCDB source");
            !captured) {
            return std::unexpected(captured.error());
        }
        if (auto captured = capture_file_evidence(caches.captured_files, object->path, build_root, k_object_bytes,
                                                  EmptyFile::refused, "CCDB object");
            !captured) {
            return std::unexpected(captured.error());
        }
        auto evidence = collect_depfile_evidence(depfile, *directory, roots.dependency_roots, caches.captured_files);
        if (!evidence) {
            return std::unexpected(evidence.error());
        }
        command.depfile = fs::path(evidence->depfile.path);
        command.dependencies = std::move(evidence->dependencies);
    }
    // The order of these texts is part of the digest. A missing output adds an empty text, which
    // keeps the arguments at a fixed position. Path, size and hash of each response file follow,
    // so editing such a file changes the digest although the arguments stay the same.
    std::vector<std::string> digest_texts{evidence_path_text(*directory), row.file, row.output.value_or("")};
    digest_texts.insert(digest_texts.end(), row.arguments.begin(), row.arguments.end());
    for (const Esp32LibraryFileEvidence& response : expansion.response_files) {
        digest_texts.push_back(response.path);
        digest_texts.push_back(std::to_string(response.size));
        digest_texts.push_back(response.sha256);
    }
    command.command_sha256 = hash::contract_digest(k_command_label, digest_texts);
    return command;
}

// Resolves each written path afresh, which catches a link that was pointed at another folder while
// rows were being read.
EvidenceResult<void> reverify_working_directories(const WorkingDirectoryCache& entries) {
    const std::vector<WorkingDirectoryEntry> items = values_of(entries);
    return check_in_chunks<WorkingDirectoryEntry>(items, [](const WorkingDirectoryEntry& entry) -> EvidenceResult<void> {
        auto again = canonicalize_root(entry.written, "reused CCDB working directory");
        if (!again) {
            return std::unexpected(again.error());
        }
        if (*again != entry.canonical) {
            return evidence_failure(Kind::evidence_mismatch, "CCDB working directory identity changed during manifest capture");
        }
        return {};
    });
}

EvidenceResult<void> reverify_compilers(const CompilerIdentityCache& entries, Roots tool_roots) {
    const std::vector<CompilerEntry> items = values_of(entries);
    return check_in_chunks<CompilerEntry>(items, [&](const CompilerEntry& entry) -> EvidenceResult<void> {
        // This call is given no capture cache, so the evidence is not taken from the earlier
        // capture. Root, size limit and empty-file rule match the first capture, leaving a change
        // of the compiler as the reason for a difference.
        auto again = esp32_file_evidence(entry.resolved, tool_roots, k_compiler_bytes, EmptyFile::refused,
                                         "reused CCDB compiler");
        if (!again) {
            return std::unexpected(again.error());
        }
        if (again->evidence != entry.evidence) {
            return evidence_failure(Kind::evidence_mismatch, "CCDB compiler identity changed during manifest capture");
        }
        return {};
    });
}

}  // namespace zarn::engine::native_relink::esp32
