#include "app/export/lock_evidence.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/export/acceptance_report.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/time/utc_time.hpp"

namespace zarn::app::exports {

namespace {

using json::Kind;
using json::Object;
using json::Value;
using projects::state_documents::ProjectSubmissionSummary;

constexpr std::size_t k_max_lock_bytes = 2 * 1024 * 1024;

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

// Reads name, version and digest with member paths under `prefix`; `missing` words a missing member.
template <class Missing>
Result<LockDependencyIdentity> read_identity(const Object& entry, std::string_view prefix, Missing missing) {
    LockDependencyIdentity identity;
    const Value* name = entry.find("name");
    if (!name) {
        return fail(missing("name"));
    }
    identity.name = ZARN_TRY(read_required_text_field(name, fmt::format("{}.name", prefix)));
    if (const Value* version = entry.find("version"); version && !version->is_null()) {
        identity.version = ZARN_TRY(read_required_text_field(version, fmt::format("{}.version", prefix)));
    }
    const Value* digest = entry.find("contentSha256");
    if (!digest) {
        return fail(missing("contentSha256"));
    }
    identity.content_sha256 =
        ZARN_TRY(read_required_text_field(digest, fmt::format("{}.contentSha256", prefix)));
    return identity;
}

Value optional_count(const Object& entry, std::string_view key) {
    const Value* value = entry.find(key);
    return value && value->kind() == Kind::u64 ? *value : Value();
}

Value optional_text_value(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

std::string write_sorted(const Value& value) {
    return json::write(value, json::Layout::pretty_sorted);
}

Result<std::vector<LockDependencyIdentity>> read_entries(
    const json::Array& entries, Result<LockDependencyIdentity> (*read)(const Value&, std::size_t)) {
    std::vector<LockDependencyIdentity> identities;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        identities.push_back(ZARN_TRY(read(entries[i], i)));
    }
    std::ranges::sort(identities);
    return identities;
}

Result<const Object*> object_or(const Value& value, std::string_view name) {
    if (value.kind() != Kind::object) {
        return fail("项目提交包字段 {} 必须是对象", name);
    }
    return &value.as_object();
}

Result<void> recheck_core(const Object& lock, const ProjectSubmissionSummary& summary) {
    const Value* core = lock.find("core");
    if (!core) {
        return fail("zarn.lock 缺少 core");
    }
    const Object* object = ZARN_TRY(object_or(*core, "zarn.lock.core"));
    const Value* id = object->find("id");
    const Value* version = object->find("version");
    std::optional<std::string> version_text;
    if (version && !version->is_null()) {
        version_text = ZARN_TRY(read_required_text_field(version, "zarn.lock.core.version"));
    }
    const bool only_known =
        std::ranges::all_of(*object, [](const auto& m) { return m.key == "id" || m.key == "version"; });
    if (!only_known || !id || id->kind() != Kind::string || id->as_string() != summary.core_id ||
        version_text != summary.core_version) {
        return fail("project.zarnpkg 的 zarn.lock 与 Core 证据不一致");
    }
    return {};
}

}  // namespace

Result<LockDependencyIdentity> read_report_dependency_entry(const Value& entry, std::size_t index) {
    if (entry.kind() != Kind::object) {
        return fail("项目提交包字段 dependencies.entries[{}] 必须是对象", index);
    }
    auto identity = ZARN_TRY(read_identity(
        entry.as_object(), fmt::format("dependencies.entries[{}]", index), [&](std::string_view member) {
            return fmt::format("dependencies.entries[{}] 缺少 {}", index, member);
        }));
    identity.content_sha256 = ascii_lower(std::move(identity.content_sha256));
    return identity;
}

Result<LockDependencyIdentity> recheck_lock_dependency_entry(const Value& entry, std::size_t index) {
    if (entry.kind() != Kind::object) {
        return fail("项目提交包字段 zarn.lock.dependencies[{}] 必须是对象", index);
    }
    for (const auto& member : entry.as_object()) {
        static constexpr std::array<std::string_view, 5> allowed = {"name", "version", "fileCount",
                                                                    "totalBytes", "contentSha256"};
        if (std::ranges::find(allowed, member.key) == allowed.end()) {
            return fail("zarn.lock.dependencies[{}] 含未允许字段", index);
        }
    }
    auto identity = ZARN_TRY(read_identity(
        entry.as_object(), fmt::format("zarn.lock.dependencies[{}]", index), [&](std::string_view member) {
            return fmt::format("zarn.lock.dependencies[{}] 缺少 {}", index, member);
        }));
    identity.content_sha256 = ascii_lower(std::move(identity.content_sha256));
    return identity;
}

Result<Value> redact_lock_dependency_entry(const Value& entry,
                                           std::vector<LockDependencyIdentity>& identities) {
    if (entry.kind() != Kind::object) {
        return fail("zarn.lock 依赖项必须是对象");
    }
    const Object& object = entry.as_object();
    auto identity = ZARN_TRY(read_identity(object, "zarn.lock.dependencies", [](std::string_view member) {
        return fmt::format("zarn.lock 依赖项缺少 {}", member);
    }));
    if (!is_lower_sha256_hex(identity.content_sha256)) {
        return fail("zarn.lock 依赖内容 SHA-256 无效");
    }
    Object redacted;
    redacted.set("contentSha256", identity.content_sha256);
    redacted.set("fileCount", optional_count(object, "fileCount"));
    redacted.set("name", identity.name);
    redacted.set("totalBytes", optional_count(object, "totalBytes"));
    redacted.set("version", optional_text_value(identity.version));
    identities.push_back(std::move(identity));
    return Value(std::move(redacted));
}

Result<std::vector<LockDependencyIdentity>> read_report_lock_dependencies(const Value& report) {
    const Object* object = ZARN_TRY(object_or(report, "report"));
    const Value* dependencies = object->find("dependencies");
    if (!dependencies) {
        return fail("项目验收报告缺少 dependencies");
    }
    const Value* entries = ZARN_TRY(object_or(*dependencies, "dependencies"))->find("entries");
    if (!entries || entries->kind() != Kind::array) {
        return fail("项目验收报告 dependencies.entries 无效");
    }
    return read_entries(entries->as_array(), read_report_dependency_entry);
}

Result<std::string> embed_redacted_lock(std::string_view lock_text, const ProjectSubmissionSummary& summary,
                                        const Value& report) {
    if (lock_text.empty() || lock_text.size() > k_max_lock_bytes) {
        return fail("zarn.lock 大小无效");
    }
    auto parsed = json::parse(lock_text);
    if (!parsed) {
        return fail("zarn.lock JSON 无效：{}", parsed.error().message);
    }
    const Object* lock = ZARN_TRY(object_or(*parsed, "zarn.lock"));
    if (summary.dependency_lock_sha256 != hash::sha256_hex(lock_text)) {
        return fail("zarn.lock 原始 SHA-256 与本次验收报告不一致，请重新生成报告");
    }
    const Value* dependencies = lock->find("dependencies");
    if (!dependencies || dependencies->kind() != Kind::array) {
        return fail("zarn.lock 缺少 dependencies");
    }
    if (dependencies->as_array().size() != summary.dependency_count) {
        return fail("zarn.lock 依赖数量与验收摘要不一致");
    }
    std::vector<LockDependencyIdentity> identities;
    json::Array redacted_entries;
    for (const Value& entry : dependencies->as_array()) {
        redacted_entries.push_back(ZARN_TRY(redact_lock_dependency_entry(entry, identities)));
    }
    std::ranges::sort(identities);
    if (identities != ZARN_TRY(read_report_lock_dependencies(report))) {
        return fail("zarn.lock 依赖条目与本次验收报告不一致");
    }
    Object core;
    core.set("id", summary.core_id);
    core.set("version", optional_text_value(summary.core_version));
    Object privacy;
    privacy.set("omittedFields", json::Array{"sourcePath", "snapshotPath", "local paths"});
    privacy.set("redacted", true);
    const Value* created = lock->find("createdAt");
    const Value* schema = lock->find("schemaVersion");
    Object redacted;
    redacted.set("boardPackageId", summary.board_package_id);
    redacted.set("core", std::move(core));
    redacted.set("createdAt", created && created->kind() == Kind::string ? *created : Value());
    redacted.set("dependencies", std::move(redacted_entries));
    redacted.set("fqbn", summary.fqbn);
    redacted.set("privacy", std::move(privacy));
    redacted.set("schemaVersion", schema && schema->kind() == Kind::u64 ? *schema : Value(1));
    return write_sorted(Value(std::move(redacted)));
}

Result<void> recheck_package_lock(std::string_view bytes, const ProjectSubmissionSummary& summary,
                                  const Value& report) {
    auto parsed = json::parse(bytes);
    if (!parsed) {
        return fail("project.zarnpkg 的 zarn.lock JSON 无效：{}", parsed.error().message);
    }
    const Object* lock = ZARN_TRY(object_or(*parsed, "zarn.lock"));
    static constexpr std::array<std::string_view, 7> allowed = {
        "schemaVersion", "createdAt", "fqbn", "boardPackageId", "core", "dependencies", "privacy"};
    if (!std::ranges::all_of(
            *lock, [](const auto& m) { return std::ranges::find(allowed, m.key) != allowed.end(); })) {
        return fail("project.zarnpkg 的脱敏 zarn.lock 含未允许字段");
    }
    if (const Value* schema = lock->find("schemaVersion"); !schema || schema->kind() != Kind::u64) {
        return fail("project.zarnpkg 的 zarn.lock schemaVersion 无效");
    }
    if (const Value* created = lock->find("createdAt"); created && !created->is_null()) {
        if (!time::parse_rfc3339(ZARN_TRY(read_required_text_field(created, "zarn.lock.createdAt")))) {
            return fail("project.zarnpkg 的 zarn.lock createdAt 无效");
        }
    }
    const Value* fqbn = lock->find("fqbn");
    const Value* package = lock->find("boardPackageId");
    if (!fqbn || fqbn->kind() != Kind::string || fqbn->as_string() != summary.fqbn || !package ||
        package->kind() != Kind::string || package->as_string() != summary.board_package_id) {
        return fail("project.zarnpkg 的 zarn.lock 与完整 FQBN/板卡包不一致");
    }
    ZARN_TRY(recheck_core(*lock, summary));
    const Value* privacy_value = lock->find("privacy");
    if (!privacy_value) {
        return fail("zarn.lock 缺少 privacy");
    }
    const Object* privacy = ZARN_TRY(object_or(*privacy_value, "zarn.lock.privacy"));
    const Value* redacted = privacy->find("redacted");
    const Value* omitted = privacy->find("omittedFields");
    if (!redacted || *redacted != Value(true) || !omitted || omitted->kind() != Kind::array) {
        return fail("project.zarnpkg 的 zarn.lock 未声明路径脱敏");
    }
    const Value* dependencies = lock->find("dependencies");
    if (!dependencies || dependencies->kind() != Kind::array) {
        return fail("project.zarnpkg 的 zarn.lock 缺少 dependencies");
    }
    const auto identities = ZARN_TRY(read_entries(dependencies->as_array(), recheck_lock_dependency_entry));
    if (identities != ZARN_TRY(read_report_lock_dependencies(report))) {
        return fail("project.zarnpkg 的 zarn.lock 依赖条目与验收报告不一致");
    }
    return {};
}

Result<std::string> summarize_build_evidence(const Value& report, const ProjectSubmissionSummary& summary) {
    const Object* object = ZARN_TRY(object_or(report, "report"));
    const auto section = [&](std::string_view key) {
        const Value* value = object->find(key);
        return value ? *value : Value();
    };
    Object project;
    project.set("generatedCodeSha256", summary.generated_code_sha256);
    project.set("workspaceSha256", summary.workspace_sha256);
    Object target;
    target.set("boardId", summary.board_id);
    target.set("boardName", summary.board_name);
    target.set("boardPackageId", summary.board_package_id);
    target.set("coreId", summary.core_id);
    target.set("coreVersion", optional_text_value(summary.core_version));
    target.set("fqbn", summary.fqbn);
    Object evidence;
    for (const std::string_view key : {"build", "dependencies", "hardware", "health", "history"}) {
        evidence.set(std::string(key), section(key));
    }
    evidence.set("kind", "zarn-build-evidence-summary");
    evidence.set("networkUsed", false);
    evidence.set("project", std::move(project));
    evidence.set("schemaVersion", 1);
    evidence.set("target", std::move(target));
    evidence.set("uploadPerformed", false);
    return write_sorted(Value(std::move(evidence)));
}

}  // namespace zarn::app::exports
