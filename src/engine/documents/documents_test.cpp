/*
 * Pins down how stored documents are read and written, to the exact error text and column. A table
 * of rows runs through the catalog, where records are picked by name and come back as plain JSON
 * values; one test compares each outcome and another writes, rereads and passes the readable ones
 * to python3. The remaining tests use the C++ record types directly: round trips at the limits of
 * their integer types, the key matchers, raw bytes in compile databases, and files on disk. The
 * tests share only the constant table, so they can run in any order.
 */
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/documents/compile_accel.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/document_catalog.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/documents/header_index.hpp"
#include "engine/documents/toolchain_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::documents {
namespace {

// One row of the table: `text` is read with the catalog entry named by `record`, and the outcome
// is turned into one string to compare with `expected`, which is why success and failure share a
// member. The type belongs to this file's unnamed namespace and is distinct from the DocumentCase
// that expect_document_table takes, so these rows are run by the loops below.
struct DocumentCase {
    // Catalog name, matched exactly, with "[]" for an array of the record. Trying one text under
    // several names shows where the row records differ: `[{"directory":"d"}]` lacks `file` for
    // NativeCompileCommand[], esp32_library::CcdbEntry[] and SamdCcdbEntry[], reads with an empty
    // `file` under recipe_capability::CcdbEntry[], and CcdbResponseEntry[] has no `file` at all,
    // so it even passes over `"file":null`.
    std::string record;
    std::string text;
    // The column tells how far the reader had got, which is not always where the value starts. In
    // `{"fqbn":"a","fqbn":"a"` the second key fills columns 13 to 18 and the duplicate is reported
    // at 18, its closing quote. A missing field is reported at the closing brace:
    // `{"success":true}` is 16 characters long and `fqbn` is missing at column 16. An object where
    // a list is due is reported before its brace is taken, so `{}` gives column 0.
    std::string expected;  // the record as compact JSON, or the exact error text
};

// Object form, shuffled members, array form and the failures the documents' rules single out.
const DocumentCase k_cases[] =
    {
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s"})j",
         R"j({"schema_version":0,"fqbn":"a","success":true,"build_signature":"s","summary_lines":[],"warning_count":null,"workspace_fingerprint":null,"library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":null})j"},
        {"BuildMeta",
         R"j({"artifact_manifest":{"artifacts":[["a.hex",5,"ab"],{"sha256":"cd","size":18446744073709551615,"relative_path":"b.elf"}],"primary_relative_path":"a.hex","schema_version":1},"success":false,"fqbn":"x","build_signature":"s","schema_version":3,"extra":{"k":[1,{"z":null}]},"esp32_library_relink_manifest_sha256":"e","warning_count":null})j",
         R"j({"schema_version":3,"fqbn":"x","success":false,"build_signature":"s","summary_lines":[],"warning_count":null,"workspace_fingerprint":null,"library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":{"schema_version":1,"primary_relative_path":"a.hex","artifacts":[{"relative_path":"a.hex","size":5,"sha256":"ab"},{"relative_path":"b.elf","size":18446744073709551615,"sha256":"cd"}]},"esp32_library_relink_manifest_sha256":"e"})j"},
        {"BuildMeta", R"j([3,"a:b:c",true,"sig"])j",
         R"j({"schema_version":3,"fqbn":"a:b:c","success":true,"build_signature":"sig","summary_lines":[],"warning_count":null,"workspace_fingerprint":null,"library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":null})j"},
        {"BuildMeta", R"j([3,"a:b:c",true])j",
         R"j(invalid length 3, expected struct BuildMeta with 11 elements at line 1 column 16)j"},
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s","summary_lines":null})j",
         R"j(invalid type: null, expected a sequence at line 1 column 69)j"},
        {"BuildMeta", R"j({"fqbn":"a","fqbn":"a","success":true,"build_signature":"s"})j",
         R"j(duplicate field `fqbn` at line 1 column 18)j"},
        {"BuildMeta",
         R"j({"fqbn":"a","success":true,"build_signature":"s","artifact_manifest":null,"artifact_manifest":null})j",
         R"j(duplicate field `artifact_manifest` at line 1 column 93)j"},
        {"BuildMeta",
         R"j({"fqbn":"a","success":true,"build_signature":"s","artifact_manifest":{"primary_relative_path":"p","artifacts":[]}})j",
         R"j(missing field `schema_version` at line 1 column 113)j"},
        {"BuildMeta", R"j({"success":true})j", R"j(missing field `fqbn` at line 1 column 16)j"},
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s","warning_count":"5"})j",
         R"j(invalid type: string "5", expected u64 at line 1 column 68)j"},
        {"BuildMeta",
         R"j({"fqbn":"a","success":true,"build_signature":"s","artifact_manifest":{"schema_version":1,"primary_relative_path":"p","artifacts":[{"relative_path":"x","size":-1,"sha256":"h"}]}})j",
         R"j(invalid value: integer `-1`, expected u64 at line 1 column 160)j"},
        {"BuildMeta",
         R"j({"fqbn":"a","success":true,"build_signature":"s","artifact_manifest":{"schema_version":1,"primary_relative_path":"p","artifacts":[["x",1.0,"h"]]}})j",
         R"j(invalid type: floating point `1.0`, expected u64 at line 1 column 138)j"},
        {"BuildMeta",
         R"j({"fqbn":"a","success":true,"build_signature":"s","artifact_manifest":{"schema_version":1,"primary_relative_path":"p","artifacts":null}})j",
         R"j(invalid type: null, expected a sequence at line 1 column 133)j"},
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s","schema_version":4294967296})j",
         R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 76)j"},
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s","Fqbn":1})j",
         R"j({"schema_version":0,"fqbn":"a","success":true,"build_signature":"s","summary_lines":[],"warning_count":null,"workspace_fingerprint":null,"library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":null})j"},
        {"BuildMeta", R"j({"fq\u0062n":"a","success":true,"build_signature":"s"})j",
         R"j({"schema_version":0,"fqbn":"a","success":true,"build_signature":"s","summary_lines":[],"warning_count":null,"workspace_fingerprint":null,"library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":null})j"},
        {"BuildMeta", R"j()j", R"j(EOF while parsing a value at line 1 column 0)j"},
        {"BuildMeta", R"j({"fqbn":"a","success":true,"build_signature":"s"} {})j",
         R"j(trailing characters at line 1 column 51)j"},
        {"BuildMeta", R"j(7)j",
         R"j(invalid type: integer `7`, expected struct BuildMeta at line 1 column 1)j"},
        {"CompileCommandEntry[]", R"j([])j", R"j([])j"},
        {"CompileCommandEntry[]", R"j([{"file":"f.c"}])j",
         R"j([{"directory":"","arguments":[],"command":"","file":"f.c"}])j"},
        {"CompileCommandEntry[]",
         R"j([["d",["gcc","-c"],"cmd","f.c","f.o"],["d",[],"c","g.c"],{"x":{"y":[1,2]},"output":null,"file":"h.c"}])j",
         R"j([{"directory":"d","arguments":["gcc","-c"],"command":"cmd","file":"f.c","output":"f.o"},{"directory":"d","arguments":[],"command":"c","file":"g.c"},{"directory":"","arguments":[],"command":"","file":"h.c"}])j"},
        {"CompileCommandEntry[]", R"j([["d",[],"c"]])j",
         R"j(invalid length 3, expected struct CompileCommandEntry with 5 elements at line 1 column 13)j"},
        {"CompileCommandEntry[]", R"j([[]])j",
         R"j(invalid length 3, expected struct CompileCommandEntry with 5 elements at line 1 column 3)j"},
        {"CompileCommandEntry[]", R"j([["d",[],"c","f","o","x"]])j",
         R"j(trailing characters at line 1 column 22)j"},
        {"CompileCommandEntry[]", R"j([{"file":"f","output":null,"output":"o"}])j",
         R"j(duplicate field `output` at line 1 column 35)j"},
        {"CompileCommandEntry[]", R"j([{"file":"f","file":"f"}])j",
         R"j(duplicate field `file` at line 1 column 19)j"},
        {"CompileCommandEntry[]", R"j([{"file":"f","directory":null}])j",
         R"j(invalid type: null, expected a string at line 1 column 29)j"},
        {"CompileCommandEntry[]", R"j([{"file":"f","arguments":"gcc"}])j",
         R"j(invalid type: string "gcc", expected a sequence at line 1 column 30)j"},
        {"CompileCommandEntry[]", R"j([{"file":"f","arguments":["gcc",1]}])j",
         R"j(invalid type: integer `1`, expected a string at line 1 column 33)j"},
        {"CompileCommandEntry[]", R"j({})j",
         R"j(invalid type: map, expected a sequence at line 1 column 0)j"},
        {"CompileCommandEntry[]", R"j([{"file":"a"},{"directory":"d"}])j",
         R"j(missing field `file` at line 1 column 31)j"},
        {"CompileCommandEntry[]", R"j([{"file":"a"},5])j",
         R"j(invalid type: integer `5`, expected struct CompileCommandEntry at line 1 column 15)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{}})j", R"j({"version":1,"entries":{}})j"},
        {"HeaderIndexFile", R"j([1,{}])j", R"j({"version":1,"entries":{}})j"},
        {"HeaderIndexFile",
         R"j({"entries":{"a":{"mtime_ms":18446744073709551616,"headers":["x.h","x.h"]},"a":[5,[]],"b":{"z":true,"headers":[],"mtime_ms":0}},"version":7,"other":[{}]})j",
         R"j({"version":7,"entries":{"a":{"mtime_ms":5,"headers":[]},"b":{"mtime_ms":0,"headers":[]}}})j"},
        {"HeaderIndexFile", R"j({"version":1})j", R"j(missing field `entries` at line 1 column 13)j"},
        {"HeaderIndexFile", R"j({})j", R"j(missing field `version` at line 1 column 2)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":-1,"headers":[]}}})j",
         R"j(number out of range at line 1 column 41)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":"5","headers":[]}}})j",
         R"j(invalid number at line 1 column 41)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":null,"headers":[]}}})j",
         R"j(invalid number at line 1 column 41)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":05,"headers":[]}}})j",
         R"j(invalid number at line 1 column 42)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":5.0,"headers":[]}}})j",
         R"j(expected `,` or `}` at line 1 column 42)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":["5",[]]}})j",
         R"j(invalid number at line 1 column 30)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":[5.0,[]]}})j",
         R"j(expected `,` or `]` at line 1 column 31)j"},
        {"HeaderIndexFile",
         R"j({"version":1,"entries":{"a":{"mtime_ms":340282366920938463463374607431768211456,"headers":[]}}})j",
         R"j(number out of range at line 1 column 79)j"},
        {"HeaderIndexFile",
         R"j({"version":1,"entries":{"a":{"mtime_ms":340282366920938463463374607431768211455,"headers":[]}}})j",
         R"j({"version":1,"entries":{"a":{"mtime_ms":340282366920938463463374607431768211455,"headers":[]}}})j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{"a":{"mtime_ms":1,"headers":null}}})j",
         R"j(invalid type: null, expected a sequence at line 1 column 56)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":[]})j",
         R"j(invalid type: sequence, expected a map at line 1 column 23)j"},
        {"HeaderIndexFile", R"j({"version":1,"entries":{}}

x)j",
         R"j(trailing characters at line 3 column 1)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}},{"path":"lib","kind":{"directory":null},"len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[{"name":"a","kind":1},["b",255]]}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6","future":{"a":[{}]}})j",
         R"j({"schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6","plan_fingerprint":"","cache_key":"k","snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[]},{"path":"lib","kind":"directory","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[{"name":"a","kind":1},{"name":"b","kind":255}]}]})j"},
        {"PersistentToolchainIdentity",
         R"j([6,"i","linux","x86_64","arduino","avr","t","1.8.6","plan","k",[]])j",
         R"j({"schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6","plan_fingerprint":"plan","cache_key":"k","snapshot":[]})j"},
        {"PersistentToolchainIdentity", R"j([6,"i","linux","x86_64","arduino","avr","t","1.8.6"])j",
         R"j(invalid length 9, expected struct PersistentToolchainIdentity with 12 elements at line 1 column 52)j"},
        {"PersistentToolchainIdentity", R"j([6,"i","linux","x86_64","arduino","avr","t","1.8.6","p","k"])j",
         R"j(invalid length 10, expected struct PersistentToolchainIdentity with 12 elements at line 1 column 60)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6","plan_fingerprint":null})j",
         R"j(invalid type: null, expected a string at line 1 column 212)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[],"schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(missing field `cache_key` at line 1 column 173)j"},
        {"PersistentToolchainIdentity", R"j({"host_os":"x"})j",
         R"j(missing field `schema_version` at line 1 column 15)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[],"cache_key":"k","schema_version":4294967296,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 58)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":{},"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid type: map, expected a sequence at line 1 column 12)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"File","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j", R"j(unknown variant `File`, expected `file` or `directory` at line 1 column 44)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":1,"len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(expected value at line 1 column 39)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":null,"len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(expected value at line 1 column 39)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":{"file":1},"len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid type: integer `1`, expected unit at line 1 column 47)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":{"file":null,"directory":null},"len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(expected value at line 1 column 50)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[{"name":"a","kind":256}]}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid value: integer `256`, expected u8 at line 1 column 204)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[{"name":"a","kind":"directory"}]}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j", R"j(invalid type: string "directory", expected u8 at line 1 column 212)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":[["a"]]}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid length 1, expected struct ToolchainIdentityDirectoryMember with 2 elements at line 1 column 187)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2},"members":null}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid type: null, expected a sequence at line 1 column 185)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":9223372036854775808,"secondary":0},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid value: integer `9223372036854775808`, expected i64 at line 1 column 115)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":1},"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(missing field `secondary` at line 1 column 98)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":{"primary":-1,"secondary":0},"file_identity":{}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(missing field `volume` at line 1 column 132)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[{"path":"bin/gcc","kind":"file","len":5,"modified_ns":7,"change_marker":null,"file_identity":{"volume":18446744073709551615,"file":2}}],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid type: null, expected struct ToolchainIdentityChangeMarker at line 1 column 89)j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[["p","file",1,2,[3,0],[4,5]]],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j({"schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6","plan_fingerprint":"","cache_key":"k","snapshot":[{"path":"p","kind":"file","len":1,"modified_ns":2,"change_marker":{"primary":3,"secondary":0},"file_identity":{"volume":4,"file":5},"members":[]}]})j"},
        {"PersistentToolchainIdentity",
         R"j({"snapshot":[["p","file",1,2,[3,0]]],"cache_key":"k","schema_version":6,"identity_schema":"i","host_os":"linux","host_arch":"x86_64","vendor":"arduino","arch":"avr","target_scope":"t","selected_version":"1.8.6"})j",
         R"j(invalid length 5, expected struct ToolchainIdentitySnapshotEntry with 9 elements at line 1 column 35)j"},
        {"CompileAccelSettings", R"j({})j",
         R"j({"max_jobs":0,"cache_limit_mb":2048,"prewarm_boards":[],"prewarm_on_startup":true,"prewarm_debounce_ms":800,"prewarm_concurrency":1})j"},
        {"CompileAccelSettings", R"j([4])j",
         R"j({"max_jobs":4,"cache_limit_mb":2048,"prewarm_boards":[],"prewarm_on_startup":true,"prewarm_debounce_ms":800,"prewarm_concurrency":1})j"},
        {"CompileAccelSettings",
         R"j({"prewarm_on_startup":false,"maxJobs":3,"prewarm_boards":["arduino:avr:uno"]})j",
         R"j({"max_jobs":0,"cache_limit_mb":2048,"prewarm_boards":["arduino:avr:uno"],"prewarm_on_startup":false,"prewarm_debounce_ms":800,"prewarm_concurrency":1})j"},
        {"CompileAccelSettings", R"j([1,2,[],false,3,4,5])j", R"j(trailing characters at line 1 column 19)j"},
        {"CompileAccelSettings", R"j({"max_jobs":-1})j",
         R"j(invalid value: integer `-1`, expected u32 at line 1 column 14)j"},
        {"CompileAccelSettings", R"j({"cache_limit_mb":1.5})j",
         R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 21)j"},
        {"CompileAccelSettings", R"j({"prewarm_boards":[1]})j",
         R"j(invalid type: integer `1`, expected a string at line 1 column 20)j"},
        {"CompileAccelSettings", R"j({"max_jobs":1,"max_jobs":1})j",
         R"j(duplicate field `max_jobs` at line 1 column 24)j"},
        {"CompileMetricRecord",
         R"j({"timestamp_ms":1700000000000,"fqbn":"a:b:c","library_resolution_ms":3,"cli_compile_ms":4,"total_ms":99999999999999999999999,"cache_hit":false,"build_signature":"s","note":"x"})j",
         R"j({"timestamp_ms":1700000000000,"fqbn":"a:b:c","library_resolution_ms":3,"cli_compile_ms":4,"total_ms":99999999999999999999999,"cache_hit":false,"build_signature":"s"})j"},
        {"CompileMetricRecord", R"j([1,"f",2,3,4,true,"s"])j",
         R"j({"timestamp_ms":1,"fqbn":"f","library_resolution_ms":2,"cli_compile_ms":3,"total_ms":4,"cache_hit":true,"build_signature":"s"})j"},
        {"CompileMetricRecord",
         R"j({"timestamp_ms":1,"fqbn":"f","library_resolution_ms":2,"cli_compile_ms":3,"total_ms":"4","cache_hit":true,"build_signature":"s"})j",
         R"j(invalid number at line 1 column 86)j"},
        {"CompileMetricRecord",
         R"j({"timestamp_ms":1,"fqbn":"f","library_resolution_ms":2,"cli_compile_ms":3,"total_ms":4,"build_signature":"s"})j",
         R"j(missing field `cache_hit` at line 1 column 109)j"},
        {"CompileMetricRecord", R"j([1,"f",2,3])j",
         R"j(invalid length 4, expected struct CompileMetricRecord with 7 elements at line 1 column 11)j"},
        {"CompileMetricRecord", R"j("x")j",
         R"j(invalid type: string "x", expected struct CompileMetricRecord at line 1 column 3)j"},
        {"BundledArduinoCliVersionSidecar",
         R"j({"version":"1.0.4","schema":"zarn.arduino-cli-version.v1","sha256":"ab"})j",
         R"j({"schema":"zarn.arduino-cli-version.v1","sha256":"ab","version":"1.0.4"})j"},
        {"BundledArduinoCliVersionSidecar", R"j({"schema":"s","extra":1,"sha256":"h","version":"v"})j",
         R"j(unknown field `extra`, expected one of `schema`, `sha256`, `version` at line 1 column 21)j"},
        {"BundledArduinoCliVersionSidecar", R"j({"schema":"s","sha256":"h","version":5})j",
         R"j(invalid type: integer `5`, expected a string at line 1 column 38)j"},
        {"BundledArduinoCliVersionSidecar", R"j({"schema":"s","version":"v"})j",
         R"j(missing field `sha256` at line 1 column 28)j"},
        {"BundledArduinoCliVersionSidecar", R"j(["s","h"])j",
         R"j(invalid length 2, expected struct BundledArduinoCliVersionSidecar with 3 elements at line 1 column 9)j"},
        {"NativeCompileCommand[]", R"j([{"directory":"d"}])j",
         R"j(missing field `file` at line 1 column 18)j"},
        {"esp32_library::CcdbEntry[]", R"j([{"directory":"d"}])j",
         R"j(missing field `file` at line 1 column 18)j"},
        {"SamdCcdbEntry[]", R"j([{"directory":"d"}])j", R"j(missing field `file` at line 1 column 18)j"},
        {"recipe_capability::CcdbEntry[]", R"j([{"directory":"d"}])j",
         R"j([{"directory":"d","arguments":[],"command":"","file":""}])j"},
        {"CcdbResponseEntry[]", R"j([{"directory":"d","file":null,"output":1}])j",
         R"j([{"directory":"d","arguments":[],"command":""}])j"},
        {"NativeCompileCommand[]", R"j([[]])j",
         R"j(invalid length 3, expected struct NativeCompileCommand with 5 elements at line 1 column 3)j"},
        {"esp32_library::CcdbEntry[]", R"j([5])j",
         R"j(invalid type: integer `5`, expected struct CcdbEntry at line 1 column 2)j"},
        {"recipe_capability::CcdbEntry[]", R"j([[]])j",
         R"j([{"directory":"","arguments":[],"command":"","file":""}])j"},
        {"CcdbResponseEntry[]", R"j([[]])j", R"j([{"directory":"","arguments":[],"command":""}])j"},
        {"CcdbResponseEntry[]", R"j([["d",[],"c","f","o"]])j",
         R"j(trailing characters at line 1 column 14)j"},
        {"SamdCcdbEntry[]", R"j([["d",[],"c","f","o"]])j", R"j(trailing characters at line 1 column 18)j"},
        {"SamdCcdbEntry[]", R"j([{"file":"f","output":"o","arguments":["a"]}])j",
         R"j([{"directory":"","arguments":["a"],"command":"","file":"f"}])j"},
        {"NativeCompileCommand[]", R"j([{"file":null}])j",
         R"j(invalid type: null, expected a string at line 1 column 13)j"},
};

// Many rows are about members left out or unknown. A member with a default may be absent but not
// null: without `summary_lines` a BuildMeta gets an empty list, while `"summary_lines":null` fails
// because a sequence was expected. An optional member such as `warning_count` takes null as well
// as absence. BuildMeta skips unknown members with all they contain, and counts `Fqbn` as unknown;
// BundledArduinoCliVersionSidecar instead refuses an unknown member and lists the names it
// accepts.
TEST(Documents, TableOfDocuments) {
    // Other rows use the array form, where members are taken by position. An array may stop early
    // if the members after it have defaults: `[4]` sets `max_jobs` and leaves the other settings
    // at theirs. The length in an error is the position reached, not the size of the input: for
    // CompileCommandEntry, `[[]]` defaults the first three members and stops at `file`, hence
    // "invalid length 3". Surplus elements fail too: `[1,2,[],false,3,4,5]` has seven values for
    // six settings and stops at column 19, the 5.
    for (const DocumentCase& row : k_cases) {
        // Attaches the record and the text to a failure below, which would otherwise show the same
        // source line whichever row it came from.
        SCOPED_TRACE(row.record + " " + row.text);
        const CatalogEntry* entry = find_catalog_entry(row.record);
        // The entry is dereferenced next, so an unknown name has to end the test here; the rows
        // after it are then not checked.
        ASSERT_NE(entry, nullptr);
        // Integers are checked against the width of their member. 4294967296 is one past the u32
        // limit, 256 one past u8 and 9223372036854775808 one past i64, and each is refused.
        // `mtime_ms` in a header index is wider and goes up to 2^128 - 1, which is
        // 340282366920938463463374607431768211455. Its errors differ as well: `5.0` is taken as 5
        // and the dot at column 42 then fails as "expected `,` or `}`", whereas a u64 member
        // reports a floating point value of the wrong type.
        Result<json::Value> read = entry->read(row.text);
        // Turns both outcomes into one string. Repeated names show why rows of both kinds are
        // needed: a record member given twice is an error even if its first value was null, but a
        // key repeated in the `entries` map is not. There the later value wins, so "a" given first
        // with `mtime_ms` 18446744073709551616 and then as `[5,[]]` ends up with 5 and no headers.
        std::string got = read ? json::write(*read) : read.error().message;
        // An exact match also fixes the member order and what is left out. Members come out in
        // declaration order however they came in; an absent `output` of a CompileCommandEntry is
        // not written, while an absent `warning_count` of a BuildMeta is written as null. Adding
        // or moving a member of a record therefore changes the expected texts of its rows.
        EXPECT_EQ(got, row.expected);
    }
}

// Every document that reads is written in each layout, read back to the same record, and accepted
// by python3's json module.
TEST(Documents, WrittenDocumentsReadBackAndPythonAcceptsThem) {
    // python3 runs only at the very end, but it is asked for before any file is written.
    ZARN_REQUIRE_TOOL("python3");
    // Declared outside the loop because python3 opens the files only after the last row has been
    // written.
    zarn::testing::TempDir folder;
    // Command line arguments for python3, each path with a space in front and in single quotes, so
    // a folder name with spaces stays one argument. The paths themselves must not contain a single
    // quote.
    std::string files;
    // Runs on across rows and layouts, so no file overwrites an earlier one. The first three rows
    // read and give doc0 to doc8, three files each; the failing rows after them use no number, and
    // the row with the key `Fqbn` goes on with doc9.
    int count = 0;
    for (const DocumentCase& row : k_cases) {
        const CatalogEntry* entry = find_catalog_entry(row.record);
        Result<json::Value> read = entry->read(row.text);
        // A row that expects an error has no record to write. Whether it failed with the right
        // text is the business of TableOfDocuments, so it is passed over here without a complaint.
        if (!read) {
            continue;
        }
        // The layouts differ in white space, and the sorted one may also move members out of
        // declaration order. Reading goes by member name, so all three must lead back to the same
        // record.
        for (json::Layout layout :
             {json::Layout::compact, json::Layout::pretty, json::Layout::pretty_sorted}) {
            SCOPED_TRACE(row.record + " " + row.text);
            // Writes the record as it was read, not the row's text, so defaults are now spelled
            // out. The first row names three members, but its written form also has
            // `"schema_version":0` and `"warning_count":null`, and the reader has to accept these
            // explicit values too.
            std::string written = json::write(*read, layout);
            Result<json::Value> again = entry->read(written);
            // Ends the test if the written text does not read, because the next line dereferences
            // `again`.
            ASSERT_TRUE(again.has_value()) << again.error().message;
            // Compares the two records in one layout; `written` cannot serve for this, as the
            // pretty forms differ from the compact one in their text alone. Since both sides come
            // from the same reader, this shows that nothing changes on the way through the text,
            // while the table test shows that the first reading was right.
            EXPECT_EQ(json::write(*again), json::write(*read));
            std::filesystem::path file = folder / ("doc" + std::to_string(count++) + ".json");
            zarn::testing::write_file(file, written);
            files += " '" + file.string() + "'";
        }
    }
    // One python3 process checks all the files. The `\n` is a real line break inside the quoted
    // program, needed because Python does not allow a `for` statement after `import` on the same
    // line. With `-c`, sys.argv[0] is "-c" itself, so the paths start at index 1. json.load raises
    // on the first file it cannot parse, which ends python3 with a nonzero exit code. Large
    // integers pass, since Python's integers have no fixed width.
    zarn::testing::CommandResult checked = zarn::testing::run_command(
        "python3 -c 'import json,sys\nfor name in sys.argv[1:]: json.load(open(name, encoding=\"utf-8\"))'" +
        files + " 2>&1");
    // `2>&1` above merges the error stream into the output, so a failure prints the Python
    // traceback with it.
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

// Works on the C++ records without the catalog: each is filled in, serialized, parsed back and
// compared member by member through its own equality. This catches a value that is lost between
// the record and its JSON form, which the table, comparing JSON with JSON, would show less
// directly.
TEST(Documents, TypedRecordsRoundTrip) {
    BuildMeta meta;
    meta.schema_version = k_build_meta_schema_version;
    meta.fqbn = "arduino:avr:uno";
    meta.success = true;
    // Holds the characters that need care in a JSON string: quotes and a line break, which must be
    // escaped, and a letter outside ASCII.
    meta.build_signature = "sig \"quoted\"\n\u00e9";
    meta.summary_lines = {"Sketch uses 924 bytes", ""};
    // The largest u64, 2^64 - 1. A double cannot hold it and would round it to
    // 18446744073709551616, so it only survives if the number stays an integer all the way.
    meta.warning_count = 18446744073709551615u;
    // The braces fill the members by position: schema version, primary path, then the artifacts,
    // each as path, size and hash. Reordering the members of these structs would change what the
    // values mean here.
    meta.artifact_manifest = BuildArtifactManifest{1, "a.hex", {{"a.hex", 5, "ab"}, {"b.elf", 0, ""}}};
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
        std::string text = json::serialize(meta, layout);
        // Members not set above count as well: an optional one that was empty before writing has
        // to come back empty, not as a default value.
        EXPECT_EQ(deserialize_build_meta(text), meta) << text;
    }
    // This member is left out when it is not set, unlike the other optional members of BuildMeta,
    // which are written as null. Documents without the value thus do not mention it, and the table
    // has a row where it is set and comes last.
    EXPECT_EQ(json::serialize(meta).find("esp32_library_relink_manifest_sha256"), std::string::npos);

    // Two values beyond 64 bits: `timestamp_ms` is 2^128 - 1, the highest the type holds, and
    // `total_ms` is 2^70, or 1180591620717411303424. A path that narrowed either to 64 bits would
    // lose the upper part and fail the comparison.
    CompileMetricRecord metric{~json::uint128{0}, "f", 1, 2, json::uint128{1} << 70, true, "s"};
    EXPECT_EQ(deserialize_compile_metric_record(json::serialize(metric)), metric);

    PersistentToolchainIdentity identity;
    // Positional again: path, kind, length, modification time, change marker, file identity,
    // members. INT64_MIN is the edge case for signed reading, since its digits without the sign,
    // 9223372036854775808, do not fit an i64. The two kinds differ in form: an entry's kind is
    // written as the word "directory", while a member's kind is a plain number that has to fit a
    // u8.
    identity.snapshot.push_back({"lib",
                                 ToolchainIdentityEntryKind::directory,
                                 1,
                                 2,
                                 {INT64_MIN, 0},
                                 {3, 4},
                                 {{"a.h", k_directory_member_file}}});
    // The pretty layout sends the nested lists and objects through line breaks and indentation.
    // The members left at their defaults are compared too.
    EXPECT_EQ(deserialize_persistent_toolchain_identity(json::serialize(identity, json::Layout::pretty)),
              identity);
}

// A matcher turns a key into the zero-based position of that member in the record's written order,
// or nullopt for an unknown key. The numbers below therefore move when a member is inserted ahead
// of them, and have to be changed together with the record.
TEST(Documents, KeyMatchersCompareWholeKeysExactly) {
    EXPECT_EQ(match_build_meta_field("schema_version"), 0u);
    // BuildMeta has eleven members, so the last one has index 10.
    EXPECT_EQ(match_build_meta_field("esp32_library_relink_manifest_sha256"), 10u);
    // Case and trailing spaces count: neither this key nor the next is taken for `fqbn`.
    EXPECT_EQ(match_build_meta_field("Fqbn"), std::nullopt);
    EXPECT_EQ(match_build_meta_field("fqbn "), std::nullopt);
    EXPECT_EQ(compile_command_entry_field_index("output"), 4u);
    // A longer key that merely begins with a known name does not match; comparing only the first
    // six characters would take this for `output`.
    EXPECT_EQ(compile_command_entry_field_index("outputs"), std::nullopt);
    EXPECT_EQ(visit_persistent_toolchain_identity_field("snapshot"), 10u);
    EXPECT_EQ(visit_snapshot_entry_field("members"), 6u);
    EXPECT_EQ(visit_compile_metric_field("build_signature"), 6u);
    EXPECT_EQ(visit_compile_metric_field(""), std::nullopt);
}

// A compile database is read here from raw bytes that need not be UTF-8 throughout. Keys and the
// strings that end up in the record are checked, while a skipped value is not, so one odd byte in
// a member of no interest does not cost the whole database. Stored documents are stricter:
// read_document_text checks the entire file.
TEST(Documents, RawBytesDatabaseChecksTakenTextsOnly) {
    // The error is placed at the end of the string, not at the bad byte: 0xFF is at column 12 and
    // the closing quote at column 13.
    EXPECT_EQ(read_compile_database_bytes<SamdCcdbEntry>("[{\"file\":\"a\xFF\"}]").error().message,
              "invalid unicode code point at line 1 column 13");
    // Keys are checked even when they match no member, because they must be decoded before they
    // can be compared. Here the byte is at column 6 and the key's closing quote at column 9.
    EXPECT_EQ(read_compile_database_bytes<SamdCcdbEntry>("[{\"fi\xFFle\":1,\"file\":\"a\"}]").error().message,
              "invalid unicode code point at line 1 column 9");
    // `x` is not a member of the record, so its value is passed over and the 0xFF inside it goes
    // unchecked.
    auto skipped = read_compile_database_bytes<SamdCcdbEntry>("[{\"x\":\"\xFF\",\"file\":\"a\"}]");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
    EXPECT_EQ(skipped->at(0).file, "a");
}

// Covers the reading rules for files one at a time: the same valid document is accepted as an
// ordinary file within the limit, then refused for its size and for being reached through a link.
// A folder and a file with bad text follow.
TEST(Documents, StoredFilesAreBoundedOrdinaryUtf8Files) {
    zarn::testing::TempDir folder;
    std::filesystem::path file = folder / "compile_accel.json";
    CompileAccelSettings settings;
    settings.prewarm_boards = {"arduino:avr:uno"};
    // ASSERT, because every check down to the link reads this file and would fail for the wrong
    // reason if it had not been written.
    ASSERT_TRUE(write_document_file(file, json::to_value(settings), json::Layout::pretty).has_value());
    EXPECT_EQ(read_document_file<CompileAccelSettings>(file, 1024), settings);
    // The board name alone has 15 characters, so the file is longer than 10 bytes. It is refused
    // as a whole and not cut off at the limit.
    EXPECT_FALSE(read_document_file<CompileAccelSettings>(file, 10).has_value());

    // The link points at the file that was just read without trouble, so the refusal below can
    // only come from the link itself. This overload throws if the link cannot be created.
    std::filesystem::create_symlink(file, folder / "link.json");
    EXPECT_FALSE(read_document_file<CompileAccelSettings>(folder / "link.json", 1024).has_value());
    // A folder is not an ordinary file, so the read fails before any JSON is looked at.
    EXPECT_FALSE(read_document_file<CompileAccelSettings>(folder.path(), 1024).has_value());

    // 0xC3 opens a two-byte UTF-8 sequence, but the next byte is the closing quote and not a
    // continuation byte. The brackets and quotes are well formed, so only the encoding can be at
    // issue.
    zarn::testing::write_file(folder / "bad.json", "{\"prewarm_boards\":[\"\xC3\"]}");
    EXPECT_EQ(read_document_text(folder / "bad.json", 1024).error().message,
              "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace zarn::engine::documents
