/*
 * Writes a project submission as one ZIP container and reads such a container back. Export masks
 * the report first, derives the summary, page, lock and evidence from the masked copy, lists the
 * payload with sizes and SHA-256 values in a manifest, installs the container and then inspects
 * it, withdrawing the file if the two disagree. Inspection works from the outside in: file, ZIP
 * directory, entry names and sizes, marker, manifest, hashes, and last the contents that can be
 * derived again from the report. Both directions share one payload table, so a path, cap or role
 * changed there changes for writer and reader alike.
 */
#include "app/export/submission_package.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/export/acceptance_report.hpp"
#include "app/export/bundle_reading.hpp"
#include "app/export/export_files.hpp"
#include "app/export/lock_evidence.hpp"
#include "app/export/report_html.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/version/version.hpp"
#include "platform/archive/zip_memory.hpp"
#include "app/privacy/secret_positions.hpp"
#include "platform/archive/zip_names.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::exports {

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::ProjectSourceScope;
using records::ProjectSubmissionExportRequest;
using records::ProjectSubmissionManifest;
using Role = projects::state_documents::ProjectSubmissionFileRole;
using projects::state_documents::ProjectSubmissionFileRecord;
using projects::state_documents::ProjectSubmissionSummary;

// These eight paths are the whole name space of a package. The reader compares them byte for byte,
// so renaming one makes packages already written unreadable.
constexpr std::string_view k_marker_path = "META-INF/ZARNPROJECT";
constexpr std::string_view k_manifest_path = "zarn-project-package.json";
// The text is 22 bytes long, and that length is also the marker's size cap; the reader then
// demands equality, so the version digit cannot change without a matching change in the reader.
constexpr std::string_view k_marker = "ZARNPROJECT-PACKAGE\n1\n";
constexpr std::string_view k_report_json = "report/project-acceptance.json";
constexpr std::string_view k_report_html = "report/project-acceptance.html";
constexpr std::string_view k_workspace = "project/workspace.json";
constexpr std::string_view k_generated = "source/generated.ino";
constexpr std::string_view k_lock = "environment/zarn.lock";
constexpr std::string_view k_evidence = "evidence/build-summary.json";
// Bounds the container file. The payload caps below add up to 30 MiB and the manifest may take 256
// KiB, so even content that does not compress fits within 32 MiB.
constexpr std::uint64_t k_max_package_bytes = 32ull * 1024 * 1024;
constexpr std::uint64_t k_max_manifest_bytes = 262144;
// Shown with both export and inspection results. The hashes lie in the same container as the files
// they describe, so they prove that its parts agree, not who made it.
constexpr std::string_view k_authenticity = "完整性已校验，但该本地容器未包含发布者身份签名。";

// One row of the format: `cap` limits the unpacked bytes, while `role` and `redacted` are copied
// into the manifest on export and must be found there unchanged on inspection. `redacted` is false
// for the two source entries, whose bytes go in just as the request gave them.
struct EntrySpec {
    std::string_view path;
    std::uint64_t cap;
    Role role;
    bool redacted;
};

// The payload entries of the format; the marker and the manifest are its metadata.
constexpr std::array<EntrySpec, 6> k_payload = {{
    {k_lock, 2097152, Role::dependency_lock, true},
    {k_evidence, 2097152, Role::build_evidence, true},
    {k_workspace, 16777216, Role::editable_project, false},
    {k_report_html, 4194304, Role::printable_report, true},
    {k_report_json, 2097152, Role::acceptance_report, true},
    {k_generated, 4194304, Role::generated_source, false},
}};

// Null for the marker, the manifest and any unknown path. The pointer leads into the constant
// table, so it stays valid for the life of the program.
const EntrySpec* payload_spec(std::string_view path) {
    const auto found = std::ranges::find(k_payload, path, &EntrySpec::path);
    return found == k_payload.end() ? nullptr : &*found;
}

// Adds the two metadata entries to the payload's caps. No value means that the path does not
// belong to the format, which `first_pass` uses as its list of allowed names.
std::optional<std::uint64_t> submission_entry_size_cap(std::string_view path) {
    if (path == k_marker_path) {
        return k_marker.size();
    }
    if (path == k_manifest_path) {
        return k_max_manifest_bytes;
    }
    const EntrySpec* spec = payload_spec(path);
    return spec ? std::optional(spec->cap) : std::nullopt;
}

bool has_editable(ProjectSourceScope scope) {
    return scope == ProjectSourceScope::editable_project ||
           scope == ProjectSourceScope::editable_and_generated;
}

// Overlaps with `has_editable` on `editable_and_generated`, so callers test the two one after the
// other and never as alternatives.
bool has_generated(ProjectSourceScope scope) {
    return scope == ProjectSourceScope::generated_source ||
           scope == ProjectSourceScope::editable_and_generated;
}

// The exact set of names for one choice of content. Without sources, lock and evidence it has 4
// paths; with both sources, lock and evidence it has 8, which are the bounds that inspection sets
// on the entry count.
std::set<std::string> submission_entry_paths(ProjectSourceScope scope, bool lock, bool evidence) {
    std::set<std::string> paths{std::string(k_marker_path), std::string(k_manifest_path),
                                std::string(k_report_json), std::string(k_report_html)};
    if (has_editable(scope)) {
        paths.emplace(k_workspace);
    }
    if (has_generated(scope)) {
        paths.emplace(k_generated);
    }
    if (lock) {
        paths.emplace(k_lock);
    }
    if (evidence) {
        paths.emplace(k_evidence);
    }
    return paths;
}

// Folds A to Z by hand, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters are left alone.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lowered;
}

// Looks at the last extension of the file name in any letter case: `a.b.ZARNPKG` passes, while
// `a.zarnpkg.zip` and a bare `.zarnpkg`, whose dot is at position 0, do not.
bool has_package_extension(const std::string& path) {
    const std::string name = stdfs::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && ascii_lower(name.substr(dot + 1)) == "zarnpkg";
}

// Holds the final bytes of an entry. The manifest's size and hash are taken from the same `bytes`
// that go into the container, so nothing may alter them after the manifest is built.
struct PayloadEntry {
    std::string path;
    Role role;
    bool redacted;
    std::string bytes;
};

// `path` must be one of the payload paths, since the row found is used without a null test. Empty
// content is refused here because the reader refuses entries of size zero.
Result<void> add_package_entry(std::vector<PayloadEntry>& entries, std::string_view path, std::string bytes) {
    const EntrySpec* spec = payload_spec(path);
    if (bytes.empty() || bytes.size() > spec->cap) {
        return fail("项目提交包内容 {} 大小无效", path);
    }
    entries.push_back({std::string(path), spec->role, spec->redacted, std::move(bytes)});
    return {};
}

// Scope and acknowledgement must agree in both directions: sources need the acknowledgement, and a
// package without sources may not carry one. The reader holds the manifest to the same pair of
// rules.
Result<void> check_scope(const ProjectSubmissionExportRequest& request) {
    const auto scope = request.source_scope;
    if (scope != ProjectSourceScope::no_source && !request.source_disclosure_acknowledged) {
        return fail("包含可编辑工程或生成源码前，必须明确确认敏感信息风险");
    }
    if (scope == ProjectSourceScope::no_source && request.source_disclosure_acknowledged) {
        return fail("不含源码档不得伪造源码披露确认");
    }
    // A source that was sent but not selected is an error instead of being dropped silently, so
    // the request cannot say one thing and carry another.
    if (!has_editable(scope) && request.workspace_json) {
        return fail("当前源码范围未选择可编辑积木工程，但请求携带了 workspaceJson");
    }
    if (!has_generated(scope) && request.generated_source) {
        return fail("当前源码范围未选择生成源码，但请求携带了 generatedSource");
    }
    return {};
}

// Ties the sources to the report: what goes in must hash to the fingerprint in `summary`, so a
// workspace edited since the report was made is refused. A scope that selects a source also
// requires its text to be present.
Result<void> add_sources(std::vector<PayloadEntry>& entries, const ProjectSubmissionExportRequest& request,
                         const ProjectSubmissionSummary& summary) {
    if (has_editable(request.source_scope)) {
        if (!request.workspace_json) {
            return fail("源码范围选择了可编辑工程，但缺少 workspaceJson");
        }
        // Parsing is only a check. The text itself is stored, because writing the parsed value out
        // again could change its bytes and so break the fingerprint.
        const auto parsed = json::parse(*request.workspace_json);
        if (!parsed) {
            return fail("可编辑积木工程 JSON 无效：{}", parsed.error().message);
        }
        if (parsed->kind() != json::Kind::object) {
            return fail("可编辑积木工程必须是 JSON 对象");
        }
        // The report's hash is folded to lower case first, so hex digits written in upper case
        // still match.
        if (hash::sha256_hex(*request.workspace_json) != ascii_lower(summary.workspace_sha256)) {
            return fail("可编辑积木工程与本次验收报告的 SHA-256 不一致，请刷新后重试");
        }
        ZARN_TRY(add_package_entry(entries, k_workspace, *request.workspace_json));
    }
    if (has_generated(request.source_scope)) {
        if (!request.generated_source) {
            return fail("源码范围选择了生成源码，但请求未携带源码");
        }
        if (hash::sha256_hex(*request.generated_source) != ascii_lower(summary.generated_code_sha256)) {
            return fail("生成源码与本次验收报告的 SHA-256 不一致，请刷新后重试");
        }
        ZARN_TRY(add_package_entry(entries, k_generated, *request.generated_source));
    }
    return {};
}

// Runs before any rendering or writing, so a bad destination is reported while the disk is still
// untouched.
Result<void> check_output(const std::string& output) {
    if (output.empty()) {
        return fail("项目提交包输出路径不能为空");
    }
    if (!has_package_extension(output)) {
        return fail("项目提交包必须使用 .zarnpkg 扩展名");
    }
    // A link in the output's place counts as existing, dangling or not.
    if (!nothing_at(output)) {
        return fail("输出文件已存在，请选择新的文件名");
    }
    // A bare name such as `a.zarnpkg` has no parent and is refused, so the target never depends on
    // the current directory.
    const stdfs::path parent = stdfs::path(output).parent_path();
    if (parent.empty()) {
        return fail("项目提交包输出路径缺少父目录");
    }
    if (!disk::is_folder(parent)) {
        return fail("项目提交包输出目录不存在");
    }
    return {};
}

// Puts the marker and the manifest ahead of the payload, which follows in the order of `entries`.
// The ZIP time stamp comes from `now`, the same instant that the manifest's time is formatted
// from.
Result<std::string> build_container(const std::string& manifest, const std::vector<PayloadEntry>& entries,
                                    std::chrono::system_clock::time_point now) {
    auto zip = platform::archive::ZipBuilder::create(platform::archive::dos_stamp_utc(now));
    if (!zip) {
        return fail("无法完成项目提交容器：{}", zip.error().message);
    }
    const auto add = [&](std::string_view path, std::string bytes) -> Result<void> {
        if (auto added = zip->add(path, std::move(bytes)); !added) {
            return fail("无法创建项目提交包条目 {}：{}", path, added.error().message);
        }
        return {};
    };
    ZARN_TRY(add(k_marker_path, std::string(k_marker)));
    ZARN_TRY(add(k_manifest_path, manifest));
    for (const auto& entry : entries) {
        ZARN_TRY(add(entry.path, entry.bytes));
    }
    auto bytes = zip->finish();
    if (!bytes) {
        return fail("无法完成项目提交容器：{}", bytes.error().message);
    }
    return std::move(*bytes);
}

// ---- Inspection ----

Result<std::string> read_submission_snapshot(const std::string& path, std::uint64_t expected) {
    // Links are refused at opening too, not just in the earlier check of the path, because the
    // file may have been replaced by a link in between. ELOOP is the system's answer to such a
    // link.
    const auto file = fs::open_ordinary_file(path, fs::FinalLink::refuse);
    if (!file && (file.error().code == fs::k_not_ordinary_file || file.error().code == ELOOP)) {
        return fail("项目提交包在打开期间发生变化或不再是普通文件");
    }
    if (!file) {
        return fail("无法打开项目提交包：{}", file.error().text());
    }
    struct stat status {};
    if (disk::look(file->get(), status) != 0) {
        return fail("无法复核项目提交包句柄：{}", fs::last_system_error().error().text());
    }
    // `expected` is the size seen when the path was checked. A different size on the open handle
    // means that the path now leads to another file or that the file was changed.
    if (static_cast<std::uint64_t>(status.st_size) != expected) {
        return fail("项目提交包在打开期间发生变化或不再是普通文件");
    }
    auto bytes = read_capped(*file, k_max_package_bytes);
    if (!bytes) {
        return fail("无法读取项目提交包快照：{}", bytes.error().text());
    }
    // Catches a file that grew or shrank during the read. From here on, inspection works on this
    // one copy in memory, so later changes on disk cannot mix two states of the package.
    if (bytes->size() != expected) {
        return fail("项目提交包在读取期间发生变化或超过大小上限");
    }
    return std::move(*bytes);
}

// Reads the ZIP directory from the snapshot instead of from the file, by way of an anonymous
// memory file, because the directory reader takes a descriptor. The descriptor is closed when
// `memory` goes out of scope.
Result<platform::archive::ZipDirectory> directory_of(std::string_view bytes) {
    const fs::Fd memory(::memfd_create("zarnpkg", MFD_CLOEXEC));
    if (!memory.valid() || !fs::write_all(memory, bytes)) {
        return fail("项目提交容器结构无效：{}", fs::last_system_error().error().text());
    }
    auto directory = platform::archive::read_zip_directory(memory, 8);
    if (!directory) {
        return fail("项目提交容器结构无效：{}", directory.error().message);
    }
    // Two levels of result: an error means that the reading failed, an empty value that the bytes
    // are no ZIP file. Both are refused.
    if (!*directory) {
        return fail("项目提交容器结构无效：{}", "not a ZIP file");
    }
    return std::move(**directory);
}

Result<void> reject_special_entry(const platform::archive::ZipDirectoryEntry& entry) {
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) {
        return fail("项目提交包不允许目录条目：{}", entry.name);
    }
    // The mask covers the file type bits below 0100000. A regular file (0100000) gives 0, while a
    // directory (0040000), a symbolic link (0120000) or a device leaves a bit set. Entries with
    // type 0 pass.
    if (entry.unix_type != 0 && (entry.unix_type & 070000) != 0) {
        return fail("项目提交包不允许符号链接或特殊文件：{}", entry.name);
    }
    return {};
}

Result<void> check_package_path(std::string_view path) {
    // The explicit length 3 is needed: without it the literal would end at its NUL, and names
    // holding a NUL byte would pass. The empty test comes first because `front()` on an empty view
    // is undefined.
    if (path.empty() || path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos ||
        path.front() == '/') {
        return fail("项目提交包包含不安全路径：{}", path);
    }
    // Empty and "." pieces after the first are harmless; ".." anywhere and a leading "." are not.
    const auto pieces = text::split_all(path, '/');
    if (pieces.front() == "." || std::ranges::find(pieces, std::string_view("..")) != pieces.end()) {
        return fail("项目提交包包含路径穿越或非标准路径：{}", path);
    }
    return {};
}

// `names` maps a path to its index in `directory.entries`, and the same index is used to read from
// `reader`. Both must therefore describe the same bytes in the same order.
struct Package {
    platform::archive::ZipDirectory directory;
    platform::archive::ZipMemoryReader reader;
    std::map<std::string, std::size_t> names;
};

// `cap` is applied three times: to the declared size before unpacking, inside the reader, and to
// the bytes that come out, since the declared size is just a claim made by the container.
Result<std::string> read_package_entry(const Package& package, std::string_view name, std::uint64_t cap) {
    const auto found = package.names.find(std::string(name));
    if (found == package.names.end()) {
        return fail("项目提交包缺少 {}", name);
    }
    const auto& entry = package.directory.entries[found->second];
    ZARN_TRY(reject_special_entry(entry));
    if (entry.declared_size == 0 || entry.declared_size > cap) {
        return fail("项目提交包条目 {} 大小无效", name);
    }
    auto bytes = package.reader.read(found->second, cap);
    if (!bytes) {
        return fail("无法读取项目提交包条目 {}：{}", name, bytes.error().message);
    }
    if (bytes->size() > cap) {
        return fail("项目提交包条目 {} 解压后超过安全上限", name);
    }
    return std::move(*bytes);
}

// Judges the whole directory before any entry is unpacked and fills `package.names`. After it
// succeeds, the map holds format paths only, each of them once.
Result<void> first_pass(Package& package) {
    std::set<std::string> folded;
    for (std::size_t index = 0; index < package.directory.entries.size(); ++index) {
        const auto& entry = package.directory.entries[index];
        if (entry.encrypted) {
            return fail("项目提交包不允许加密条目：{}", entry.name);
        }
        ZARN_TRY(reject_special_entry(entry));
        ZARN_TRY(check_package_path(entry.name));
        // Compares folded names, so two entries that differ just in letter case are refused as
        // well; on a file system that ignores case they would be one file.
        if (!folded.insert(ascii_lower(entry.name)).second) {
            return fail("项目提交包包含重复或大小写冲突条目：{}", entry.name);
        }
        const auto cap = submission_entry_size_cap(entry.name);
        if (!cap) {
            return fail("项目提交包包含未声明路径：{}", entry.name);
        }
        if (entry.declared_size == 0 || entry.declared_size > *cap) {
            return fail("项目提交包条目 {} 大小无效", entry.name);
        }
        package.names.emplace(entry.name, index);
    }
    return {};
}

// Checks what the manifest says about itself, before its file list is used. The schema version
// comes first, so a package of another version is reported as such and not as a broken manifest.
Result<void> check_manifest(const ProjectSubmissionManifest& manifest) {
    if (manifest.schema_version != 1) {
        return fail("不支持的 project.zarnpkg schemaVersion {}", manifest.schema_version);
    }
    if (manifest.format != "zarn-project-package" || manifest.kind != "project-submission") {
        return fail("project.zarnpkg 的 format 或 kind 无效");
    }
    // The version must hold something besides white space, while the limit of 64 counts the
    // untrimmed bytes.
    const auto version = text::trim_white_space(manifest.generated_by.version);
    if (manifest.generated_by.product != "Zarn Desktop" ||
        manifest.generated_by.component != "project-submission-exporter" || version.empty() ||
        manifest.generated_by.version.size() > 64) {
        return fail("project.zarnpkg 的 generatedBy 标识无效");
    }
    if (!time::parse_rfc3339(manifest.generated_at)) {
        return fail("project.zarnpkg 的 generatedAt 不是有效 RFC3339 时间");
    }
    if (manifest.network_used || manifest.upload_performed) {
        return fail("project.zarnpkg 声明使用了网络或自动上传，拒绝作为本地只读提交包打开");
    }
    if (manifest.source_scope != ProjectSourceScope::no_source && !manifest.source_disclosure_acknowledged) {
        return fail("project.zarnpkg 包含源码但缺少明确的信息披露确认");
    }
    if (manifest.source_scope == ProjectSourceScope::no_source && manifest.source_disclosure_acknowledged) {
        return fail("project.zarnpkg 不含源码却声明了源码披露确认");
    }
    // The two report files are always there, and workspace, generated source, lock and evidence
    // may join them, which gives 2 to 6.
    if (manifest.files.size() < 2 || manifest.files.size() > 6) {
        return fail("project.zarnpkg 清单载荷数量无效");
    }
    return {};
}

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

// Brings three lists into agreement: the manifest's files, the names in the archive and the set
// that the scope calls for. The map returned points into `manifest.files`, so the manifest must
// outlive it and stay unmodified.
Result<std::map<std::string, const ProjectSubmissionFileRecord*>> check_declared(
    const Package& package, const ProjectSubmissionManifest& manifest) {
    std::map<std::string, const ProjectSubmissionFileRecord*> declared;
    for (const auto& record : manifest.files) {
        ZARN_TRY(check_package_path(record.path));
        if (record.path == k_marker_path || record.path == k_manifest_path) {
            return fail("project.zarnpkg 清单不得把格式元数据作为载荷声明：{}", record.path);
        }
        if (!declared.emplace(record.path, &record).second) {
            return fail("project.zarnpkg 清单重复声明文件：{}", record.path);
        }
        if (!is_lower_sha256_hex(record.sha256) || record.size == 0) {
            return fail("project.zarnpkg 清单的 size/SHA-256 无效：{}", record.path);
        }
    }
    // Lock and evidence are expected only if the manifest declares them. An archive that holds a
    // lock the manifest leaves out thus shows up below as having an extra path.
    const auto expected =
        submission_entry_paths(manifest.source_scope, declared.contains(std::string(k_lock)),
                               declared.contains(std::string(k_evidence)));
    std::vector<std::string> extra;
    std::vector<std::string> missing;
    for (const auto& [name, index] : package.names) {
        if (!expected.contains(name)) {
            extra.push_back(name);
        }
    }
    for (const auto& name : expected) {
        if (!package.names.contains(name)) {
            missing.push_back(name);
        }
    }
    if (!extra.empty() || !missing.empty()) {
        return fail("project.zarnpkg 路径集合与 schema 不一致；未声明/多余：{}；缺少：{}", joined(extra),
                    joined(missing));
    }
    // The manifest declares exactly the payload the package holds: a declared path outside the format's
    // payload would otherwise be read without its size limit.
    const bool declared_is_payload = std::ranges::all_of(declared, [&](const auto& entry) {
        return expected.contains(entry.first) && payload_spec(entry.first) != nullptr;
    });
    // The 2 stands for marker and manifest, which are never declared. For example, a package
    // without sources, lock and evidence expects 4 paths and must declare 2. With every declared
    // path in the expected payload, equal counts mean equal sets.
    if (!declared_is_payload || declared.size() + 2 != expected.size() ||
        manifest.files.size() + 2 != package.names.size()) {
        return fail("project.zarnpkg 包含未声明文件或清单遗漏");
    }
    // `at` cannot miss here: the counts above have shown that the whole expected payload is
    // declared, and both reports are part of it in any scope.
    for (const std::string_view required : {k_report_json, k_report_html}) {
        const auto* record = declared.at(std::string(required));
        const EntrySpec* spec = payload_spec(required);
        if (record->role != spec->role || record->redacted != spec->redacted) {
            return fail("project.zarnpkg 必需文件 {} 的角色无效", required);
        }
    }
    // Optional files may be absent, but one that is present must carry the role and redaction flag
    // of its table row, so that a source cannot be passed off as redacted.
    for (const std::string_view optional : {k_workspace, k_generated, k_lock, k_evidence}) {
        const auto found = declared.find(std::string(optional));
        const EntrySpec* spec = payload_spec(optional);
        if (found != declared.end() &&
            (found->second->role != spec->role || found->second->redacted != spec->redacted)) {
            return fail("project.zarnpkg 文件 {} 的角色无效", optional);
        }
    }
    return declared;
}

// Compares the other stored files with the report. Matching hashes in the manifest are not enough,
// since a changed file and a changed manifest can agree with each other; here the content must
// also follow from the report.
Result<void> check_derived(const std::map<std::string, std::string>& stored,
                           const ProjectSubmissionManifest& manifest, const json::Value& report,
                           const ProjectSubmissionSummary& summary) {
    if (const auto workspace = stored.find(std::string(k_workspace)); workspace != stored.end()) {
        const auto parsed = json::parse(workspace->second);
        if (!parsed) {
            return fail("project.zarnpkg 可编辑工程 JSON 无效：{}", parsed.error().message);
        }
        if (parsed->kind() != json::Kind::object ||
            hash::sha256_hex(workspace->second) != ascii_lower(summary.workspace_sha256)) {
            return fail("project.zarnpkg 可编辑工程与验收报告指纹不一致");
        }
    }
    if (const auto source = stored.find(std::string(k_generated)); source != stored.end()) {
        if (!text::is_valid_utf8(source->second)) {
            return fail("project.zarnpkg 生成源码不是 UTF-8");
        }
        if (hash::sha256_hex(source->second) != ascii_lower(summary.generated_code_sha256)) {
            return fail("project.zarnpkg 生成源码与验收报告指纹不一致");
        }
    }
    if (const auto lock = stored.find(std::string(k_lock)); lock != stored.end()) {
        // The summary must itself say that a lock is available; otherwise the attached file would
        // claim more than the report does.
        if (!summary.dependency_lock_available) {
            return fail("project.zarnpkg 附加了 zarn.lock，但验收报告声明依赖锁不可用");
        }
        ZARN_TRY(recheck_package_lock(lock->second, summary, report));
    }
    if (const auto evidence = stored.find(std::string(k_evidence)); evidence != stored.end()) {
        // The evidence is built again from the report and compared byte for byte. A change in how
        // `summarize_build_evidence` writes its text therefore makes older packages with evidence
        // fail here.
        if (ZARN_TRY(summarize_build_evidence(report, summary)) != evidence->second) {
            return fail("project.zarnpkg 构建证据与完整 FQBN、工程指纹或验收摘要不一致");
        }
    }
    const std::string& html = stored.at(std::string(k_report_html));
    if (!text::is_valid_utf8(html)) {
        return fail("project.zarnpkg 可打印 HTML 不是 UTF-8");
    }
    // Runs before the comparison, so a page with active content is reported for that and not as a
    // mere mismatch.
    ZARN_TRY(sanitize_report_html(html));
    // The page is written in its reader's language: it must be the report's page in one of them.
    bool rendered = false;
    for (const InterfaceLanguage language : {InterfaceLanguage::zh_cn, InterfaceLanguage::en_us}) {
        // The manifest's own time goes in, since the page depends on it. Once the Chinese page
        // matches, the short circuit skips the English one.
        rendered = rendered || ZARN_TRY(render_acceptance_report_html(report, summary, manifest.generated_at,
                                                                      language)) == html;
    }
    if (!rendered) {
        return fail("project.zarnpkg 可打印 HTML 与验收报告不一致，可能已被篡改");
    }
    return {};
}

// Carries the size from the check of the path to the snapshot, which uses it to notice that the
// file has changed.
struct CheckedPath {
    std::string file_name;
    std::uint64_t size = 0;
};

// Judges the path without opening it. Size and extension are tested here, so an oversized or
// wrongly named file is turned away before any of it is read.
Result<CheckedPath> checked_file_name(const std::string& path) {
    const auto checked = fs::stat_no_follow(path);
    if (!checked) {
        return fail("无法检查项目提交包：{}", checked.error().message);
    }
    const struct stat& status = *checked;
    // The status is that of the path itself and not of a link's target, so a link is refused even
    // if it leads to a good package.
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode)) {
        return fail("项目提交包路径必须是普通本地文件，不能是符号链接");
    }
    if (status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > k_max_package_bytes) {
        return fail("项目提交包文件大小无效");
    }
    if (!has_package_extension(path)) {
        return fail("请选择 .zarnpkg 项目提交包");
    }
    const std::string name = stdfs::path(path).filename().string();
    if (!text::is_valid_utf8(name) || text::trim_white_space(name).empty()) {
        return fail("项目提交包文件名无效");
    }
    return CheckedPath{name, static_cast<std::uint64_t>(status.st_size)};
}

// The report leaves as every text of an export does: a secret in the project's name or in a note is
// masked, its mark in the reader's language, and the report stays the JSON document it is. Everything
// the package derives from the report (its page, summary, lock and evidence) is derived from this one.
Result<json::Value> redacted_report(const json::Value& report, InterfaceLanguage reader,
                                    std::span<const std::string> secrets) {
    // Masks within the JSON text and parses the result again, so the rest of the export starts
    // from the masked document and never sees the original report.
    const auto masked = privacy::mask_document(json::write(report), [&](std::string_view value, std::string_view) {
        return privacy::mask_text(value, secrets);
    });
    // If masking fails, the export stops; falling back to the unmasked report would let a secret
    // out.
    if (!masked) {
        return fail("项目验收报告无法可靠脱敏，未导出项目提交包");
    }
    return json::parse(reader == InterfaceLanguage::en_us ? marks_in_english(*masked) : *masked);
}

}  // namespace

// Each step relies on the ones before it: names are judged before entries are read, the manifest
// before its list is followed, and hashes before contents are interpreted. `valid` and
// `integrity_verified` are set at the very end, so a returned inspection has passed all of them.
Result<records::ProjectSubmissionInspection> inspect_project_submission(std::string_view raw_path) {
    const std::string path(text::trim_white_space(raw_path));
    const auto [file_name, size] = ZARN_TRY(checked_file_name(path));
    std::string bytes = ZARN_TRY(read_submission_snapshot(path, size));
    // Both the hash and the directory need `bytes`, which is moved into the reader further down,
    // so they must be taken first.
    const std::string package_sha256 = hash::sha256_hex(bytes);
    auto directory = ZARN_TRY(directory_of(bytes));
    // Marker, manifest and the two reports make 4; the four optional files raise that to 8.
    if (directory.entry_count < 4 || directory.entry_count > 8) {
        return fail("项目提交包条目数量无效");
    }
    auto reader = platform::archive::ZipMemoryReader::open(std::move(bytes));
    // Two readers have parsed the same bytes, and indexes found in one are used in the other. If
    // their counts differ, an index could point at the wrong entry.
    if (!reader || reader->entry_count() != directory.entries.size()) {
        return fail("项目提交容器结构无效：{}",
                    reader ? "the entry counts of the directory disagree" : reader.error().message);
    }
    Package package{std::move(directory), std::move(*reader), {}};
    ZARN_TRY(first_pass(package));
    // The marker is compared before the manifest is parsed, so another kind of ZIP file is
    // reported as not being a submission.
    if (ZARN_TRY(read_package_entry(package, k_marker_path, k_marker.size())) != k_marker) {
        return fail("文件不是 Zarn project.zarnpkg 独立提交容器");
    }
    auto manifest = json::read_document<ProjectSubmissionManifest>(
        ZARN_TRY(read_package_entry(package, k_manifest_path, k_max_manifest_bytes)));
    if (!manifest) {
        return fail("项目提交包清单 schema 无效：{}", manifest.error().message);
    }
    ZARN_TRY(check_manifest(*manifest));
    const auto declared = ZARN_TRY(check_declared(package, *manifest));
    std::map<std::string, std::string> stored;
    for (const auto& [name, record] : declared) {
        // The table row cannot be null: `check_declared` lets only payload paths through, and this
        // line depends on that.
        auto entry = ZARN_TRY(read_package_entry(package, name, payload_spec(name)->cap));
        if (entry.size() != record->size || hash::sha256_hex(entry) != ascii_lower(record->sha256)) {
            return fail("project.zarnpkg 文件大小或 SHA-256 不匹配：{}", name);
        }
        stored.emplace(name, std::move(entry));
    }
    const auto report = json::parse(stored.at(std::string(k_report_json)));
    if (!report) {
        return fail("project.zarnpkg 验收 JSON 无效：{}", report.error().message);
    }
    const auto summary = ZARN_TRY(summarize_acceptance_report(*report));
    // The manifest repeats the summary for display. It is computed afresh from the stored report
    // and must be equal, so the figures shown are the report's own.
    if (summary != manifest->summary) {
        return fail("project.zarnpkg 摘要与验收报告不一致，可能已被篡改");
    }
    ZARN_TRY(check_derived(stored, *manifest, *report, summary));
    records::ProjectSubmissionInspection inspection;
    inspection.valid = true;
    inspection.schema_version = manifest->schema_version;
    inspection.format = manifest->format;
    inspection.kind = manifest->kind;
    inspection.generated_by = manifest->generated_by;
    inspection.generated_at = manifest->generated_at;
    inspection.package_file_name = file_name;
    inspection.package_sha256 = package_sha256;
    inspection.included_files = manifest->files.size();
    inspection.source_scope = manifest->source_scope;
    inspection.source_disclosure_acknowledged = manifest->source_disclosure_acknowledged;
    inspection.has_dependency_lock = declared.contains(std::string(k_lock));
    inspection.has_build_evidence = declared.contains(std::string(k_evidence));
    inspection.summary = summary;
    inspection.integrity_verified = true;
    inspection.authenticity_message = k_authenticity;
    return inspection;
}

// Collects the payload in memory, writes it and trusts the result only after reading it back.
// `now` feeds the manifest, the page and the ZIP stamp, so these three cannot drift apart.
Result<records::ProjectSubmissionExportResult> export_project_submission(
    const ProjectSubmissionExportRequest& request, std::chrono::system_clock::time_point now,
    InterfaceLanguage reader, std::span<const std::string> secrets) {
    const std::string output(text::trim_white_space(request.output_path));
    ZARN_TRY(check_output(output));
    // Must stay ahead of the summary and all that is rendered: whatever is derived from
    // `request.report` instead would miss the masking and would also fail the read-back against
    // the stored report.
    const json::Value report = ZARN_TRY(redacted_report(request.report, reader, secrets));
    const auto summary = ZARN_TRY(summarize_acceptance_report(report));
    ZARN_TRY(check_scope(request));
    const std::string generated_at = time::format_utc_rfc3339_millis(now);
    std::vector<PayloadEntry> entries;
    ZARN_TRY(
        add_package_entry(entries, k_report_json, json::write(report, json::Layout::pretty_sorted)));
    ZARN_TRY(add_package_entry(
        entries, k_report_html,
        ZARN_TRY(render_acceptance_report_html(report, summary, generated_at, reader))));
    ZARN_TRY(add_sources(entries, request, summary));
    // A lock that was sent along although the report has none available is an error, matching the
    // reader's rule, so such a package is stopped before it is written.
    if (request.zarn_lock) {
        if (!summary.dependency_lock_available) {
            return fail("当前验收报告没有可用依赖锁，不能附加 zarn.lock");
        }
        ZARN_TRY(add_package_entry(
            entries, k_lock, ZARN_TRY(embed_redacted_lock(*request.zarn_lock, summary, report))));
    }
    if (request.include_build_evidence) {
        ZARN_TRY(add_package_entry(entries, k_evidence,
                                   ZARN_TRY(summarize_build_evidence(report, summary))));
    }
    // Gives the manifest and the archive a fixed order that does not depend on the order in which
    // entries were added above.
    std::ranges::sort(entries, {}, &PayloadEntry::path);
    ProjectSubmissionManifest manifest;
    manifest.format = "zarn-project-package";
    manifest.kind = "project-submission";
    manifest.generated_by = {"Zarn Desktop", std::string(version::k_application_version),
                             "project-submission-exporter"};
    manifest.generated_at = generated_at;
    manifest.source_scope = request.source_scope;
    // Derived from the scope, which equals the request's own flag because `check_scope` has
    // refused the combinations where they differ.
    manifest.source_disclosure_acknowledged = request.source_scope != ProjectSourceScope::no_source;
    manifest.summary = summary;
    for (const auto& entry : entries) {
        manifest.files.push_back(
            {entry.path, entry.role, entry.bytes.size(), hash::sha256_hex(entry.bytes), entry.redacted});
    }
    const std::string manifest_text = json::serialize(manifest, json::Layout::pretty);
    // The same limit that the reader applies to the manifest, tested here so that an oversized one
    // is refused before a temporary file exists.
    if (manifest_text.size() > k_max_manifest_bytes) {
        return fail("项目提交包清单超过大小上限");
    }
    const std::string name = stdfs::path(output).filename().string();
    // For `a.zarnpkg` the prefix is `.a.zarnpkg.tmp-`, a hidden name that tells which export it
    // belongs to.
    auto temp = ZARN_TRY(create_export_temp(output, "." + name + ".tmp-", "无法创建项目提交包临时文件：{}"));
    const std::string bytes = ZARN_TRY(build_container(manifest_text, entries, now));
    if (bytes.empty() || bytes.size() > k_max_package_bytes) {
        return fail("生成的项目提交包大小无效");
    }
    ZARN_TRY(install_export(
        temp, bytes, output,
        {"无法完成项目提交容器：{}", "无法同步项目提交包：{}", "无法以 no-clobber 方式安装项目提交包：{}"}));
    // A package that fails its read-back never stays behind as if exported.
    const auto inspection = inspect_project_submission(output);
    if (!inspection) {
        withdraw_export(temp, output);
        return fail("最终 project.zarnpkg 回读门禁失败：{}", inspection.error().message);
    }
    const bool has_lock = std::ranges::any_of(entries, [](const auto& e) { return e.path == k_lock; });
    const bool has_evidence =
        std::ranges::any_of(entries, [](const auto& e) { return e.path == k_evidence; });
    const std::string package_sha256 = hash::sha256_hex(bytes);
    // A valid package is not enough: it must be the one just built. The hash of the file on disk
    // is compared with that of the bytes in memory, and the scope, optional files, file count and
    // summary with what was requested and gathered.
    if (inspection->package_file_name != name || inspection->package_sha256 != package_sha256 ||
        inspection->source_scope != request.source_scope || inspection->has_dependency_lock != has_lock ||
        inspection->has_build_evidence != has_evidence || inspection->included_files != entries.size() ||
        inspection->summary != summary) {
        withdraw_export(temp, output);
        return fail("最终 project.zarnpkg 回读身份、载荷组成或验收摘要不一致");
    }
    // Reached only after the read-back has agreed, which is what allows `integrity_verified` to be
    // set without a further test.
    records::ProjectSubmissionExportResult result;
    result.output_path = output;
    result.package_file_name = name;
    result.package_sha256 = package_sha256;
    result.schema_version = 1;
    result.included_files = entries.size();
    result.source_scope = request.source_scope;
    result.has_dependency_lock = has_lock;
    result.has_build_evidence = has_evidence;
    result.summary = summary;
    result.integrity_verified = true;
    result.authenticity_message = k_authenticity;
    return result;
}

}  // namespace zarn::app::exports
