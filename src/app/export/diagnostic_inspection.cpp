/*
 * Opens a diagnostic bundle, checks its contents against its own manifest and returns a short
 * report, or an error at the first check that fails. The archive directory is vetted first and
 * turned into a map from normalised name to entry index, which the later steps use to find
 * entries. The manifest is read next, then its summaries, payload files and English copies are
 * verified by rebuilding or hashing them. The two sets of names gathered on the way, declared
 * payloads and verified copies, finally show whether an entry is left that nothing accounts for.
 */
#include "app/export/diagnostic_inspection.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/export/bundle_reading.hpp"
#include "app/export/diagnostic_limits.hpp"
#include "app/export/diagnostic_redaction.hpp"
#include "app/export/diagnostic_summary.hpp"
#include "app/export/zip_entries.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::exports {

namespace {

using records::DiagnosticBundleManifest;
using records::DiagnosticSummaryZh;

// The texts are matched to the fields of OpenTexts by position, so their order matters. They are
// handed to open_export_archive.
const OpenTexts k_open_texts{"无法检查诊断包 {}：{}", "诊断包路径不是普通本地文件",
                             "诊断包文件大小无效",    "无法打开诊断包：{}",
                             "ZIP 结构无效：{}",      "诊断包条目数量超过安全上限"};

// An index in `names` serves both `directory.entries` and `reader.read`, so the entry list must
// not be reordered once the map is built.
struct Bundle {
    OpenedExport archive;
    std::map<std::string, std::size_t> names;  // normalised name to entry index
};

// Zero is accepted beside S_IFREG, so an entry with no file type set passes; a folder or symbolic
// link type does not.
bool is_regular_mode(std::uint32_t unix_type) {
    return unix_type == 0 || unix_type == S_IFREG;
}

// Works from the directory alone, without reading any entry's content, so oversized or ambiguous
// archives are refused before the costly steps. The archive is moved into the bundle first, and
// the entries must be taken from there afterwards.
Result<Bundle> check_entries(OpenedExport archive) {
    Bundle bundle{std::move(archive), {}};
    std::uint64_t total = 0;
    const auto& entries = bundle.archive.directory.entries;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        if (entry.encrypted) {
            return fail("诊断包不允许加密条目：{}", entry.name);
        }
        // Names are compared in normalised form: `files\a.txt` and `files//a.txt` both become
        // `files/a.txt` and so count as duplicates below.
        const std::string name = ZARN_TRY(normalize_archive_path(entry.name));
        if (!is_regular_mode(entry.unix_type)) {
            // A link or folder entry could name something else once unpacked.
            return fail("诊断包内路径不安全：'{}'", entry.name);
        }
        if (!bundle.names.emplace(name, index).second) {
            return fail("诊断包包含重复条目：{}", name);
        }
        // The manifest is exempt from the payload bound but still counts towards the total. When
        // it is parsed, read_document holds it to the document bound.
        if (entry.declared_size > k_max_bundle_file_bytes && name != k_bundle_manifest_name) {
            return fail("诊断包条目过大：{}", name);
        }
        // The sum saturates instead of wrapping. With a total of 10 and a declared size of
        // UINT64_MAX - 4, plain addition would give 5 and pass the check below; here it becomes
        // UINT64_MAX and is refused.
        total = total > UINT64_MAX - entry.declared_size ? UINT64_MAX : total + entry.declared_size;
        if (total > k_max_bundle_bytes) {
            return fail("诊断包解压后内容超过安全上限");
        }
    }
    return bundle;
}

// Finds a JSON document by its normalised name and decodes it as T. An absent, empty or oversized
// entry is an error, as is JSON that does not decode.
template <class T>
Result<T> read_document(const Bundle& bundle, std::string_view name) {
    const auto found = bundle.names.find(std::string(name));
    if (found == bundle.names.end()) {
        return fail("诊断包缺少 {}", name);
    }
    const auto& entry = bundle.archive.directory.entries[found->second];
    // Normalising drops a trailing slash, so a folder entry can be found under a document's name.
    // The raw name still shows it, hence the test on `entry.name`.
    if (entry.name.ends_with('/') || entry.name.ends_with('\\') || entry.declared_size == 0 ||
        entry.declared_size > k_max_bundle_document_bytes) {
        return fail("诊断包条目 {} 大小无效", name);
    }
    auto bytes = bundle.archive.reader.read(found->second, entry.declared_size);
    if (!bytes || bytes->size() > entry.declared_size) {
        return fail("无法读取诊断包条目 {}：{}", name,
                    bytes ? "the entry holds more than it declares" : bytes.error().message);
    }
    auto document = json::read_document<T>(*bytes);
    if (!document) {
        return fail("诊断包条目 {} JSON 无效：{}", name, document.error().message);
    }
    return std::move(*document);
}

// Checks what the manifest says about itself, then that its summary, the stored one and a freshly
// built one agree. The version comes first, since the other fields are judged by the rules of
// version 1.
Result<void> check_manifest(const Bundle& bundle, const DiagnosticBundleManifest& manifest) {
    if (manifest.schema_version != 1) {
        return fail("不支持的诊断包版本 {}", manifest.schema_version);
    }
    if (manifest.generated_by != "Zarn") {
        return fail("诊断包生成者标识无效");
    }
    if (manifest.network_used || manifest.upload_performed) {
        return fail("诊断包清单声称使用了网络或自动上传，拒绝本地导入");
    }
    const auto stored = ZARN_TRY(read_document<DiagnosticSummaryZh>(bundle, k_bundle_summary_name));
    // The summary depends on whether source was really included, so this is derived from the file
    // records; a source file with another status does not count.
    const bool source_included = std::ranges::any_of(manifest.files, [](const auto& record) {
        return record.status == "included" && is_source_role(record.role);
    });
    const auto rebuilt =
        build_diagnostic_summary_text(manifest.content_level, manifest.context, source_included);
    if (rebuilt != manifest.summary || rebuilt != stored) {
        return fail("诊断包中文摘要与清单内容不一致");
    }
    // The English summary is optional, but one that is present says what the manifest says.
    if (bundle.names.contains(std::string(k_bundle_english_summary_name))) {
        // The English summary uses the same record type as the Chinese one, despite the type's
        // name.
        const auto english =
            ZARN_TRY(read_document<DiagnosticSummaryZh>(bundle, k_bundle_english_summary_name));
        if (english !=
            build_diagnostic_summary_english(manifest.content_level, manifest.context, source_included)) {
            return fail("诊断包英文摘要与清单内容不一致");
        }
    }
    return {};
}

// Verifies each included record against its entry; returns the declared paths.
Result<std::set<std::string>> check_declared(const Bundle& bundle, const DiagnosticBundleManifest& manifest) {
    std::set<std::string> declared;
    for (const auto& record : manifest.files) {
        // Records with another status promise no payload, so nothing is looked up for them.
        if (record.status != "included") {
            continue;
        }
        if (!record.archive_path) {
            return fail("诊断包 included 记录缺少 archivePath");
        }
        // Normalised the same way as the entry names, otherwise the lookup and the later search
        // for undeclared files would miss matches.
        const std::string path = ZARN_TRY(normalize_archive_path(*record.archive_path));
        if (!path.starts_with("files/")) {
            return fail("诊断包有效载荷路径不在 files/ 下：{}", path);
        }
        if (!declared.insert(path).second) {
            return fail("诊断包清单重复声明文件：{}", path);
        }
        const auto found = bundle.names.find(path);
        if (found == bundle.names.end()) {
            return fail("诊断包清单声明的文件缺失：{}", path);
        }
        // The reader's one byte past the limit shows data beyond the record as a mismatch.
        const std::uint64_t cap = std::min(record.size.value_or(0), k_max_bundle_file_bytes);
        // If a record says 100 bytes and the entry holds 120, the read gives 101 and the sizes
        // differ. A record without a size gets a cap of 0 and is refused below.
        auto bytes = bundle.archive.reader.read(found->second, cap);
        if (!bytes) {
            return fail("无法校验诊断包文件 {}：{}", path, bytes.error().message);
        }
        // The size is compared before the digest, so content of the wrong length is not hashed.
        if (!record.size || *record.size != bytes->size() || !record.sha256 ||
            *record.sha256 != hash::sha256_hex(*bytes)) {
            return fail("诊断包文件大小或 SHA-256 不匹配：{}", path);
        }
    }
    return declared;
}

// Stricter than read_document: content shorter than declared also gives nullopt. Callers treat
// that as a mismatch, so a partial read is never compared.
std::optional<std::string> whole_entry(const Bundle& bundle, std::size_t index) {
    const std::uint64_t declared = bundle.archive.directory.entries[index].declared_size;
    auto bytes = bundle.archive.reader.read(index, declared);
    if (!bytes || bytes->size() != declared) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// An English reader's copy of an entry says what that entry says; returns the copies' names.
Result<std::set<std::string>> check_readings(const Bundle& bundle) {
    std::set<std::string> readings;
    for (const auto& [name, index] : bundle.names) {
        if (!name.starts_with(k_bundle_reading_folder)) {
            continue;
        }
        // The rest of the name after the folder prefix names the original: `en-US/files/a.txt` is
        // checked against `files/a.txt`.
        const auto original = bundle.names.find(name.substr(k_bundle_reading_folder.size()));
        const auto reading = whole_entry(bundle, index);
        // A copy may not have another copy as its original, so each one is tied to an entry
        // outside the reading folder. A missing original gives nullopt and fails below.
        const auto source = original == bundle.names.end() || original->first.starts_with(k_bundle_reading_folder)
                                ? std::nullopt
                                : whole_entry(bundle, original->second);
        if (!reading || !source || english_reading(*source) != *reading) {
            return fail("诊断包英文副本与原条目不一致：{}", name);
        }
        readings.insert(name);
    }
    return readings;
}

// Every entry besides the documents and their readings must be a declared payload file, wherever it lies.
std::vector<std::string> list_undeclared_payload_files(const std::map<std::string, std::size_t>& names,
                                                       const std::set<std::string>& declared,
                                                       const std::set<std::string>& readings) {
    std::vector<std::string> undeclared;
    for (const auto& [name, index] : names) {
        // Both sets hold normalised names, like the keys of the map, so plain lookups suffice. The
        // fixed document names are exempt whether or not the bundle has them.
        if (name != k_bundle_manifest_name && name != k_bundle_chinese_manifest_name && name != k_bundle_summary_name &&
            name != k_bundle_english_summary_name && !declared.contains(name) && !readings.contains(name)) {
            undeclared.push_back(name);
        }
    }
    return undeclared;
}

}  // namespace

// Problems come back as errors, so a returned inspection always has `valid` set.
Result<records::DiagnosticBundleInspection> inspect_diagnostic_bundle(std::string_view path) {
    const Bundle bundle = ZARN_TRY(
        check_entries(ZARN_TRY(open_export_archive(path, k_max_bundle_bytes, k_max_bundle_entries, k_open_texts))));
    if (!bundle.names.contains(std::string(k_bundle_manifest_name)) ||
        !bundle.names.contains(std::string(k_bundle_summary_name))) {
        return fail("诊断包缺少必要的本地清单或中文摘要");
    }
    // An English reader's manifest is the reading of the Chinese one beside it, which is checked.
    const bool read_in_english = bundle.names.contains(std::string(k_bundle_chinese_manifest_name));
    const auto manifest = ZARN_TRY(read_document<DiagnosticBundleManifest>(
        bundle, read_in_english ? k_bundle_chinese_manifest_name : k_bundle_manifest_name));
    if (read_in_english) {
        // Both names are known to be present here, so `at` cannot throw. This pair needs its own
        // comparison because the English manifest lies outside the folder check_readings covers.
        const auto english = whole_entry(bundle, bundle.names.at(std::string(k_bundle_manifest_name)));
        const auto chinese = whole_entry(bundle, bundle.names.at(std::string(k_bundle_chinese_manifest_name)));
        if (!english || !chinese || english_reading(*chinese) != *english) {
            return fail("诊断包英文副本与原条目不一致：{}", k_bundle_manifest_name);
        }
    }
    // The manifest is accepted before its records are used, so an unsupported version is refused
    // before any payload is read and hashed.
    ZARN_TRY(check_manifest(bundle, manifest));
    const auto declared = ZARN_TRY(check_declared(bundle, manifest));
    const auto readings = ZARN_TRY(check_readings(bundle));
    if (const auto undeclared = list_undeclared_payload_files(bundle.names, declared, readings);
        !undeclared.empty()) {
        return fail("诊断包包含未声明文件：{}", fmt::join(undeclared, ", "));
    }
    records::DiagnosticBundleInspection inspection;
    inspection.valid = true;
    inspection.schema_version = manifest.schema_version;
    // Duplicate declarations were refused, so the size of the set equals the number of included
    // records.
    inspection.included_files = declared.size();
    // Missing items are reported, not treated as a failure.
    inspection.missing_items =
        std::ranges::count_if(manifest.files, [](const auto& record) { return record.status == "missing"; });
    inspection.warnings = manifest.warnings;
    inspection.summary = manifest.summary;
    return inspection;
}

}  // namespace zarn::app::exports
