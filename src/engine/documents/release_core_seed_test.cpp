/*
 * Checks the seed documents against the catalog with a table of inputs and the exact text expected
 * back. Shared sample strings come in two kinds, an input and its fully keyed record form, and
 * most rows alter one fragment of a sample with edited and state the new result. Good rows pin
 * down what is accepted and how it is written out again; bad rows pin down the error text and its
 * column. The manifest samples are assembled from the object samples, so a change to an object
 * reaches both.
 */
#include "engine/documents/release_core_seed.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Mixes the two accepted notations in one object: compilerExecutable, object and the dependency
// are arrays, while source and depfile are keyed. That way one good row proves that nested records
// may use either form side by side. The modifiedNs of 18446744073709551615 is the largest unsigned
// 64-bit value and must come back digit for digit.
const std::string k_object =
    R"j({"workingDirectory":"/b","compilerExecutable":["/bin/avr-gcc",1,"c"],"source":{"canonicalPath":"/core/wiring.c","size":2,"sha256":"s"},"object":["core/wiring.c.o",3,18446744073709551615,"o"],"depfile":{"relativePath":"core/wiring.c.d","size":4,"modifiedNs":5,"sha256":"d"},"commandSha256":"cs","dependencies":[["/core/Arduino.h",6,"h"]]})j";

// The same object as k_object with the arrays spelled out as keyed records. The third array value
// of object, for example, turns into modifiedNs, since position decides the key. Edit the two
// strings together.
const std::string k_object_record =
    R"j({"workingDirectory":"/b","compilerExecutable":{"canonicalPath":"/bin/avr-gcc","size":1,"sha256":"c"},"source":{"canonicalPath":"/core/wiring.c","size":2,"sha256":"s"},"object":{"relativePath":"core/wiring.c.o","size":3,"modifiedNs":18446744073709551615,"sha256":"o"},"depfile":{"relativePath":"core/wiring.c.d","size":4,"modifiedNs":5,"sha256":"d"},"commandSha256":"cs","dependencies":[{"canonicalPath":"/core/Arduino.h","size":6,"sha256":"h"}]})j";

// Must stay below k_object: these strings are built at start-up in the order they are defined, and
// this one copies k_object into its coreObjects list. The largest 64-bit number occurs both as
// toolchainIdentityGeneration and as modifiedNs inside k_object, so the row that swaps it for -1
// searches for the number together with the authorizationKey that follows it.
const std::string k_manifest =
    R"j({"schemaVersion":1,"engineContract":"zarn-release-core-seed-v1:avr-certified-core-variant-dep-command","capabilityClass":"arduino-avr-release-core-seed","canonicalFqbn":"arduino:avr:uno","profile":"release","cliVersion":"1.0.4","cliExecutable":["/bin/arduino-cli",7,"x"],"toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"authorizationKey":"a","propertyContractSha256":"p","canonicalBuildDir":"/b","coreArchive":["core/core.a",8,9,"k"],"coreObjects":[)j" +
    k_object + R"j(],"coreTreeSha256":"ct","coreCommandGraphSha256":"cg"})j";

// Takes k_object_record where k_manifest takes k_object, and needs the same order of definition.
// Rows that change a value expected to survive make the same edit in both strings.
const std::string k_manifest_record =
    R"j({"schemaVersion":1,"engineContract":"zarn-release-core-seed-v1:avr-certified-core-variant-dep-command","capabilityClass":"arduino-avr-release-core-seed","canonicalFqbn":"arduino:avr:uno","profile":"release","cliVersion":"1.0.4","cliExecutable":{"canonicalPath":"/bin/arduino-cli","size":7,"sha256":"x"},"toolchainKey":"t","toolchainIdentityGeneration":18446744073709551615,"authorizationKey":"a","propertyContractSha256":"p","canonicalBuildDir":"/b","coreArchive":{"relativePath":"core/core.a","size":8,"modifiedNs":9,"sha256":"k"},"coreObjects":[)j" +
    k_object_record + R"j(],"coreTreeSha256":"ct","coreCommandGraphSha256":"cg"})j";

// Already keyed throughout and in record order, so it serves as both input and expected output.
// Its toolchainIdentityGeneration is 0, unlike the manifest sample's; rows are read one by one, so
// the two samples need not agree.
const std::string k_certificate =
    R"j({"schemaVersion":1,"engineContract":"zarn-release-core-seed-certificate-v1","manifestSha256":"m","coreTreeSha256":"ct","coreCommandGraphSha256":"cg","propertyContractSha256":"p","authorizationKey":"a","canonicalFqbn":"arduino:avr:uno","profile":"release","cliVersion":"1.0.4","toolchainKey":"t","toolchainIdentityGeneration":0,"cliExecutable":{"canonicalPath":"/bin/arduino-cli","size":7,"sha256":"x"},"compilerExecutables":[{"canonicalPath":"/bin/avr-gcc","size":1,"sha256":"c"}]})j";

// Columns count from 1 and show where reading stopped. A missing member is reported at the closing
// brace, a wrong length at the closing bracket, a bad value at its last character and a repeated
// key at that key's closing quote. For example, {"schemaVersion": takes 17 characters, so the ten
// digits of 4294967296 end at column 27. Lengthening a sample string moves the columns of faults
// that lie after the change, and those numbers must then be updated.
std::vector<DocumentCase> release_core_seed_cases() {
    const std::string manifest = "ReleaseCoreSeedManifest";
    const std::string certificate = "ReleaseCoreSeedCertificate";
    // Some rows fix less obvious rules. A repeated key is refused before its value is read: the
    // second source holds the malformed [1,}], yet the error is the duplicate. In a list of two
    // objects, renaming depfile to x in the second is reported as a missing depfile, as x is
    // skipped as unknown. An integer above the 64-bit range is treated as floating point, so
    // 18446744073709551616 is reported as 1.8446744073709552e19, while -1 is still called an
    // integer. Empty strings and empty lists are accepted, null in place of a list or record is
    // not.
    return {
        {manifest, k_manifest, k_manifest_record},
        {manifest, edited(k_manifest, "{", R"({"manifestSha256":{"a":[1]},)"), k_manifest_record},
        {manifest, "{}", "missing field `schemaVersion` at line 1 column 2"},
        {manifest, edited(k_manifest, R"(,"coreCommandGraphSha256":"cg")", ""),
         "missing field `coreCommandGraphSha256` at line 1 column 832"},
        {manifest, edited(k_manifest, R"("coreTreeSha256")", R"("coreObjects":[],"coreTreeSha256")"),
         "duplicate field `coreObjects` at line 1 column 823"},
        {manifest, edited(k_manifest, R"("schemaVersion":1)", R"("schemaVersion":4294967295)"),
         edited(k_manifest_record, R"("schemaVersion":1)", R"("schemaVersion":4294967295)")},
        {manifest, edited(k_manifest, R"("schemaVersion":1)", R"("schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {manifest, edited(k_manifest, "18446744073709551615,\"authorizationKey\"", "-1,\"authorizationKey\""),
         "invalid value: integer `-1`, expected u64 at line 1 column 322"},
        {manifest,
         edited(edited(k_manifest, R"("capabilityClass":"arduino-avr-release-core-seed")",
                       R"("capabilityClass":"any")"),
                R"("profile":"release")", R"("profile":"")"),
         edited(edited(k_manifest_record, R"("capabilityClass":"arduino-avr-release-core-seed")",
                       R"("capabilityClass":"any")"),
                R"("profile":"release")", R"("profile":"")")},
        {manifest, edited(k_manifest, k_object, ""), edited(k_manifest_record, k_object_record, "")},
        {manifest, edited(k_manifest, "[" + k_object + "]", "null"),
         "invalid type: null, expected a sequence at line 1 column 474"},
        {manifest, edited(k_manifest, k_object, k_object + "," + edited(k_object, R"("depfile")", R"("x")")),
         "missing field `depfile` at line 1 column 1140"},
        {manifest,
         "[1,\"c\",\"k\",\"f\",\"release\",\"1\",[\"/cli\",1,\"x\"],\"t\",2,\"a\",\"p\",\"/b\",[\"core/"
         "core.a\",1,2,\"k\"],[],\"ct\"]",
         "invalid length 15, expected struct ReleaseCoreSeedManifest with 16 elements at line 1 column 95"},
        {manifest, "\"seed\"",
         "invalid type: string \"seed\", expected struct ReleaseCoreSeedManifest at line 1 column 6"},
        {manifest, "7",
         "invalid type: integer `7`, expected struct ReleaseCoreSeedManifest at line 1 column 1"},

        {certificate, k_certificate, k_certificate},
        {certificate, edited(k_certificate, "{", R"({"capabilityClass":"x",)"), k_certificate},
        {certificate, "{}", "missing field `schemaVersion` at line 1 column 2"},
        {certificate,
         edited(k_certificate,
                R"(,"compilerExecutables":[{"canonicalPath":"/bin/avr-gcc","size":1,"sha256":"c"}])", ""),
         "missing field `compilerExecutables` at line 1 column 402"},
        {certificate,
         edited(k_certificate, R"("coreTreeSha256")", R"("manifestSha256":"m","coreTreeSha256")"),
         "duplicate field `manifestSha256` at line 1 column 113"},
        {certificate,
         edited(k_certificate, R"("toolchainIdentityGeneration":0)",
                R"("toolchainIdentityGeneration":18446744073709551615)"),
         edited(k_certificate, R"("toolchainIdentityGeneration":0)",
                R"("toolchainIdentityGeneration":18446744073709551615)")},
        {certificate,
         edited(k_certificate, R"("toolchainIdentityGeneration":0)", R"("toolchainIdentityGeneration":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 327"},
        {certificate,
         edited(k_certificate, R"({"canonicalPath":"/bin/arduino-cli","size":7,"sha256":"x"})", "null"),
         "invalid type: null, expected struct ExternalFileIdentity at line 1 column 347"},
        {certificate,
         edited(k_certificate, R"([{"canonicalPath":"/bin/avr-gcc","size":1,"sha256":"c"}])", "[]"),
         edited(k_certificate, R"([{"canonicalPath":"/bin/avr-gcc","size":1,"sha256":"c"}])", "[]")},
        {certificate, R"j([1,"c","m","ct","cg","p","a","f","release","1","t",0,["/cli",1,"x"]])j",
         "invalid length 13, expected struct ReleaseCoreSeedCertificate with 14 elements at line 1 column "
         "68"},

        {"CoreObjectIdentity", k_object, k_object_record},
        {"CoreObjectIdentity",
         edited(k_object, R"(["core/wiring.c.o",3,18446744073709551615,"o"])",
                R"({"canonicalPath":"core/wiring.c.o","size":3,"sha256":"o"})"),
         "missing field `relativePath` at line 1 column 201"},
        {"CoreObjectIdentity", edited(k_object, R"([["/core/Arduino.h",6,"h"]])", "null"),
         "invalid type: null, expected a sequence at line 1 column 313"},
        {"CoreObjectIdentity", edited(k_object, R"("object")", R"("source":[1,}],"object")"),
         "duplicate field `source` at line 1 column 143"},
        {"CoreObjectIdentity", R"j(["/b",["/g",1,"c"],["/s",2,"s"],["o",3,4,"o"],["d",5,6,"d"],"cs"])j",
         "invalid length 6, expected struct CoreObjectIdentity with 7 elements at line 1 column 65"},
        {"FileIdentity",
         R"j({"length":1,"sha256":"h","modifiedNs":18446744073709551615,"size":0,"relativePath":"p"})j",
         R"j({"relativePath":"p","size":0,"modifiedNs":18446744073709551615,"sha256":"h"})j"},
        {"FileIdentity", "{}", "missing field `relativePath` at line 1 column 2"},
        {"FileIdentity", R"j({"relativePath":"p","size":1,"modifiedNs":2})j",
         "missing field `sha256` at line 1 column 44"},
        {"FileIdentity", R"j(["p",-1,0,"h"])j",
         "invalid value: integer `-1`, expected u64 at line 1 column 7"},
        {"FileIdentity", R"j(["p",1.5,0,"h"])j",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
        {"FileIdentity", R"j(["p",1,18446744073709551616,"h"])j",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
        {"FileIdentity", R"j(["p",1,2])j",
         "invalid length 3, expected struct FileIdentity with 4 elements at line 1 column 9"},
        {"ExternalFileIdentity", R"j(["p",1])j",
         "invalid length 2, expected struct ExternalFileIdentity with 3 elements at line 1 column 7"},
    };
}

TEST(ReleaseCoreSeed, TableOfDocuments) {
    // The rows are built inside the test body, when the string constants above have already been
    // initialised.
    std::vector<DocumentCase> cases = release_core_seed_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
