/*
 * Builds the table that lets a tool pick a document reader by a name given at run time.
 * build_catalog turns each record type into two rows, one for a single document and one for a JSON
 * array of them, by storing pointers to instantiations of read_as_value. catalog_entries builds
 * that table on first use and hands out the same vector from then on, and find_catalog_entry
 * searches it. The caller then calls `read` on the row it got, so the record type is known only
 * inside the stored function. No file is opened here: the readers take the text itself.
 */
#include "engine/documents/document_catalog.hpp"

#include "base/json/codec.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/documents/compile_accel.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/header_index.hpp"
#include "engine/documents/toolchain_identity.hpp"

#include "engine/documents/backend_config.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/documents/dirty_marker.hpp"
#include "engine/documents/esp32_evidence.hpp"
#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/documents/fast_relink_documents.hpp"
#include "engine/documents/linker_map_summary.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/documents/prewarm_hotset.hpp"
#include "engine/documents/release_core_seed.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/documents/tool_manifest.hpp"

namespace zarn::engine::documents {

namespace {

// Makes the two rows of one record. Taking the address of read_as_value<T> instantiates it, so a
// record that the json codec cannot read or turn back into a value fails to compile here instead
// of failing at lookup. The names are typed by hand and nothing ties them to T, so renaming a
// record means changing both strings too. They are kept as views and must outlive the table, which
// the string literals in build_catalog do.
template <class T>
void add(std::vector<CatalogEntry>& entries, std::string_view name, std::string_view list_name) {
    entries.push_back({name, &read_as_value<T>});
    // The array row goes through the same template with a vector as its record, so `[]` gives an
    // empty array and one bad element fails the whole read.
    entries.push_back({list_name, &read_as_value<std::vector<T>>});
}

// Each call appends two rows, and the vector may reallocate while it grows. That does no harm,
// because no pointer to a row is handed out before the table is complete.
std::vector<CatalogEntry> build_catalog() {
    std::vector<CatalogEntry> entries;
    add<BuildMeta>(entries, "BuildMeta", "BuildMeta[]");
    add<BuildArtifactManifest>(entries, "BuildArtifactManifest", "BuildArtifactManifest[]");
    add<BuildArtifactIdentity>(entries, "BuildArtifactIdentity", "BuildArtifactIdentity[]");
    // Compile database rows have several records, from here to SamdCcdbEntry, with different
    // demands on the same input: `[{"directory":"d"}]` fails for a missing `file` as
    // NativeCompileCommand[], but reads with an empty `file` as recipe_capability::CcdbEntry[].
    add<CompileCommandEntry>(entries, "CompileCommandEntry", "CompileCommandEntry[]");
    add<NativeCompileCommand>(entries, "NativeCompileCommand", "NativeCompileCommand[]");
    add<esp32_library::CcdbEntry>(entries, "esp32_library::CcdbEntry", "esp32_library::CcdbEntry[]");
    add<recipe_capability::CcdbEntry>(entries, "recipe_capability::CcdbEntry",
                                      "recipe_capability::CcdbEntry[]");
    add<CcdbResponseEntry>(entries, "CcdbResponseEntry", "CcdbResponseEntry[]");
    add<SamdCcdbEntry>(entries, "SamdCcdbEntry", "SamdCcdbEntry[]");
    add<HeaderIndexFile>(entries, "HeaderIndexFile", "HeaderIndexFile[]");
    add<HeaderIndexEntryFile>(entries, "HeaderIndexEntryFile", "HeaderIndexEntryFile[]");
    add<PersistentToolchainIdentity>(entries, "PersistentToolchainIdentity", "PersistentToolchainIdentity[]");
    add<ToolchainIdentitySnapshotEntry>(entries, "ToolchainIdentitySnapshotEntry",
                                        "ToolchainIdentitySnapshotEntry[]");
    add<ToolchainIdentityChangeMarker>(entries, "ToolchainIdentityChangeMarker",
                                       "ToolchainIdentityChangeMarker[]");
    add<ToolchainIdentityFileIdentity>(entries, "ToolchainIdentityFileIdentity",
                                       "ToolchainIdentityFileIdentity[]");
    add<ToolchainIdentityDirectoryMember>(entries, "ToolchainIdentityDirectoryMember",
                                          "ToolchainIdentityDirectoryMember[]");
    add<CompileMetricRecord>(entries, "CompileMetricRecord", "CompileMetricRecord[]");
    add<CompileAccelSettings>(entries, "CompileAccelSettings", "CompileAccelSettings[]");
    add<BundledArduinoCliVersionSidecar>(entries, "BundledArduinoCliVersionSidecar",
                                         "BundledArduinoCliVersionSidecar[]");

    add<NativeRelinkManifest>(entries, "NativeRelinkManifest", "NativeRelinkManifest[]");
    add<NativeRelinkFileIdentity>(entries, "NativeRelinkFileIdentity", "NativeRelinkFileIdentity[]");
    add<NativeRelinkSourceManifest>(entries, "NativeRelinkSourceManifest", "NativeRelinkSourceManifest[]");
    add<NativeRelinkIncludeManifest>(entries, "NativeRelinkIncludeManifest", "NativeRelinkIncludeManifest[]");
    add<NativeRelinkCcdbManifest>(entries, "NativeRelinkCcdbManifest", "NativeRelinkCcdbManifest[]");
    add<NativeRelinkOutputManifest>(entries, "NativeRelinkOutputManifest", "NativeRelinkOutputManifest[]");
    add<NativeRelinkLibraryRootManifest>(entries, "NativeRelinkLibraryRootManifest",
                                         "NativeRelinkLibraryRootManifest[]");
    add<NativeRelinkLibraryObjectManifest>(entries, "NativeRelinkLibraryObjectManifest",
                                           "NativeRelinkLibraryObjectManifest[]");
    add<NativeRelinkRecipeManifest>(entries, "NativeRelinkRecipeManifest", "NativeRelinkRecipeManifest[]");
    add<FastRelinkPropsCache>(entries, "FastRelinkPropsCache", "FastRelinkPropsCache[]");
    add<DependencyObjectProof>(entries, "DependencyObjectProof", "DependencyObjectProof[]");
    add<Esp32LibraryNativeRelinkEvidence>(entries, "Esp32LibraryNativeRelinkEvidence",
                                          "Esp32LibraryNativeRelinkEvidence[]");
    add<LinkerMapSummary>(entries, "LinkerMapSummary", "LinkerMapSummary[]");
    add<LinkerMapGroup>(entries, "LinkerMapGroup", "LinkerMapGroup[]");
    // The namespace stays in the name here and in the two Config rows below. Without it both
    // Config records would be called "Config" and find_catalog_entry would return the first for
    // either. A lookup of plain "Config" or "Manifest" gives null.
    add<tool_manifest::Manifest>(entries, "tool_manifest::Manifest", "tool_manifest::Manifest[]");
    add<ToolInfo>(entries, "ToolInfo", "ToolInfo[]");
    add<HotsetState>(entries, "HotsetState", "HotsetState[]");
    add<HotsetEvent>(entries, "HotsetEvent", "HotsetEvent[]");
    add<linux_backend::Config>(entries, "linux_backend::Config", "linux_backend::Config[]");
    add<native_graph_backend::Config>(entries, "native_graph_backend::Config",
                                      "native_graph_backend::Config[]");
    add<SamdNativeRelinkManifest>(entries, "SamdNativeRelinkManifest", "SamdNativeRelinkManifest[]");
    add<SamdAccessBinding>(entries, "SamdAccessBinding", "SamdAccessBinding[]");
    add<SamdCapabilityGraphManifest>(entries, "SamdCapabilityGraphManifest", "SamdCapabilityGraphManifest[]");
    add<SamdCommandIdentity>(entries, "SamdCommandIdentity", "SamdCommandIdentity[]");
    add<SamdFileIdentity>(entries, "SamdFileIdentity", "SamdFileIdentity[]");
    add<SamdExternalFileIdentity>(entries, "SamdExternalFileIdentity", "SamdExternalFileIdentity[]");
    add<SamdSourceManifest>(entries, "SamdSourceManifest", "SamdSourceManifest[]");
    add<SamdTranslationProof>(entries, "SamdTranslationProof", "SamdTranslationProof[]");
    add<SamdOutputManifest>(entries, "SamdOutputManifest", "SamdOutputManifest[]");
    add<SamdResourceSummary>(entries, "SamdResourceSummary", "SamdResourceSummary[]");
    add<Esp32LibraryRelinkManifest>(entries, "Esp32LibraryRelinkManifest", "Esp32LibraryRelinkManifest[]");
    add<Esp32LibraryFileEvidence>(entries, "Esp32LibraryFileEvidence", "Esp32LibraryFileEvidence[]");
    add<Esp32SketchTranslationUnitEvidence>(entries, "Esp32SketchTranslationUnitEvidence",
                                            "Esp32SketchTranslationUnitEvidence[]");
    add<Esp32LibraryTranslationUnitEvidence>(entries, "Esp32LibraryTranslationUnitEvidence",
                                             "Esp32LibraryTranslationUnitEvidence[]");
    add<Esp32LibraryRootEvidence>(entries, "Esp32LibraryRootEvidence", "Esp32LibraryRootEvidence[]");
    add<Esp32NativeLinkCommandEvidence>(entries, "Esp32NativeLinkCommandEvidence",
                                        "Esp32NativeLinkCommandEvidence[]");
    add<Esp32LinkResponseEvidence>(entries, "Esp32LinkResponseEvidence", "Esp32LinkResponseEvidence[]");
    add<ReleaseCoreSeedManifest>(entries, "ReleaseCoreSeedManifest", "ReleaseCoreSeedManifest[]");
    add<ReleaseCoreSeedCertificate>(entries, "ReleaseCoreSeedCertificate", "ReleaseCoreSeedCertificate[]");
    add<CoreObjectIdentity>(entries, "CoreObjectIdentity", "CoreObjectIdentity[]");
    add<FileIdentity>(entries, "FileIdentity", "FileIdentity[]");
    add<ExternalFileIdentity>(entries, "ExternalFileIdentity", "ExternalFileIdentity[]");
    add<PrebuildRestoreManifest>(entries, "PrebuildRestoreManifest", "PrebuildRestoreManifest[]");
    add<PrebuildRestoreEntry>(entries, "PrebuildRestoreEntry", "PrebuildRestoreEntry[]");
    add<NativeRelinkDirtyMarker>(entries, "NativeRelinkDirtyMarker", "NativeRelinkDirtyMarker[]");
    add<SamdDirtyMarker>(entries, "SamdDirtyMarker", "SamdDirtyMarker[]");
    add<CoreCacheIdentity>(entries, "CoreCacheIdentity", "CoreCacheIdentity[]");
    add<WarmupCacheMeta>(entries, "WarmupCacheMeta", "WarmupCacheMeta[]");
    return entries;
}

}  // namespace

// The table is a function-local static: it is built once, on the first call, and C++ makes
// concurrent first calls wait for that one build. It is const and does not grow afterwards, so
// references to it and pointers into it hold until static destruction at program exit.
const std::vector<CatalogEntry>& catalog_entries() {
    static const std::vector<CatalogEntry> entries = build_catalog();
    return entries;
}

// Compares the whole name, case included, from the front of the table: "BuildMeta[]" does not
// match the first row, "BuildMeta", and is found in the second. With two rows of equal name the
// first would win. The result points into the shared table, so the caller does not own it, must
// not free it, and has to check it for null before calling `read`.
const CatalogEntry* find_catalog_entry(std::string_view name) {
    for (const CatalogEntry& entry : catalog_entries()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace zarn::engine::documents
