/*
 * Runs a table of SAMD relink manifest documents, and of the records nested in them, through the
 * document catalog and compares each outcome with exact text. The string constants assemble one
 * valid manifest from parts, once with keys and once by position, and samd_cases derives most
 * other inputs from them by small edits. A case's expected text is either the fully keyed JSON of
 * the value read or the complete error message. Error columns count characters of the edited
 * input, so changing the length of a shared string moves the expected columns of cases built on
 * it.
 */
#include "engine/documents/samd_native_relink_manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Already in keyed form with its fields in record order, so the same text serves as input and as
// expected output in the SamdAccessBinding cases. The generation is 18446744073709551615, the
// largest 64-bit unsigned value, which would lose digits if it passed through a double or a signed
// integer.
const std::string k_access =
    R"j({"contract":"c","mode":"m","authorizationKey":"a","canonicalFqbn":"arduino:samd:mkr1000","buildSignature":"b","cliVersion":"1.0.4","toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"propertyContractSha256":"p"})j";

// Mixes the accepted spellings on purpose within one document: most file identities are positional
// arrays while linkerScript is keyed, and the first command is keyed while the second is an array.
// The second command also gives its role as an object with a null value, `{"objcopy-hex":null}`,
// which has to read the same as the plain string "objcopy-hex".
const std::string k_graph =
    R"j({"graphContract":"g","commandGraphSha256":"cg","ccdb":["compile_commands.json",1,"h1"],"ccdbEntryCount":3,"ccdbSketchEntryCount":1,"ccdbCoreEntryCount":2,"buildOptions":["build.options.json",2,"h2"],"generatedCpp":["sketch/s.ino.cpp",3,"h3"],"sketchObject":["sketch/s.ino.cpp.o",4,"h4"],"sketchDepfile":["sketch/s.ino.cpp.d",5,"h5"],"fixedObjects":[],"coreArchive":["core/core.a",6,"h6"],"cmsisArchive":["/cmsis/libarm.a",7,"h7"],"linkerScript":{"canonicalPath":"/v/flash.ld","size":8,"sha256":"h8"},"commands":[{"role":"link","argvSha256":"av","executable":["/bin/gcc",9,"h9"]},[{"objcopy-hex":null},"ah",["/bin/objcopy",10,"h10"]]]})j";

// The translation is positional, so its six values must stay in record order; the last two are the
// boolean and the list of headers.
const std::string k_source =
    R"j({"rawSha256":"r","normalizedSha256":"n","translation":["tc","s","t","an",true,[]],"backupFileName":"s.ino.bak"})j";

// The resource array covers both ends of the u64 range, 0 and 18446744073709551615, together with
// an empty digest string, which is accepted as a value and is not the same as a missing one.
const std::string k_outputs =
    R"j({"elf":["s.elf",1,"e"],"map":["s.map",2,"m"],"bin":["s.bin",3,"b"],"hex":["s.hex",4,"x"],"resource":[0,18446744073709551615,""]})j";

// Concatenated from the four strings above, which must stay defined before it: objects in one
// source file are initialized in order of definition. The outer level is keyed while the parts
// keep their own mixed spellings.
const std::string k_manifest =
    R"j({"schemaVersion":1,"engineContract":"e","capabilityClass":"any","profile":"release","canonicalBuildDir":"/b","projectName":"s","access":)j" +
    k_access + R"j(,"dependencyContentSignature":"d","graph":)j" + k_graph + R"j(,"source":)j" + k_source +
    R"j(,"outputs":)j" + k_outputs + "}";

// The same eleven values without their keys, in record order. It must describe the same manifest
// as the keyed string, because both are expected to produce the identical record.
const std::string k_manifest_array = R"j([1,"e","any","release","/b","s",)j" + k_access + R"j(,"d",)j" +
                                     k_graph + "," + k_source + "," + k_outputs + "]";

// Besides the two valid spellings, the cases fix how the reader treats odd keys. An unknown key is
// skipped with its whole value, however nested, but a known key given twice fails at the second
// key, before its value is read: the added `"graph":{}` gives a duplicate error and not one about
// the fields missing inside it. Key matching is case-sensitive, so "SchemaVersion" counts as
// unknown and schemaVersion is then missing.
std::vector<DocumentCase> samd_cases() {
    const std::string name = "SamdNativeRelinkManifest";
    // What both spellings must turn into: positional arrays become keyed objects, the role object
    // becomes a plain string, and fields follow record order. Being one literal, it does not
    // change when the input strings above are edited.
    const std::string record =
        R"j({"schemaVersion":1,"engineContract":"e","capabilityClass":"any","profile":"release","canonicalBuildDir":"/b","projectName":"s","access":{"contract":"c","mode":"m","authorizationKey":"a","canonicalFqbn":"arduino:samd:mkr1000","buildSignature":"b","cliVersion":"1.0.4","toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"propertyContractSha256":"p"},"dependencyContentSignature":"d","graph":{"graphContract":"g","commandGraphSha256":"cg","ccdb":{"relativePath":"compile_commands.json","size":1,"sha256":"h1"},"ccdbEntryCount":3,"ccdbSketchEntryCount":1,"ccdbCoreEntryCount":2,"buildOptions":{"relativePath":"build.options.json","size":2,"sha256":"h2"},"generatedCpp":{"relativePath":"sketch/s.ino.cpp","size":3,"sha256":"h3"},"sketchObject":{"relativePath":"sketch/s.ino.cpp.o","size":4,"sha256":"h4"},"sketchDepfile":{"relativePath":"sketch/s.ino.cpp.d","size":5,"sha256":"h5"},"fixedObjects":[],"coreArchive":{"relativePath":"core/core.a","size":6,"sha256":"h6"},"cmsisArchive":{"canonicalPath":"/cmsis/libarm.a","size":7,"sha256":"h7"},"linkerScript":{"canonicalPath":"/v/flash.ld","size":8,"sha256":"h8"},"commands":[{"role":"link","argvSha256":"av","executable":{"canonicalPath":"/bin/gcc","size":9,"sha256":"h9"}},{"role":"objcopy-hex","argvSha256":"ah","executable":{"canonicalPath":"/bin/objcopy","size":10,"sha256":"h10"}}]},"source":{"rawSha256":"r","normalizedSha256":"n","translation":{"contract":"tc","sourceSha256":"s","translatedCppSha256":"t","analyzerIdentitySha256":"an","functionsDeclaredBeforeUse":true,"normalizedHeaders":[]},"backupFileName":"s.ino.bak"},"outputs":{"elf":{"relativePath":"s.elf","size":1,"sha256":"e"},"map":{"relativePath":"s.map","size":2,"sha256":"m"},"bin":{"relativePath":"s.bin","size":3,"sha256":"b"},"hex":{"relativePath":"s.hex","size":4,"sha256":"x"},"resource":{"programBytes":0,"ramBytes":18446744073709551615,"evidenceSha256":""}}})j";
    // A bad number is reported at its last character, counting from 1: `{"schemaVersion":` takes
    // 17 characters, so 4294967296 fails at column 27 and 1.0 at column 20. A missing field is
    // reported at the closing brace. The manifest is 1303 characters long; removing
    // `"engineContract":"e",` takes away 21 and turning "outputs" into "x" another 6, hence 1276.
    // Both fields are absent there, yet the message names only engineContract, the earlier one in
    // the record.
    return {
        {name, k_manifest, record},
        {name, k_manifest_array, record},
        {name, edited(k_manifest, R"("schemaVersion")", R"("SchemaVersion")"),
         "missing field `schemaVersion` at line 1 column 1303"},
        {name, edited(edited(k_manifest, R"("engineContract":"e",)", ""), R"(,"outputs":)", R"(,"x":)"),
         "missing field `engineContract` at line 1 column 1276"},
        {name, edited(k_manifest, R"("source":{)", R"("source":{"extra":[1,{"a":null}],)"), record},
        {name, edited(k_manifest, R"("translation":[)", R"("x":{},"translation":[)"), record},
        {name, edited(k_manifest, R"(,"source":)", R"(,"graph":{},"source":)"),
         "duplicate field `graph` at line 1 column 1050"},
        {name, edited(k_manifest, R"("schemaVersion":1)", R"("schemaVersion":4294967295)"),
         edited(record, R"("schemaVersion":1)", R"("schemaVersion":4294967295)")},
        {name, edited(k_manifest, R"("schemaVersion":1)", R"("schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {name, edited(k_manifest, R"("schemaVersion":1)", R"("schemaVersion":1.0)"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
        {name, edited(k_manifest, "[0,18446744073709551615,", "[-1,0,"),
         "invalid value: integer `-1`, expected u64 at line 1 column 1277"},
        {name, edited(k_manifest, "[0,18446744073709551615,", "[2.5,0,"),
         "invalid type: floating point `2.5`, expected u64 at line 1 column 1278"},
        {name, edited(k_manifest, R"("fixedObjects":[])", R"("fixedObjects":null)"),
         "invalid type: null, expected a sequence at line 1 column 760"},
        {name, edited(k_manifest, R"(true,[])", R"(true,[1])"),
         "invalid type: integer `1`, expected a string at line 1 column 1132"},
        {name, edited(k_manifest, R"("resource":[0,18446744073709551615,""])", R"("resource":null)"),
         "invalid type: null, expected struct SamdResourceSummary at line 1 column 1278"},
        {name, edited(k_manifest, R"("outputs":{)", R"("outputs":"x","y":{)"),
         "invalid type: string \"x\", expected struct SamdOutputManifest at line 1 column 1177"},
        {name, k_manifest_array.substr(0, k_manifest_array.rfind(",{\"elf\"")) + "]",
         "invalid length 10, expected struct SamdNativeRelinkManifest with 11 elements at line 1 column "
         "1014"},
        {name, "[]",
         "invalid length 0, expected struct SamdNativeRelinkManifest with 11 elements at line 1 column 2"},
        {name, "5", "invalid type: integer `5`, expected struct SamdNativeRelinkManifest at line 1 column 1"},

        {"SamdAccessBinding", edited(k_access, "{", R"({"x":[1,{"y":2}],)"), k_access},
        {"SamdAccessBinding", edited(k_access, R"(,"propertyContractSha256":"p")", ""),
         "missing field `propertyContractSha256` at line 1 column 201"},
        {"SamdAccessBinding", edited(k_access, "18446744073709551615", "0"),
         edited(k_access, "18446744073709551615", "0")},
        {"SamdAccessBinding", edited(k_access, "18446744073709551615", "-1"),
         "invalid value: integer `-1`, expected u64 at line 1 column 182"},
        {"SamdAccessBinding", edited(k_access, "18446744073709551615", "1.5"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 183"},
        {"SamdCapabilityGraphManifest",
         edited(k_graph, R"("ccdbEntryCount":3,)", R"("ccdbEntryCount":3,"ccdbEntryCount":3,)"),
         "duplicate field `ccdbEntryCount` at line 1 column 122"},
        {"SamdCapabilityGraphManifest", edited(k_graph, R"("commands":[)", R"("commands":null,"x":[)"),
         "invalid type: null, expected a sequence at line 1 column 515"},
        {"SamdFileIdentity", R"j(["p",1,"h"])j", R"j({"relativePath":"p","size":1,"sha256":"h"})j"},
        {"SamdFileIdentity", R"j(["p",1])j",
         "invalid length 2, expected struct SamdFileIdentity with 3 elements at line 1 column 7"},
        {"SamdExternalFileIdentity", R"j({"canonicalPath":"p"})j",
         "missing field `size` at line 1 column 21"},
        {"SamdCommandIdentity", R"j(["Link","a",["/g",1,"h"]])j",
         "unknown variant `Link`, expected one of `compile-sketch`, `link`, `objcopy-bin`, `objcopy-hex`, "
         "`size` at "
         "line 1 column 7"},
        {"SamdCommandIdentity", R"j([{"link":1},"a",["/g",1,"h"]])j",
         "invalid type: integer `1`, expected unit at line 1 column 10"},
        {"SamdCommandIdentity",
         R"j({"role":"size","argvSha256":"a","executable":{"relativePath":"g","size":1,"sha256":"h"}})j",
         "missing field `canonicalPath` at line 1 column 87"},
    };
}

// Each case carries the name of the record to read it as, so nested records are checked on their
// own and not just inside a whole manifest.
TEST(SamdNativeRelinkManifest, TableOfDocuments) {
    std::vector<DocumentCase> cases = samd_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
