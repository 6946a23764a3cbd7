/*
 * Runs JSON texts through the document reader and compares what comes back: the document written
 * out again when the read succeeds, or the exact error text with its column when it fails. The
 * constants build one valid manifest from smaller pieces, once with keys and once as a positional
 * array, and both have to give the same written record. The case table then edits those texts to
 * provoke one behaviour at a time, and the test hands the table to the shared checker together
 * with the catalog. Error columns count characters from the start of the text, so changing the
 * length of a constant shifts the expected columns.
 */
#include "engine/documents/esp32_library_relink_manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Keyed record whose three files use the array form, path then size then digest, so one text mixes
// both forms at different depths. The dependency list is empty, which is a valid value and differs
// from leaving the key out.
const std::string k_sketch =
    R"j({"source":["s.cpp",1,"a"],"object":["s.o",2,"b"],"depfile":["s.d",3,"c"],"commandSha256":"cs","dependencies":[]})j";
// The same kind of content in purely positional form. In the last element the outer brackets are
// the list of dependencies and the inner ones are a single file record.
const std::string k_unit = R"j([0,["l.cpp",4,"d"],["l.o",5,"e"],["l.d",6,"f"],"cu",[["h.h",7,"g"]]])j";
// The byte total is 2^64 - 1, the largest value a u64 holds, so the round trip also shows that no
// digits are lost through a floating point number.
const std::string k_root =
    R"j({"path":"/lib","treeSha256":"t","fileCount":2,"totalBytes":18446744073709551615})j";
// The response file entry starts with null because position alone identifies members in an array:
// the parent path can be left out of an object, but here its slot has to be filled.
const std::string k_link =
    R"j({"workingDirectory":"/b","argv":["g++","@r.rsp"],"argvSha256":"av","executable":["/bin/g++",8,"x"],"responseFiles":[[null,1,0,"@r.rsp",["r.rsp",9,"y"]]],"responseGraphSha256":"rg","elfOutput":"s.elf","mapOutput":"s.map"})j";

// Joined from the pieces above, which have to stay defined earlier: constants in one source file
// are initialized in order of definition, and a piece defined later would still be uninitialized
// here. The full text is 950 characters long, the figure behind several expected columns.
const std::string k_manifest =
    R"j({"schemaVersion":4,"evidenceContract":"zarn-esp32-library-relink-evidence-v4","canonicalFqbn":"esp32:esp32:esp32","buildSignature":"b","toolchainKey":"t","propertyContractSha256":"p","canonicalBuildDir":"/b","projectName":"s","ccdb":{"path":"compile_commands.json","size":10,"sha256":"c"},"commandGraphSha256":"g","libraryRoots":[)j" +
    k_root + R"j(],"sketch":)j" + k_sketch + R"j(,"libraryUnits":[)j" + k_unit +
    R"j(],"coreArchive":["core.a",11,"k"],"nativeLink":)j" + k_link +
    R"j(,"orderedLinkInputs":["s.o","l.o"],"orderedLinkInputsSha256":"o"})j";

// The elements follow the key order of the keyed manifest, 17 in all. The forms of two nested
// files are swapped against that text: the ccdb file is an array here and the core archive an
// object, so each is read both ways.
const std::string k_manifest_array =
    R"j([4,"zarn-esp32-library-relink-evidence-v4","esp32:esp32:esp32","b","t","p","/b","s",["compile_commands.json",10,"c"],"g",[)j" +
    k_root + "]," + k_sketch + ",[" + k_unit + R"j(],{"path":"core.a","size":11,"sha256":"k"},)j" + k_link +
    R"j(,["s.o","l.o"],"o"])j";

// The single expected output for both inputs. Writing always uses keys in declaration order, even
// for records that arrived as arrays, and an absent parent path is written as null.
const std::string k_record =
    R"j({"schemaVersion":4,"evidenceContract":"zarn-esp32-library-relink-evidence-v4","canonicalFqbn":"esp32:esp32:esp32","buildSignature":"b","toolchainKey":"t","propertyContractSha256":"p","canonicalBuildDir":"/b","projectName":"s","ccdb":{"path":"compile_commands.json","size":10,"sha256":"c"},"commandGraphSha256":"g","libraryRoots":[{"path":"/lib","treeSha256":"t","fileCount":2,"totalBytes":18446744073709551615}],"sketch":{"source":{"path":"s.cpp","size":1,"sha256":"a"},"object":{"path":"s.o","size":2,"sha256":"b"},"depfile":{"path":"s.d","size":3,"sha256":"c"},"commandSha256":"cs","dependencies":[]},"libraryUnits":[{"libraryRootIndex":0,"source":{"path":"l.cpp","size":4,"sha256":"d"},"object":{"path":"l.o","size":5,"sha256":"e"},"depfile":{"path":"l.d","size":6,"sha256":"f"},"commandSha256":"cu","dependencies":[{"path":"h.h","size":7,"sha256":"g"}]}],"coreArchive":{"path":"core.a","size":11,"sha256":"k"},"nativeLink":{"workingDirectory":"/b","argv":["g++","@r.rsp"],"argvSha256":"av","executable":{"path":"/bin/g++","size":8,"sha256":"x"},"responseFiles":[{"parentPath":null,"tokenOrdinal":1,"depth":0,"rawToken":"@r.rsp","file":{"path":"r.rsp","size":9,"sha256":"y"}}],"responseGraphSha256":"rg","elfOutput":"s.elf","mapOutput":"s.map"},"orderedLinkInputs":["s.o","l.o"],"orderedLinkInputsSha256":"o"})j";

// Each case holds a type name, an input and the expected result. The table is built inside a
// function, so the edits run when the test calls it, after the constants they use have been
// initialized. The later rows read nested records directly as whole documents, which gives short
// texts and small columns.
std::vector<DocumentCase> esp32_manifest_cases() {
    const std::string name = "Esp32LibraryRelinkManifest";
    // Missing members are reported at the closing brace, first in declaration order: renaming ccdb
    // and nativeLink to one letter each removes 3 + 9 characters, so ccdb is named at 950 - 12 =
    // 938. Schema version 3 is accepted, so the reader checks the type and not the version.
    // 4294967296 is 2^32, one above u32, and is an invalid value, whereas 2^64 no longer fits any
    // integer, is read as floating point and becomes an invalid type. A response record without a
    // parent path complains first about tokenOrdinal, because the parent path is optional.
    return {
        {name, k_manifest, k_record},
        {name, k_manifest_array, k_record},
        {name, "{}", "missing field `schemaVersion` at line 1 column 2"},
        {name, edited(k_manifest, R"(,"orderedLinkInputsSha256":"o")", ""),
         "missing field `orderedLinkInputsSha256` at line 1 column 920"},
        {name, edited(edited(k_manifest, R"("ccdb")", R"("x")"), R"("nativeLink")", R"("y")"),
         "missing field `ccdb` at line 1 column 938"},
        {name, edited(k_manifest, R"("coreArchive")", R"("CoreArchive")"),
         "missing field `coreArchive` at line 1 column 950"},
        {name, edited(k_manifest, R"("coreArchive":)", R"("coreArchive":["a",1,"h"],"coreArchive":)"),
         "duplicate field `coreArchive` at line 1 column 659"},
        {name, edited(k_manifest, R"("path":"compile_commands.json")", R"("path":"a","path":"a")"),
         "duplicate field `path` at line 1 column 251"},
        {name, edited(edited(k_manifest, "{", R"({"x":{"y":[[]]},)"), R"("ccdb":{)", R"("ccdb":{"z":[{}],)"),
         k_record},
        {name, edited(k_manifest, R"("schemaVersion":4)", R"("schemaVersion":3)"),
         edited(k_record, R"("schemaVersion":4)", R"("schemaVersion":3)")},
        {name, edited(k_manifest, R"("schemaVersion":4)", R"("schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {name, edited(k_manifest, R"("schemaVersion":4)", R"("schemaVersion":4.0)"),
         "invalid type: floating point `4.0`, expected u32 at line 1 column 20"},
        {name,
         edited(k_manifest_array, R"(["compile_commands.json",10,"c"])", R"(["compile_commands.json",10])"),
         "invalid length 2, expected struct Esp32LibraryFileEvidence with 3 elements at line 1 column 112"},
        {name, edited(k_manifest, R"(["s.o","l.o"])", R"(["s.o",1])"),
         "invalid type: integer `1`, expected a string at line 1 column 914"},
        {name, edited(k_manifest, R"(["s.o","l.o"])", "null"),
         "invalid type: null, expected a sequence at line 1 column 910"},
        {name, k_manifest_array.substr(0, k_manifest_array.rfind(",\"o\"]")) + "]",
         "invalid length 16, expected struct Esp32LibraryRelinkManifest with 17 elements at line 1 column "
         "664"},
        {name, R"j("manifest")j",
         "invalid type: string \"manifest\", expected struct Esp32LibraryRelinkManifest at line 1 column 10"},

        {"Esp32SketchTranslationUnitEvidence", "{}", "missing field `source` at line 1 column 2"},
        {"Esp32LibraryTranslationUnitEvidence", "{}", "missing field `libraryRootIndex` at line 1 column 2"},
        {"Esp32LibraryRootEvidence", "{}", "missing field `path` at line 1 column 2"},
        {"Esp32NativeLinkCommandEvidence", "{}", "missing field `workingDirectory` at line 1 column 2"},
        {"Esp32LinkResponseEvidence", "{}", "missing field `tokenOrdinal` at line 1 column 2"},
        {"Esp32LinkResponseEvidence", R"j({"tokenOrdinal":1,"depth":0,"rawToken":"@r","file":["r",1,"h"]})j",
         R"j({"parentPath":null,"tokenOrdinal":1,"depth":0,"rawToken":"@r","file":{"path":"r","size":1,"sha256":"h"}})j"},
        {"Esp32LinkResponseEvidence", R"j({"parentPath":null,"parentPath":"p"})j",
         "duplicate field `parentPath` at line 1 column 31"},
        {"Esp32LinkResponseEvidence", R"j([1,2,"@r",["r",1,"h"]])j",
         "invalid type: integer `1`, expected a string at line 1 column 2"},
        {"Esp32LibraryTranslationUnitEvidence", k_unit,
         R"j({"libraryRootIndex":0,"source":{"path":"l.cpp","size":4,"sha256":"d"},"object":{"path":"l.o","size":5,"sha256":"e"},"depfile":{"path":"l.d","size":6,"sha256":"f"},"commandSha256":"cu","dependencies":[{"path":"h.h","size":7,"sha256":"g"}]})j"},
        {"Esp32LibraryTranslationUnitEvidence", edited(k_unit, "[0,", "[-1,"),
         "invalid value: integer `-1`, expected usize at line 1 column 3"},
        {"Esp32SketchTranslationUnitEvidence",
         edited(k_sketch, R"("commandSha256")", R"("compilerExecutable":{"a":1},"commandSha256")"),
         R"j({"source":{"path":"s.cpp","size":1,"sha256":"a"},"object":{"path":"s.o","size":2,"sha256":"b"},"depfile":{"path":"s.d","size":3,"sha256":"c"},"commandSha256":"cs","dependencies":[]})j"},
        {"Esp32LibraryRootEvidence", edited(k_root, R"("fileCount":2)", R"("fileCount":1.5)"),
         "invalid type: floating point `1.5`, expected usize at line 1 column 47"},
        {"Esp32LibraryRootEvidence", edited(k_root, "18446744073709551615", "18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 79"},
        {"Esp32NativeLinkCommandEvidence",
         edited(k_link, R"("elfOutput":"s.elf")", R"("elfOutput":{"path":"s.elf"})"),
         "invalid type: map, expected a string at line 1 column 192"},
        {"Esp32NativeLinkCommandEvidence", R"j(["/b",[],"a",["g",1,"h"],[],"r","e"])j",
         "invalid length 7, expected struct Esp32NativeLinkCommandEvidence with 8 elements at line 1 column "
         "36"},
        {"Esp32LibraryFileEvidence", R"j(["p",18446744073709551615,"h"])j",
         R"j({"path":"p","size":18446744073709551615,"sha256":"h"})j"},
        {"Esp32LibraryFileEvidence", R"j(["p",-1,"h"])j",
         "invalid value: integer `-1`, expected u64 at line 1 column 7"},
    };
}

TEST(Esp32LibraryRelinkManifest, TableOfDocuments) {
    std::vector<DocumentCase> cases = esp32_manifest_cases();
    // Cases name their type as text, so a record type has to be present in the catalog under
    // exactly that name to be tested here.
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
