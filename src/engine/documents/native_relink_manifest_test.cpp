#include "engine/documents/native_relink_manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// A manifest in object form whose nested records mix both forms; `libraryTreeSignature` is absent.
const std::string k_manifest =
    R"j({"schemaVersion":3,"engineContract":"c","capabilityClass":"k","canonicalFqbn":"arduino:avr:uno","profile":"release","buildSignature":"b","cliVersion":"1.0.4","toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"accessMode":"certified","authorizationKey":"a","projectName":"p.ino","canonicalProjectDir":"/p","canonicalBuildDir":"/b","buildOptionsSha256":"o","recipe":["pc","cb","ee","hx","sz","core/core.a"],"ccdb":{"schema":"release-ccdb-v2","size":1,"sha256":"s","entryCount":2,"commandGraphSha256":"g","sketchSourceRelativePath":"sp","sketchObjectRelativePath":"op","sketchCommandSha256":"sc","sketchDepfileSha256":"sd","nonCoreNonSketchEntryCount":0},"coreArchive":["core/core.a",10,"ca"],"coreCacheIdentity":{"sha256":"ci","relativePath":"core/id.json","size":5},"dependencyContentSignature":"d","libraryRoots":[["/l","tr",1]],"libraryObjects":[{"libraryRootIndex":0,"sourceRelativePath":"src/a.cpp","object":["a.o",3,"x"],"depfile":{"relativePath":"a.d","size":4,"sha256":"y"},"commandSha256":"cs"}],"includeAnalysis":{"headers":["Wire.h"],"preprocessorFingerprint":"f","synthesisSafe":true},"translationContract":"direct-cpp-no-auto-prototypes-v1","lastSource":["r","n","backup.ino"],"sketchObject":["s.o",6,"so"],"sketchDepfileSha256":"sdf","outputs":{"artifacts":[["p.hex",7,"h"]],"eep":["p.eep",8,"e"],"sizeSummary":["Sketch uses 7 bytes"]}})j";

// The same values as the 29-element array, `libraryTreeSignature` null.
const std::string k_manifest_array =
    R"j([3,"c","k","arduino:avr:uno","release","b","1.0.4","t",18446744073709551615,"certified","a","p.ino","/p","/b","o",{"propertyContractSha256":"pc","combineSha256":"cb","objcopyEepSha256":"ee","objcopyHexSha256":"hx","sizeSha256":"sz","archiveFile":"core/core.a"},["release-ccdb-v2",1,"s",2,"g","sp","op","sc","sd",0],["core/core.a",10,"ca"],["core/id.json",5,"ci"],"d",null,[{"canonicalPath":"/l","treeSha256":"tr","objectCount":1}],[[0,"src/a.cpp",["a.o",3,"x"],["a.d",4,"y"],"cs"]],[["Wire.h"],"f",true],"direct-cpp-no-auto-prototypes-v1",{"rawSha256":"r","normalizedSha256":"n","backupRelativePath":"backup.ino"},["s.o",6,"so"],"sdf",[[["p.hex",7,"h"]],["p.eep",8,"e"],["Sketch uses 7 bytes"]]])j";

const std::string k_manifest_record =
    R"j({"schemaVersion":3,"engineContract":"c","capabilityClass":"k","canonicalFqbn":"arduino:avr:uno","profile":"release","buildSignature":"b","cliVersion":"1.0.4","toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"accessMode":"certified","authorizationKey":"a","projectName":"p.ino","canonicalProjectDir":"/p","canonicalBuildDir":"/b","buildOptionsSha256":"o","recipe":{"propertyContractSha256":"pc","combineSha256":"cb","objcopyEepSha256":"ee","objcopyHexSha256":"hx","sizeSha256":"sz","archiveFile":"core/core.a"},"ccdb":{"schema":"release-ccdb-v2","size":1,"sha256":"s","entryCount":2,"commandGraphSha256":"g","sketchSourceRelativePath":"sp","sketchObjectRelativePath":"op","sketchCommandSha256":"sc","sketchDepfileSha256":"sd","nonCoreNonSketchEntryCount":0},"coreArchive":{"relativePath":"core/core.a","size":10,"sha256":"ca"},"coreCacheIdentity":{"relativePath":"core/id.json","size":5,"sha256":"ci"},"dependencyContentSignature":"d","libraryTreeSignature":null,"libraryRoots":[{"canonicalPath":"/l","treeSha256":"tr","objectCount":1}],"libraryObjects":[{"libraryRootIndex":0,"sourceRelativePath":"src/a.cpp","object":{"relativePath":"a.o","size":3,"sha256":"x"},"depfile":{"relativePath":"a.d","size":4,"sha256":"y"},"commandSha256":"cs"}],"includeAnalysis":{"headers":["Wire.h"],"preprocessorFingerprint":"f","synthesisSafe":true},"translationContract":"direct-cpp-no-auto-prototypes-v1","lastSource":{"rawSha256":"r","normalizedSha256":"n","backupRelativePath":"backup.ino"},"sketchObject":{"relativePath":"s.o","size":6,"sha256":"so"},"sketchDepfileSha256":"sdf","outputs":{"artifacts":[{"relativePath":"p.hex","size":7,"sha256":"h"}],"eep":{"relativePath":"p.eep","size":8,"sha256":"e"},"sizeSummary":["Sketch uses 7 bytes"]}})j";

std::string manifest_with(const std::string& from, const std::string& to) {
    return edited(k_manifest, from, to);
}

std::vector<DocumentCase> native_relink_cases() {
    const std::string signature_zero =
        edited(k_manifest_record, R"("libraryTreeSignature":null)", R"("libraryTreeSignature":0)");
    return {
        {"NativeRelinkManifest", k_manifest, k_manifest_record},
        {"NativeRelinkManifest", " \n" + k_manifest_array + "\r\n\t", k_manifest_record},
        {"NativeRelinkManifest", manifest_with(R"("profile")", R"("libraryTreeSignature":0,"profile")"),
         signature_zero},
        {"NativeRelinkManifest",
         manifest_with(R"("schemaVersion")", R"("extra":{"a":[{"b":[[],{}]}]},"\u0073chemaVersion")"),
         k_manifest_record},
        {"NativeRelinkManifest", edited(k_manifest_array, R"("d",null)", R"("d",0)"), signature_zero},
        {"NativeRelinkManifest",
         manifest_with(R"("profile")", R"("libraryTreeSignature":null,"libraryTreeSignature":1,"profile")"),
         "duplicate field `libraryTreeSignature` at line 1 column 146"},
        {"NativeRelinkManifest", manifest_with(R"("profile")", R"("engineContract":"c","profile")"),
         "duplicate field `engineContract` at line 1 column 112"},
        {"NativeRelinkManifest", "{}", "missing field `schemaVersion` at line 1 column 2"},
        {"NativeRelinkManifest", manifest_with(R"("schemaVersion")", R"("SchemaVersion")"),
         "missing field `schemaVersion` at line 1 column 1368"},
        {"NativeRelinkManifest", manifest_with(R"(,"outputs")", R"(,"other")"),
         "missing field `outputs` at line 1 column 1366"},
        {"NativeRelinkManifest",
         edited(manifest_with(R"("coreArchive")", R"("x")"), R"("libraryRoots")", R"("y")"),
         "missing field `coreArchive` at line 1 column 1347"},
        {"NativeRelinkManifest", manifest_with(":3,", ":4294967295,"),
         edited(k_manifest_record, ":3,", ":4294967295,")},
        {"NativeRelinkManifest", manifest_with(":3,", ":4294967296,"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {"NativeRelinkManifest", manifest_with(":3,", ":-1,"),
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {"NativeRelinkManifest", manifest_with(":3,", ":3.0,"),
         "invalid type: floating point `3.0`, expected u32 at line 1 column 20"},
        {"NativeRelinkManifest", manifest_with(":3,", ":3e0,"),
         "invalid type: floating point `3.0`, expected u32 at line 1 column 20"},
        {"NativeRelinkManifest", manifest_with("18446744073709551615", "18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 227"},
        {"NativeRelinkManifest", manifest_with(R"("recipe":[)", R"("recipe":null,"x":[)"),
         "invalid type: null, expected struct NativeRelinkRecipeManifest at line 1 column 388"},
        {"NativeRelinkManifest", manifest_with(R"([["/l","tr",1]])", "null"),
         "invalid type: null, expected a sequence at line 1 column 837"},
        {"NativeRelinkManifest", manifest_with(R"([["/l","tr",1]])", "{}"),
         "invalid type: map, expected a sequence at line 1 column 833"},
        {"NativeRelinkManifest", manifest_with(R"(,"tr",1])", R"(,"tr"])"),
         "invalid length 2, expected struct NativeRelinkLibraryRootManifest with 3 elements at line 1 column "
         "845"},
        {"NativeRelinkManifest", manifest_with(R"("profile")", R"("bad":[1,}],"profile")"),
         "expected value at line 1 column 106"},
        {"NativeRelinkManifest", edited(k_manifest_array, R"(,"d",null,)", R"(,"d",)"),
         "invalid type: sequence, expected u64 at line 1 column 367"},
        {"NativeRelinkManifest", k_manifest_array.substr(0, k_manifest_array.rfind(",[[[")) + "]",
         "invalid length 28, expected struct NativeRelinkManifest with 29 elements at line 1 column 635"},
        {"NativeRelinkManifest", k_manifest_array.substr(0, k_manifest_array.size() - 1) + ",1]",
         "trailing characters at line 1 column 696"},
        {"NativeRelinkManifest", k_manifest + " {}", "trailing characters at line 1 column 1370"},
        {"NativeRelinkManifest", "null",
         "invalid type: null, expected struct NativeRelinkManifest at line 1 column 4"},
        {"NativeRelinkManifest", "", "EOF while parsing a value at line 1 column 0"},

        {"NativeRelinkFileIdentity",
         R"({"sha256":"h","relativePath":"p","size":18446744073709551615,"x":{"a":[1]}})",
         R"({"relativePath":"p","size":18446744073709551615,"sha256":"h"})"},
        {"NativeRelinkFileIdentity", R"(["p",18446744073709551615,"h"])",
         R"({"relativePath":"p","size":18446744073709551615,"sha256":"h"})"},
        {"NativeRelinkFileIdentity", R"(["p",1])",
         "invalid length 2, expected struct NativeRelinkFileIdentity with 3 elements at line 1 column 7"},
        {"NativeRelinkFileIdentity", R"(["p",1,"h","x"])", "trailing characters at line 1 column 12"},
        {"NativeRelinkFileIdentity", R"(["p",18446744073709551616,"h"])",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 25"},
        {"NativeRelinkFileIdentity", R"(["p",-1,"h"])",
         "invalid value: integer `-1`, expected u64 at line 1 column 7"},
        {"NativeRelinkFileIdentity", R"(["p",1.0,"h"])",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 8"},
        {"NativeRelinkFileIdentity", R"(["p",1e3,"h"])",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 8"},
        {"NativeRelinkFileIdentity", R"(["p","1","h"])",
         "invalid type: string \"1\", expected u64 at line 1 column 8"},
        {"NativeRelinkFileIdentity", R"({"relativePath":"p","size":1,"SHA256":"h"})",
         "missing field `sha256` at line 1 column 42"},
        {"NativeRelinkFileIdentity", R"({"relativePath":"p","size":1,"sh\u0061256":"h"})",
         R"({"relativePath":"p","size":1,"sha256":"h"})"},
        {"NativeRelinkSourceManifest",
         R"({"rawSha256":"a","normalizedSha256":"b","rawSha256":"a","backupRelativePath":"c"})",
         "duplicate field `rawSha256` at line 1 column 51"},
        {"NativeRelinkOutputManifest", R"({"artifacts":[],"eep":null,"sizeSummary":[]})",
         "invalid type: null, expected struct NativeRelinkFileIdentity at line 1 column 26"},
        {"NativeRelinkOutputManifest", R"({"artifacts":[],"sizeSummary":[]})",
         "missing field `eep` at line 1 column 33"},
        {"NativeRelinkOutputManifest", R"({"artifacts":[],"eep":["e",0,""],"sizeSummary":[]})",
         R"({"artifacts":[],"eep":{"relativePath":"e","size":0,"sha256":""},"sizeSummary":[]})"},
        {"NativeRelinkIncludeManifest", R"({"headers":[],"preprocessorFingerprint":"f","synthesisSafe":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 61"},
        {"NativeRelinkIncludeManifest",
         R"({"headers":[],"preprocessorFingerprint":"f","synthesisSafe":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 66"},
        {"NativeRelinkIncludeManifest", R"([["a",null],"f",false])",
         "invalid type: null, expected a string at line 1 column 10"},
        {"NativeRelinkCcdbManifest", R"(["s",1,"h",2,"g","a","b","c","d",3])",
         R"({"schema":"s","size":1,"sha256":"h","entryCount":2,"commandGraphSha256":"g","sketchSourceRelativePath":"a","sketchObjectRelativePath":"b","sketchCommandSha256":"c","sketchDepfileSha256":"d","nonCoreNonSketchEntryCount":3})"},
        {"NativeRelinkCcdbManifest",
         R"({"schema":"s","size":1,"sha256":"h","entryCount":2,"commandGraphSha256":"g","sketchSourceRelativePath":"a","sketchObjectRelativePath":"b","sketchCommandSha256":"c","sketchDepfileSha256":"d"})",
         "missing field `nonCoreNonSketchEntryCount` at line 1 column 190"},
        {"NativeRelinkCcdbManifest", R"({"sha256":"h"})", "missing field `schema` at line 1 column 14"},
        {"NativeRelinkLibraryRootManifest", R"({"canonicalPath":"a","canonicalPath":"a"})",
         "duplicate field `canonicalPath` at line 1 column 36"},
        {"NativeRelinkLibraryRootManifest", R"(["a","",0])",
         R"({"canonicalPath":"a","treeSha256":"","objectCount":0})"},
        {"NativeRelinkLibraryRootManifest", R"(["a","",0.0])",
         "invalid type: floating point `0.0`, expected u64 at line 1 column 11"},
        {"NativeRelinkLibraryRootManifest", R"(["a","",null])",
         "invalid type: null, expected u64 at line 1 column 12"},
        {"NativeRelinkLibraryObjectManifest",
         R"({"libraryRootIndex":9,"sourceRelativePath":"s","object":"a.o","depfile":["d",1,"h"],"commandSha256":"c"})",
         "invalid type: string \"a.o\", expected struct NativeRelinkFileIdentity at line 1 column 61"},
        {"NativeRelinkLibraryObjectManifest", R"([9,"s",["o",1,"h"],["d",2,"i"],"c",{}])",
         "trailing characters at line 1 column 36"},
        {"NativeRelinkRecipeManifest",
         R"({"propertyContractSha256":"","combineSha256":"","objcopyEepSha256":"","objcopyHexSha256":"","sizeSha256":"","ArchiveFile":"a"})",
         "missing field `archiveFile` at line 1 column 126"},
        {"NativeRelinkRecipeManifest", R"({"propertyContractSha256":"","objcopyEepSha256":"","x":null})",
         "missing field `combineSha256` at line 1 column 60"},
        {"NativeRelinkRecipeManifest", R"(["","","","",""])",
         "invalid length 5, expected struct NativeRelinkRecipeManifest with 6 elements at line 1 column 16"},
        {"NativeRelinkRecipeManifest", R"(["","","","","","",""])",
         "trailing characters at line 1 column 20"},
    };
}

TEST(NativeRelinkManifest, TableOfDocuments) {
    std::vector<DocumentCase> cases = native_relink_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
