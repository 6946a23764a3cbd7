/*
 * Holds the relink manifest as plain value types, together with the tables and the function that
 * read it from JSON. One manifest owns its library roots, a single sketch unit, the library units
 * and the native link command, and these in turn own their file entries. Strings and vectors are
 * held by value, so a manifest stays usable after the text it was read from is gone. The length
 * bound is a constant for the caller to apply; the deserializer's signature takes text of any
 * length.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The ESP32 library relink evidence file: what a full ESP32 Release build compiled and linked,
// so that a later build can recompile only the sketch. Every member is required (only
// `parentPath` is optional); unknown keys are skipped. The ESP32 relink checks the values.
namespace zarn::engine::documents {

// The file's length bounds when it is read.
inline constexpr std::size_t k_esp32_library_relink_manifest_max_bytes = 8 * 1024 * 1024;

// Names a file by path, byte size and hash. Equality compares all three, so the same content under
// another path is a different entry.
struct Esp32LibraryFileEvidence {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const Esp32LibraryFileEvidence&, const Esp32LibraryFileEvidence&) = default;
};

// The manifest holds one of these by value, not in a vector, so a build with several sketch units
// can't be expressed in this format.
struct Esp32SketchTranslationUnitEvidence {
    Esp32LibraryFileEvidence source;
    Esp32LibraryFileEvidence object;
    Esp32LibraryFileEvidence depfile;
    std::string command_sha256;
    // Equality of vectors depends on order: the same dependencies listed in another sequence
    // compare unequal.
    std::vector<Esp32LibraryFileEvidence> dependencies;
    friend bool operator==(const Esp32SketchTranslationUnitEvidence&,
                           const Esp32SketchTranslationUnitEvidence&) = default;
};

struct Esp32LibraryTranslationUnitEvidence {
    // Refers to a root by position, so reordering or removing entries of library_roots without
    // renumbering makes units point at the wrong root.
    json::usize library_root_index;  // position in the manifest's `libraryRoots`
    Esp32LibraryFileEvidence source;
    Esp32LibraryFileEvidence object;
    Esp32LibraryFileEvidence depfile;
    std::string command_sha256;
    std::vector<Esp32LibraryFileEvidence> dependencies;
    friend bool operator==(const Esp32LibraryTranslationUnitEvidence&,
                           const Esp32LibraryTranslationUnitEvidence&) = default;
};

// Sums up a whole directory tree with one hash, a file count and a byte total; the separate files
// are not listed here.
struct Esp32LibraryRootEvidence {
    std::string path;
    std::string tree_sha256;
    json::usize file_count;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const Esp32LibraryRootEvidence&, const Esp32LibraryRootEvidence&) = default;
};

// One response-file token of the native link command.
struct Esp32LinkResponseEvidence {
    // An empty optional and an empty string are different values, both to operator== and in JSON,
    // where the former is null or a left-out key.
    std::optional<std::string> parent_path;  // none for a token outside any response file
    json::usize token_ordinal;
    json::usize depth;
    std::string raw_token;  // begins with "@"
    Esp32LibraryFileEvidence file;
    friend bool operator==(const Esp32LinkResponseEvidence&, const Esp32LinkResponseEvidence&) = default;
};

// Keeps the argument list next to its hash, and the response files next to theirs. Nothing in the
// type recomputes a hash, so code that edits argv or response_files must update the matching one.
struct Esp32NativeLinkCommandEvidence {
    std::string working_directory;
    std::vector<std::string> argv;
    std::string argv_sha256;
    Esp32LibraryFileEvidence executable;
    std::vector<Esp32LinkResponseEvidence> response_files;
    std::string response_graph_sha256;
    std::string elf_output;
    std::string map_output;
    friend bool operator==(const Esp32NativeLinkCommandEvidence&,
                           const Esp32NativeLinkCommandEvidence&) = default;
};

// A new member needs an entry in the json_record table as well. Without one the code still
// compiles, but reading leaves the member at its default while operator== compares it.
struct Esp32LibraryRelinkManifest {
    std::uint32_t schema_version = 0;
    std::string evidence_contract;
    std::string canonical_fqbn;
    std::string build_signature;
    std::string toolchain_key;
    std::string property_contract_sha256;
    std::string canonical_build_dir;
    std::string project_name;
    Esp32LibraryFileEvidence ccdb;
    std::string command_graph_sha256;
    std::vector<Esp32LibraryRootEvidence> library_roots;
    Esp32SketchTranslationUnitEvidence sketch;
    std::vector<Esp32LibraryTranslationUnitEvidence> library_units;
    Esp32LibraryFileEvidence core_archive;
    Esp32NativeLinkCommandEvidence native_link;
    // Sequence carries meaning here: `{"a","b"}` and `{"b","a"}` compare unequal, so don't sort or
    // deduplicate this list.
    std::vector<std::string> ordered_link_inputs;
    std::string ordered_link_inputs_sha256;
    friend bool operator==(const Esp32LibraryRelinkManifest&, const Esp32LibraryRelinkManifest&) = default;
};

// The overloads differ only in tag type. Those for nested types are declared here too, so that
// templates reading a manifest can find them from other source files.
const json::Record<Esp32LibraryFileEvidence>& json_record(json::Tag<Esp32LibraryFileEvidence>);
const json::Record<Esp32SketchTranslationUnitEvidence>& json_record(
    json::Tag<Esp32SketchTranslationUnitEvidence>);
const json::Record<Esp32LibraryTranslationUnitEvidence>& json_record(
    json::Tag<Esp32LibraryTranslationUnitEvidence>);
const json::Record<Esp32LibraryRootEvidence>& json_record(json::Tag<Esp32LibraryRootEvidence>);
const json::Record<Esp32LinkResponseEvidence>& json_record(json::Tag<Esp32LinkResponseEvidence>);
const json::Record<Esp32NativeLinkCommandEvidence>& json_record(json::Tag<Esp32NativeLinkCommandEvidence>);
const json::Record<Esp32LibraryRelinkManifest>& json_record(json::Tag<Esp32LibraryRelinkManifest>);

// Takes the complete document, not a fragment, and reports failure through the Result, so check it
// before using the manifest.
Result<Esp32LibraryRelinkManifest> deserialize_esp32_library_relink_manifest(std::string_view text);

}  // namespace zarn::engine::documents
