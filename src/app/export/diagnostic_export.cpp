#include "app/export/diagnostic_export.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "app/export/bundle_reading.hpp"
#include "app/export/diagnostic_limits.hpp"
#include "app/export/diagnostic_redaction.hpp"
#include "app/privacy/secret_positions.hpp"
#include "app/export/diagnostic_summary.hpp"
#include "app/export/export_files.hpp"
#include "app/projects/management/project_placement.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "platform/archive/zip_memory.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::exports {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::DiagnosticBundleExportRequest;
using records::DiagnosticBundleFileRecord;
using records::DiagnosticBundleItem;
using records::DiagnosticBundleItemKind;
using records::DiagnosticContentLevel;

constexpr std::uint64_t k_max_items = 256;

struct PlannedEntry {
    std::string item_id;
    std::string archive_path;
    std::optional<std::string> file;  // local path, read while writing
    std::string content;              // inline bytes when there is no file
    DiagnosticBundleItemKind role = DiagnosticBundleItemKind::other;
};

std::vector<stdfs::path> canonical_folders(const std::vector<stdfs::path>& folders) {
    std::vector<stdfs::path> found;
    for (const stdfs::path& folder : folders) {
        std::error_code error;
        stdfs::path canonical = stdfs::canonical(folder, error);
        if (!error) {
            found.push_back(std::move(canonical));
        }
    }
    return found;
}

// The local folders a bundle is made from, as written and resolved, and the home: each is masked whole
// wherever a text names it.
std::vector<std::string> known_local_paths(const BundleSources& sources) {
    std::vector<std::string> paths;
    for (const stdfs::path& folder : sources.allowed) {
        paths.push_back(path_text::path_to_text(folder));
    }
    for (const stdfs::path& folder : canonical_folders(sources.allowed)) {
        paths.push_back(path_text::path_to_text(folder));
    }
    if (const char* home = std::getenv("HOME"); home && text::is_valid_utf8(home) && std::string_view(home).size() > 1) {
        paths.emplace_back(home);
    }
    return paths;
}

struct Plan {
    Plan(const BundleSources& bundle_sources, InterfaceLanguage bundle_reader)
        : sources(bundle_sources),
          reader(bundle_reader),
          known_secrets(bundle_sources.secrets),
          withheld(canonical_folders(bundle_sources.withheld)),
          local_paths(known_local_paths(bundle_sources)) {}

    // Every text of the bundle passes here.
    std::string redacted(std::string_view text, const records::DiagnosticPrivacyOptions& privacy) const {
        return redact_bundle_text(text, privacy, known_secrets, local_paths);
    }

    // A stored entry and its name: what the redaction hid is named in the reader's language (the
    // manifest's English reading lies beside the Chinese one the inspection checks).
    std::string stored(std::string_view text, const records::DiagnosticPrivacyOptions& privacy) const {
        std::string masked = redacted(text, privacy);
        return reader == InterfaceLanguage::en_us ? marks_in_english(std::move(masked)) : masked;
    }

    // Keeps a local path the bundle reads, to be masked wherever a text names it.
    void name_local_path(std::string path) {
        if (stdfs::path(path).is_absolute()) {
            local_paths.push_back(std::move(path));
        }
    }

    // Longer paths first, so that a folder never cuts into the path of a file below it.
    void order_local_paths() {
        std::ranges::sort(local_paths);
        local_paths.erase(std::unique(local_paths.begin(), local_paths.end()), local_paths.end());
        std::ranges::stable_sort(local_paths, std::ranges::greater{}, &std::string::size);
    }

    const BundleSources& sources;
    const InterfaceLanguage reader;
    // The program's own secrets, and those the bundle's sources hold read as one sketch.
    std::vector<std::string> known_secrets;
    const std::vector<stdfs::path> withheld;  // resolved once
    std::vector<std::string> local_paths;
    std::vector<PlannedEntry> entries;
    std::vector<DiagnosticBundleFileRecord> records;
    std::vector<std::string> warnings;
    std::set<std::string> names;
    // For an English reader: the English summary, then each entry's English reading where it differs,
    // by the name it is stored under.
    std::vector<std::pair<std::string, std::string>> readings;
};

struct ItemPlan {
    const DiagnosticBundleItem& item;
    std::string id;          // MAC-masked
    std::string normalized;  // the archive path without "files/"
    std::string entry_name;
};

DiagnosticBundleFileRecord refused(const Plan& plan, const ItemPlan& item, std::string status, std::string_view note,
                                   const records::DiagnosticPrivacyOptions& privacy) {
    DiagnosticBundleFileRecord record;
    record.item_id = item.id;
    record.role = item.item.role;
    record.status = std::move(status);
    record.archive_path = item.normalized;
    if (item.item.path) {
        record.source_path = redact_bundle_source_path(*item.item.path, privacy);
    }
    record.note = plan.redacted(
        note, {.redact_wifi = false, .redact_username = privacy.redact_username, .redact_paths = privacy.redact_paths});
    return record;
}

bool excluded_by_level(DiagnosticContentLevel level, DiagnosticBundleItemKind role) {
    switch (level) {
        case DiagnosticContentLevel::full_project:
            return false;
        case DiagnosticContentLevel::generated_source_only:
            return role == DiagnosticBundleItemKind::project;
        case DiagnosticContentLevel::no_source:
            break;
    }
    return is_source_role(role);
}

Result<void> plan_entry(Plan& plan, PlannedEntry entry) {
    if (!plan.names.insert(entry.archive_path).second) {
        return fail("诊断包内路径重复：{}", entry.archive_path);
    }
    plan.entries.push_back(std::move(entry));
    return {};
}

bool is_link_or_special(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

bool lies_within(const stdfs::path& path, const stdfs::path& folder) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (inner == path.end() || *inner != *outer) {
            return false;
        }
    }
    return true;
}

bool is_withheld(const Plan& plan, const stdfs::path& placed) {
    return std::ranges::any_of(plan.withheld,
                               [&](const stdfs::path& folder) { return lies_within(placed, folder); });
}

// The item's path with its folder resolved, when a bundle may take it: inside an allowed folder and
// outside the withheld ones. Judged before the path is looked at, so a refusal tells nothing about it.
Result<stdfs::path> placed_item_path(const Plan& plan, const DiagnosticBundleItem& item) {
    const std::optional<stdfs::path> placed = projects::placed_inside_roots(*item.path, plan.sources.allowed);
    if (!placed || is_withheld(plan, *placed)) {
        return fail("诊断包项目 '{}' 的本地文件不在工程目录或本程序的记录目录中，已拒绝：{}", item.id, *item.path);
    }
    return *placed;
}

Result<void> plan_folder(Plan& plan, const ItemPlan& item, const stdfs::path& root,
                         const DiagnosticBundleExportRequest& request) {
    namespace pfs = platform::fs;
    const std::vector<pfs::EntryIdentity> entries =
        pfs::walk_tree(root, {.links = pfs::WalkLinks::record}, [&plan](const pfs::EntryIdentity& entry) {
            // The program's keys stay out, also below a record folder.
            return is_withheld(plan, entry.path) ? pfs::WalkStep::stay_out : pfs::WalkStep::enter;
        });
    std::uint64_t planned = 0;
    for (const pfs::EntryIdentity& entry : entries) {
        const stdfs::path path = entry.path;
        const std::string path_text = path_text::path_to_text(path);
        if (entry.unlisted) {
            return fail("读取诊断包目录项目 '{}' 失败：{}", item.item.id, entry.error.text());
        }
        if (entry.level == 0 || entry.kind == pfs::WalkKind::folder || is_withheld(plan, path)) {
            continue;
        }
        if (entry.kind == pfs::WalkKind::missing) {
            // Gone by the time the walk looked at it.
            return fail("检查诊断包目录文件失败 {}：{}", path_text, entry.error.text());
        }
        if (entry.kind != pfs::WalkKind::file) {
            // Links and special files are never followed nor opened.
            plan.warnings.push_back(chinese(bundle_text::link_in_folder, path_text));
            continue;
        }
        if (entry.version->own.size > k_max_bundle_file_bytes) {
            plan.warnings.push_back(chinese(bundle_text::large_in_folder, path_text));
            DiagnosticBundleFileRecord record;
            record.item_id = item.id;
            record.role = item.item.role;
            record.status = "omitted_too_large";
            record.source_path = redact_bundle_source_path(path_text, request.privacy);
            record.note = bundle_text::over_file_cap.chinese;
            plan.records.push_back(std::move(record));
            continue;
        }
        const stdfs::path relative = path.lexically_relative(root);
        if (relative.empty()) {
            return fail("无法计算诊断包相对路径 {}：{}", path_text, "not below the item's folder");
        }
        const auto normalized =
            ZARN_TRY(normalize_archive_path(plan.stored(path_text::path_to_text(relative), request.privacy)));
        plan.name_local_path(path_text);
        ZARN_TRY(
            plan_entry(plan, {item.id, item.entry_name + "/" + normalized, path_text, {}, item.item.role}));
        ++planned;
        if (plan.entries.size() > k_max_bundle_payload_files) {
            return fail("诊断包文件数量超过上限 {}", k_max_bundle_payload_files);
        }
    }
    if (planned == 0) {
        plan.records.push_back(
            refused(plan, item, "empty_directory", bundle_text::empty_folder.chinese, request.privacy));
    }
    return {};
}

Result<void> plan_path(Plan& plan, const ItemPlan& item, const DiagnosticBundleExportRequest& request) {
    const auto& id = item.item.id;
    const std::string path = path_text::path_to_text(ZARN_TRY(placed_item_path(plan, item.item)));
    plan.name_local_path(*item.item.path);
    plan.name_local_path(path);
    if (nothing_at(path)) {
        std::string note = chinese(bundle_text::no_local_file, id);
        if (item.item.required) {
            plan.warnings.push_back(note);
        }
        plan.records.push_back(refused(plan, item, "missing", std::move(note), request.privacy));
        return {};
    }
    const auto status = platform::fs::stat_no_follow(path);
    if (!status) {
        return fail("无法检查诊断包项目 '{}'：{}", id, status.error().message);
    }
    if (S_ISDIR(status->st_mode)) {
        return plan_folder(plan, item, path, request);
    }
    if (is_link_or_special(status->st_mode)) {
        plan.warnings.push_back(chinese(bundle_text::item_link, id));
        plan.records.push_back(
            refused(plan, item, "omitted_unsafe_path", bundle_text::unsafe_link.chinese, request.privacy));
        return {};
    }
    if (static_cast<std::uint64_t>(status->st_size) > k_max_bundle_file_bytes) {
        plan.warnings.push_back(chinese(bundle_text::item_large, id));
        plan.records.push_back(
            refused(plan, item, "omitted_too_large", bundle_text::over_file_cap.chinese, request.privacy));
        return {};
    }
    return plan_entry(plan, {item.id, item.entry_name, path, {}, item.item.role});
}

Result<void> plan_item(Plan& plan, const DiagnosticBundleItem& item,
                       const DiagnosticBundleExportRequest& request) {
    if (text::trim_white_space(item.id).empty()) {
        return fail("诊断包清单包含空项目 ID");
    }
    // An entry's name is a text of the bundle too: a secret in a project's or file's name stays home.
    const std::string normalized = ZARN_TRY(normalize_archive_path(plan.stored(item.archive_path, request.privacy)));
    const ItemPlan planned{item, redact_bundle_mac_addresses(item.id), normalized, "files/" + normalized};
    if (excluded_by_level(request.content_level, item.role)) {
        plan.records.push_back(
            refused(plan, planned, "omitted_by_level", bundle_text::by_level.chinese, request.privacy));
        return {};
    }
    if (item.role == DiagnosticBundleItemKind::serial_log && request.privacy.redact_serial_content) {
        plan.records.push_back(refused(plan, planned, "omitted_serial_content",
                                       bundle_text::serial_content.chinese, request.privacy));
        return {};
    }
    if (item.path && item.content) {
        return fail("诊断包项目 '{}' 不能同时提供 path 和 content", item.id);
    }
    if (!item.path && !item.content) {
        std::string note = chinese(bundle_text::no_content, item.id);
        if (item.required) {
            plan.warnings.push_back(note);
        }
        plan.records.push_back(refused(plan, planned, "missing", std::move(note), request.privacy));
        return {};
    }
    if (item.content) {
        if (item.content->size() > k_max_bundle_file_bytes) {
            return fail("诊断包项目 '{}' 的内联内容过大", item.id);
        }
        return plan_entry(plan, {planned.id, planned.entry_name, std::nullopt, *item.content, item.role});
    }
    return plan_path(plan, planned, request);
}

Result<void> check_request(const DiagnosticBundleExportRequest& request, const std::string& output) {
    if (output.empty()) {
        return fail("诊断包输出路径不能为空");
    }
    if (!nothing_at(output)) {
        return fail("诊断包输出文件已存在，请选择新文件名：{}", output);
    }
    const stdfs::path parent = stdfs::path(output).parent_path();
    if (parent.empty() || !stdfs::path(output).has_filename()) {
        return fail("诊断包输出路径缺少父目录");
    }
    if (!disk::is_folder(parent)) {
        return fail("诊断包输出目录不存在：{}", path_text::path_to_text(parent));
    }
    if (request.items.size() > k_max_items) {
        return fail("诊断包清单项目过多：{}（上限 {}）", request.items.size(), k_max_items);
    }
    return {};
}

// The context as the document it is written as, every member of it.
Result<records::DiagnosticContext> redact_context(const records::DiagnosticContext& context, const Plan& plan,
                                                  const records::DiagnosticPrivacyOptions& privacy) {
    auto read = json::read_document<records::DiagnosticContext>(plan.redacted(json::serialize(context), privacy));
    if (!read) {
        return fail("诊断包上下文无法可靠脱敏：{}", read.error().message);
    }
    return std::move(*read);
}

bool redacts_text(const records::DiagnosticPrivacyOptions& privacy) {
    return privacy.redact_wifi || privacy.redact_username || privacy.redact_paths;
}

DiagnosticBundleFileRecord written_record(const PlannedEntry& entry,
                                          const records::DiagnosticPrivacyOptions& privacy) {
    DiagnosticBundleFileRecord record;
    record.item_id = entry.item_id;
    record.role = entry.role;
    record.archive_path = entry.archive_path;
    if (entry.file) {
        record.source_path = redact_bundle_source_path(*entry.file, privacy);
    }
    return record;
}

// Keeps the English reading of an entry of text when it reads differently.
void keep_reading(Plan& plan, std::string_view name, std::string_view bytes) {
    if (!text::is_valid_utf8(bytes)) {
        return;
    }
    if (std::string reading = english_reading(bytes); reading != bytes) {
        plan.readings.emplace_back(std::string(k_bundle_reading_folder) + std::string(name), std::move(reading));
    }
}

// Stores the payload entries; an entry refused after reading becomes a record and a warning.
// Returns the bytes stored.

// Reads every planned file once; its bytes become the entry's content.
Result<void> read_entries(Plan& plan) {
    for (PlannedEntry& entry : plan.entries) {
        if (!entry.file) {
            continue;
        }
        auto file = platform::fs::open_ordinary_file(*entry.file, platform::fs::FinalLink::refuse);
        auto read = file ? read_capped(*file, k_max_bundle_file_bytes) : std::unexpected(file.error());
        if (!read) {
            return fail("无法读取诊断文件 {}：{}", *entry.file, platform::fs::open_error_text(read.error()));
        }
        entry.content = std::move(*read);
    }
    return {};
}

// The bundle's sources read as the one sketch they are: a secret one file hands to a helper another
// defines is known, and so masked, in every entry (a log that echoes the line too). A sketch that
// cannot be read so is still masked entry by entry.
void know_sketch_secrets(Plan& plan) {
    std::vector<std::string_view> sketch;
    for (const PlannedEntry& entry : plan.entries) {
        if (is_source_role(entry.role) && entry.content.size() <= k_max_bundle_file_bytes &&
            text::is_valid_utf8(entry.content)) {
            sketch.emplace_back(entry.content);
        }
    }
    if (auto found = privacy::secrets_in_program(sketch); found) {
        plan.known_secrets.insert(plan.known_secrets.end(), found->begin(), found->end());
    }
}

Result<std::uint64_t> write_payload(platform::archive::ZipBuilder& zip, Plan& plan,
                                    const DiagnosticBundleExportRequest& request, InterfaceLanguage reader) {
    ZARN_TRY(read_entries(plan));
    know_sketch_secrets(plan);
    std::uint64_t total = 0;
    for (PlannedEntry& entry : plan.entries) {
        std::string bytes = std::move(entry.content);
        DiagnosticBundleFileRecord record = written_record(entry, request.privacy);
        if (bytes.size() > k_max_bundle_file_bytes) {
            plan.warnings.push_back(chinese(bundle_text::large_once_read, entry.archive_path));
            record.status = "omitted_too_large";
            record.note = bundle_text::over_file_cap_once_read.chinese;
            plan.records.push_back(std::move(record));
            continue;
        }
        if (!text::is_valid_utf8(bytes) && redacts_text(request.privacy)) {
            plan.warnings.push_back(chinese(bundle_text::binary, entry.archive_path));
            record.status = "omitted_unredactable_binary";
            record.note = bundle_text::unreadable_binary.chinese;
            plan.records.push_back(std::move(record));
            continue;
        }
        // MAC addresses are masked whatever the options, also in content that is not UTF-8.
        std::string redacted =
            text::is_valid_utf8(bytes)
                ? plan.stored(bytes, request.privacy)
                : redact_bundle_binary_mac_addresses(privacy::mask_known_secrets(bytes, plan.known_secrets));
        record.redacted = redacted != bytes;
        bytes = std::move(redacted);
        total += bytes.size();
        if (total > k_max_bundle_bytes) {
            return fail("诊断包内容超过总大小上限 {} 字节", k_max_bundle_bytes);
        }
        record.status = "included";
        record.size = bytes.size();
        record.sha256 = hash::sha256_hex(bytes);
        if (reader == InterfaceLanguage::en_us) {
            keep_reading(plan, entry.archive_path, bytes);
        }
        if (auto added = zip.add(entry.archive_path, std::move(bytes)); !added) {
            return fail("无法创建诊断包文件 {}：{}", entry.archive_path, added.error().message);
        }
        plan.records.push_back(std::move(record));
    }
    return total;
}

void sort_outcome(Plan& plan) {
    std::ranges::stable_sort(plan.records, [](const auto& a, const auto& b) {
        if (a.item_id != b.item_id) {
            return a.item_id < b.item_id;
        }
        return a.archive_path < b.archive_path;  // none sorts first
    });
    std::ranges::sort(plan.warnings);
    plan.warnings.erase(std::unique(plan.warnings.begin(), plan.warnings.end()), plan.warnings.end());
    if (plan.warnings.size() > k_max_bundle_warnings) {
        const std::size_t left_out = plan.warnings.size() - (k_max_bundle_warnings - 1);
        plan.warnings.resize(k_max_bundle_warnings - 1);
        plan.warnings.push_back(chinese(bundle_text::more_notes, left_out));
    }
}

// The documents must fit the bounds the inspection reads them with.
Result<void> check_documents(std::uint64_t payload, std::string_view manifest, std::string_view summary) {
    if (manifest.size() > k_max_bundle_document_bytes || summary.size() > k_max_bundle_document_bytes) {
        return fail("诊断包清单超过大小上限 {} 字节", k_max_bundle_document_bytes);
    }
    if (payload + manifest.size() + summary.size() > k_max_bundle_bytes) {
        return fail("诊断包内容超过总大小上限 {} 字节", k_max_bundle_bytes);
    }
    return {};
}

Result<void> add_document(platform::archive::ZipBuilder& zip, std::string_view name, std::string text) {
    if (auto added = zip.add(name, std::move(text)); !added) {
        return fail("无法创建诊断包条目 {}：{}", name, added.error().message);
    }
    return {};
}

// The English summary and the readings go in after everything else, each only while the bundle stays
// within what an inspection opens: they are for a person, never a reason for a bundle to fail.
Result<void> add_readings(platform::archive::ZipBuilder& zip, Plan& plan, std::uint64_t stored) {
    // The payload, the manifests and the Chinese summary.
    std::uint64_t entries = plan.entries.size() + 3;
    for (auto& [name, reading] : plan.readings) {
        if (entries + 1 > k_max_bundle_entries || reading.size() > k_max_bundle_file_bytes ||
            stored + reading.size() > k_max_bundle_bytes) {
            continue;
        }
        entries += 1;
        stored += reading.size();
        ZARN_TRY(add_document(zip, name, std::move(reading)));
    }
    return {};
}

records::DiagnosticBundleExportResult result_of(const Plan& plan, std::string output,
                                                records::DiagnosticSummaryZh summary) {
    records::DiagnosticBundleExportResult result;
    result.output_path = std::move(output);
    std::set<std::string> included;
    for (const auto& record : plan.records) {
        if (record.status == "included") {
            included.insert(record.archive_path.value_or(""));
        } else if (record.status == "missing") {
            ++result.missing_items;
        } else {
            ++result.omitted_items;
        }
    }
    result.included_files = included.size();
    result.warnings = plan.warnings;
    result.summary = std::move(summary);
    return result;
}

std::string temporary_name(const std::string& output) {
    std::string name = stdfs::path(output).filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        name = "zarn-diagnostic.zip";
    }
    return "." + name + ".tmp-";
}

}  // namespace

Result<records::DiagnosticBundleExportResult> export_diagnostic_bundle(
    const DiagnosticBundleExportRequest& request, const BundleSources& sources,
    std::chrono::system_clock::time_point now, InterfaceLanguage reader) {
    const std::string output(text::trim_white_space(request.output_path));
    ZARN_TRY(check_request(request, output));
    Plan plan(sources, reader);
    plan.order_local_paths();
    for (const auto& item : request.items) {
        ZARN_TRY(plan_item(plan, item, request));
    }
    plan.order_local_paths();
    // Warnings and notes name local paths: they pass the account-name and path rules as the options
    // say, not only the MAC rule, so the manifest never shows what the payload hides.
    const records::DiagnosticPrivacyOptions path_rules{.redact_wifi = false,
                                                       .redact_username = request.privacy.redact_username,
                                                       .redact_paths = request.privacy.redact_paths};
    for (auto& warning : plan.warnings) {
        warning = plan.redacted(warning, path_rules);
    }

    auto temp = ZARN_TRY(create_export_temp(output, temporary_name(output), "无法创建诊断包临时文件：{}"));
    auto zip = platform::archive::ZipBuilder::create(platform::archive::dos_stamp_utc(now));
    if (!zip) {
        return fail("无法完成诊断包 ZIP：{}", zip.error().message);
    }
    const std::uint64_t payload = ZARN_TRY(write_payload(*zip, plan, request, reader));
    sort_outcome(plan);

    records::DiagnosticBundleManifest manifest;
    manifest.generated_by = "Zarn";
    manifest.generated_at = time::format_utc_rfc3339_offset(now);
    manifest.content_level = request.content_level;
    manifest.privacy = request.privacy;
    manifest.context = ZARN_TRY(redact_context(request.context, plan, request.privacy));
    const bool source_included = std::ranges::any_of(plan.records, [](const auto& record) {
        return record.status == "included" && is_source_role(record.role);
    });
    manifest.summary =
        build_diagnostic_summary_text(request.content_level, manifest.context, source_included);
    manifest.files = plan.records;
    manifest.warnings = plan.warnings;
    std::string manifest_text = json::serialize(manifest, json::Layout::pretty);
    std::string summary_text = json::serialize(manifest.summary, json::Layout::pretty);
    // The manifest is the first thing a person opens: an English reader's is in English, and the Chinese
    // one a reader of bundles checks lies beside it.
    std::string chinese_manifest;
    if (reader == InterfaceLanguage::en_us) {
        chinese_manifest = std::exchange(manifest_text, english_reading(manifest_text));
    }
    // The Chinese summary stays the one a reader of bundles checks; the English one is for a person.
    ZARN_TRY(check_documents(payload + chinese_manifest.size(), manifest_text, summary_text));
    ZARN_TRY(check_documents(payload + manifest_text.size(), chinese_manifest, summary_text));
    if (reader == InterfaceLanguage::en_us) {
        plan.readings.insert(
            plan.readings.begin(),
            {std::string(k_bundle_english_summary_name),
             json::serialize(
                 build_diagnostic_summary_english(request.content_level, manifest.context, source_included),
                 json::Layout::pretty)});
    }
    const std::uint64_t stored = payload + manifest_text.size() + chinese_manifest.size() + summary_text.size();
    ZARN_TRY(add_document(*zip, k_bundle_manifest_name, std::move(manifest_text)));
    if (!chinese_manifest.empty()) {
        ZARN_TRY(add_document(*zip, k_bundle_chinese_manifest_name, std::move(chinese_manifest)));
    }
    ZARN_TRY(add_document(*zip, k_bundle_summary_name, std::move(summary_text)));
    ZARN_TRY(add_readings(*zip, plan, stored));
    auto bytes = zip->finish();
    if (!bytes) {
        return fail("无法完成诊断包 ZIP：{}", bytes.error().message);
    }
    ZARN_TRY(install_export(temp, *bytes, output,
                            {"无法完成诊断包 ZIP：{}", "无法同步诊断包文件：{}", "无法安装最终诊断包：{}"}));
    return result_of(plan, output, manifest.summary);
}

}  // namespace zarn::app::exports
