#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/native_relink/esp32/file_identity.hpp"

// What one compile of the retained ESP32 Release build read: the files its depfile names, the pooled
// prerequisites of the Core units with one content digest over them, and the response files that
// carry the command's flags.
namespace zarn::engine::native_relink::esp32 {

struct DepfileEvidence {
    Esp32LibraryFileEvidence depfile;
    std::vector<Esp32LibraryFileEvidence> dependencies;  // 1 to 4096, by path text, distinct
};

// The depfile beside an ordinary unit's object and every file it names, captured inside the roots.
EvidenceResult<DepfileEvidence> collect_depfile_evidence(const std::filesystem::path& depfile_path,
                                                         const std::filesystem::path& working_dir, Roots dependency_roots,
                                                         CapturedFileCache& captured_files);

struct CoreDependencyAccumulator {
    std::uint64_t reference_count = 0;                                    // every prerequisite read, repeats included
    std::map<std::string, std::filesystem::path> unique_dependencies;     // by path text, as joined
    std::map<std::string, Esp32LibraryFileEvidence> core_depfiles;        // by path text of the canonical depfile
};

// Pins a Core unit's depfile and pools its prerequisites; gives the canonical depfile path.
EvidenceResult<std::filesystem::path> collect_core_depfile_dependencies(const std::filesystem::path& depfile_path,
                                                                        const std::filesystem::path& working_dir,
                                                                        Roots dependency_roots,
                                                                        CoreDependencyAccumulator& accumulator);

// The bounded evidence of each Core compiler dependency, in order; the first failure ends the walk.
EvidenceResult<std::vector<CapturedFile>> collect_core_dependency_identities(
    std::span<const std::filesystem::path> paths, Roots dependency_roots);

// One digest over the size and content of every pooled Core prerequisite, hashed over at most 8
// threads and entered into the capture's cache in path order.
EvidenceResult<std::string> digest_core_dependency_content(
    const std::map<std::string, std::filesystem::path>& core_dependencies, Roots dependency_roots,
    CapturedFileCache& captured_files);

struct ResponseFileExpansion {
    std::vector<Esp32LibraryFileEvidence> response_files;  // in reading order, repeats listed again
    std::vector<std::string> tokens;                       // the command as the compiler sees it
    std::uint64_t bytes_read = 0;
    std::uint64_t file_count = 0;
    std::set<std::string> active;  // the chain of files being expanded
};

// Expands the "@file" tokens of a compile command, 4 levels, 128 files and 8 MiB at most, no cycle.
EvidenceResult<void> resolve_ccdb_response_files(const std::vector<std::string>& tokens,
                                                 const std::filesystem::path& base, Roots roots, std::size_t depth,
                                                 CapturedFileCache& captured_files, ResponseFileExpansion& expansion);

}  // namespace zarn::engine::native_relink::esp32
