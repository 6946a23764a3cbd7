#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/esp32/unit_evidence.hpp"

// One row of the retained ESP32 Release build's compile database, proven a direct compile inside the
// managed roots, with its canonical source, object and depfile, its dependency evidence and one digest
// over everything that decides the compile.
namespace zarn::engine::native_relink::esp32 {

using documents::esp32_library::CcdbEntry;

struct Esp32CcdbCommand {
    std::filesystem::path source;   // canonical
    std::filesystem::path object;   // canonical
    std::filesystem::path depfile;
    std::string command_sha256;
    std::vector<Esp32LibraryFileEvidence> dependencies;  // empty for a Core unit
};

struct WorkingDirectoryEntry {
    std::filesystem::path written;
    std::filesystem::path canonical;
};
struct CompilerEntry {
    std::filesystem::path resolved;
    Esp32LibraryFileEvidence evidence;
};
// Per capture: each working folder canonicalised once, each compiler captured once.
using WorkingDirectoryCache = std::map<std::string, WorkingDirectoryEntry>;
using CompilerIdentityCache = std::map<std::string, CompilerEntry>;

// The roots a row is judged against; all canonical.
struct CcdbRowRoots {
    std::filesystem::path build_dir;
    Roots source_roots;
    Roots tool_roots;
    Roots working_roots;
    Roots response_roots;
    Roots dependency_roots;
};

struct CcdbRowCaches {
    CapturedFileCache& captured_files;
    CoreDependencyAccumulator& core_dependencies;
    WorkingDirectoryCache& working_dirs;
    CompilerIdentityCache& compilers;
};

EvidenceResult<Esp32CcdbCommand> parse_esp32_ccdb_row(const CcdbEntry& row, const CcdbRowRoots& roots,
                                                      const CcdbRowCaches& caches);

// The path after the command's one "-o".
EvidenceResult<std::filesystem::path> resolve_ccdb_output(const std::vector<std::string>& tokens,
                                                          const std::filesystem::path& base);

// The position of the one library root the source lies below, none for no root.
EvidenceResult<std::optional<std::size_t>> find_owning_library_root(const std::filesystem::path& source, Roots library_roots);

// Each cached working folder still canonicalises to what it did, each cached compiler is unchanged.
EvidenceResult<void> reverify_working_directories(const WorkingDirectoryCache& entries);
EvidenceResult<void> reverify_compilers(const CompilerIdentityCache& entries, Roots tool_roots);

}  // namespace zarn::engine::native_relink::esp32
