/*
 * Checks an acceptance report against a closed schema, cross-checks the values that depend on each
 * other, and returns a flat summary. summarize_acceptance_report runs the whole path:
 * read_sections proves the shape and hands out pointers to the sections, then the check functions
 * read them and fill the summary. The first failed check ends the run, so the order of calls
 * decides which message a report with several problems gets. Later checks rely on earlier ones,
 * both for values already stored and for members already known to be present.
 */
#include "app/export/acceptance_report.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "app/projects/document/build_target_check.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "engine/fqbn/written_fqbn.hpp"

namespace zarn::app::exports {

// The closed member rule: first no undeclared member (in key order), then every required one.
Result<void> check_report_members(const json::Object& object, std::string_view path,
                                  std::initializer_list<std::string_view> required,
                                  std::initializer_list<std::string_view> optional) {
    // Sorting makes the message independent of the order in the document: with undeclared members
    // "b" and "a", the error names "a" either way.
    std::vector<std::string_view> keys;
    for (const auto& member : object) {
        keys.push_back(member.key);
    }
    std::ranges::sort(keys);
    for (const std::string_view key : keys) {
        if (std::ranges::find(required, key) == required.end() &&
            std::ranges::find(optional, key) == optional.end()) {
            return fail("项目验收报告字段 {}.{} 未在固定 schema 中声明", path, key);
        }
    }
    // Only presence is tested, so a member holding null satisfies the rule. Whether null is
    // acceptable is left to the reader of that field.
    for (const std::string_view key : required) {
        if (!object.find(key)) {
            return fail("项目验收报告缺少字段 {}.{}", path, key);
        }
    }
    return {};
}

namespace {

using json::Kind;
using json::Object;
using json::Value;
using projects::state_documents::ProjectSubmissionSummary;

// The limit counts characters after trimming, not bytes, so a text of 16384 Chinese characters at
// three bytes each, 49152 bytes in all, still passes.
constexpr std::size_t k_max_text_characters = 16384;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx and are skipped, which leaves one counted
// byte per character: "闪灯" is six bytes and counts as 2.
std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// An absent member and one of the wrong kind give the same error. The pointer returned refers into
// `value` and is valid only as long as that is.
Result<const Object*> object_at(const Value* value, std::string_view path) {
    if (!value || value->kind() != Kind::object) {
        return fail("项目提交包字段 {} 必须是对象", path);
    }
    return &value->as_object();
}

// After success the required keys are known to be present, which is what lets callers dereference
// `at` for those keys without a null test.
Result<const Object*> checked_object(const Value* value, std::string_view path,
                                     std::initializer_list<std::string_view> required,
                                     std::initializer_list<std::string_view> optional = {}) {
    const Object* object = ZARN_TRY(object_at(value, path));
    ZARN_TRY(check_report_members(*object, path, required, optional));
    return object;
}

// Only a JSON boolean is accepted; null, 0 and "true" are errors, so an omitted flag never reads
// as false.
Result<bool> flag_at(const Value* value, std::string_view path) {
    if (!value || value->kind() != Kind::boolean) {
        return fail("项目提交包字段 {} 必须是布尔值", path);
    }
    return value->as_bool();
}

// Null or absent gives no value, but text that is present must meet the full text rules, so a
// blank string is an error and not an absence.
Result<std::optional<std::string>> optional_text(const Value* value, std::string_view path) {
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return ZARN_TRY(read_required_text_field(value, path));
}

bool is_rfc3339(std::string_view text) {
    return time::parse_rfc3339(text).has_value();
}

// An optional timestamp: none for null, else text that must parse, else `invalid`.
Result<std::optional<std::string>> optional_timestamp(const Value* value, std::string_view path,
                                                      std::string_view invalid) {
    auto text = ZARN_TRY(optional_text(value, path));
    if (text && !is_rfc3339(*text)) {
        return fail(std::string(invalid));
    }
    return text;
}

// The digest is judged after trimming and returned trimmed. A missing or blank value gets the
// general field error, while text of the wrong form, such as uppercase hex, gets `invalid`.
Result<std::string> hash_at(const Value* value, std::string_view path, std::string_view invalid) {
    auto text = ZARN_TRY(read_required_text_field(value, path));
    if (!is_lower_sha256_hex(text)) {
        return fail(std::string(invalid));
    }
    return text;
}

// The comparison is exact once outer white space is gone, so "passed" matches and "Passed" does
// not.
Result<std::string> one_of(const Value* value, std::string_view path,
                           std::initializer_list<std::string_view> allowed, std::string_view invalid) {
    auto text = ZARN_TRY(read_required_text_field(value, path));
    if (std::ranges::find(allowed, text) == allowed.end()) {
        return fail(std::string(invalid));
    }
    return text;
}

// Returns null for a key that is not there, so the result may be used directly only for keys that
// checked_object has required.
const Value* at(const Object& object, std::string_view key) {
    return object.find(key);
}

// An absent value is written as the JSON text null, so the target validator receives JSON in both
// cases.
std::string compact(const Value* value) {
    return value ? json::write(*value) : "null";
}

// The page writes the summary in its interface language; either form is the summary of the counts.
bool is_health_summary(std::string_view text, std::uint64_t errors, std::uint64_t warnings) {
    // Errors take precedence over warnings in choosing the form. With 2 errors and 1 warning the
    // text must be "2 certain problem(s), 1 warning(s)" or its Chinese form; with 0 and 1 it must
    // be "No certain errors, 1 warning(s)" or its counterpart. Passes and infos play no part.
    if (errors > 0) {
        return text == fmt::format("{} 个确定问题，{} 个警告", errors, warnings) ||
               text == fmt::format("{} certain problem(s), {} warning(s)", errors, warnings);
    }
    if (warnings > 0) {
        return text == fmt::format("无确定错误，{} 个警告", warnings) ||
               text == fmt::format("No certain errors, {} warning(s)", warnings);
    }
    return text == "当前检查项未发现确定问题" || text == "The checks found no certain problem";
}

// Borrowed pointers into the report. They stay valid only while the document lives and is not
// changed, so this struct must not outlive the call that received the document.
struct Sections {
    const Object* report;
    const Object* project;
    const Object* target;
    const Object* build;
    const Object* dependencies;
    const Object* hardware;
    const Object* history;
    const Object* health;
    const Object* counts;
};

// Checks version and kind before the sections, so a report of another version fails with that
// message and not with a complaint about its fields, provided its top-level members match.
Result<Sections> read_sections(const Value& document) {
    Sections s{};
    s.report =
        ZARN_TRY(checked_object(&document, "report",
                                {"schemaVersion", "kind", "generatedAt", "project", "target", "build",
                                 "dependencies", "hardware", "history", "notes", "health", "limitations"}));
    const Value* version = at(*s.report, "schemaVersion");
    // The pointer needs no null test because the member was required just above. The text "1" is
    // refused as well, since the kind must be an unsigned number.
    if (version->kind() != Kind::u64 || version->as_u64() != 1) {
        return fail("不支持的项目验收报告 schemaVersion");
    }
    const Value* kind = at(*s.report, "kind");
    if (kind->kind() != Kind::string || kind->as_string() != "zarn-project-acceptance-report") {
        return fail("项目验收报告 kind 无效");
    }
    if (!is_rfc3339(ZARN_TRY(read_required_text_field(at(*s.report, "generatedAt"), "generatedAt")))) {
        return fail("项目验收报告 generatedAt 不是有效 RFC3339 时间");
    }
    s.project = ZARN_TRY(checked_object(
        at(*s.report, "project"), "project",
        {"name", "blockCount", "workspaceSha256", "generatedCodeSha256", "structure", "pathIncluded"}));
    // The flag has to be present and false; a missing or non-boolean flag fails inside flag_at
    // first.
    if (ZARN_TRY(flag_at(at(*s.project, "pathIncluded"), "project.pathIncluded"))) {
        return fail("项目验收报告不得包含本机工程路径");
    }
    s.target = ZARN_TRY(checked_object(
        at(*s.report, "target"), "target",
        {"boardName", "boardId", "boardPackageId", "fqbn", "coreId", "coreVersion"}, {"savedConfiguration"}));
    // savedConfiguration is the one optional member of the target, and null is treated like
    // absence, so the build target validation is skipped in both cases.
    if (const Value* saved = at(*s.target, "savedConfiguration"); saved && !saved->is_null()) {
        const Value* fqbn = at(*s.target, "fqbn");
        // At this point fqbn and boardPackageId are known to be present but not to be strings.
        // Another kind is passed on as empty text here; their own text checks come later, in
        // summarize_acceptance_report.
        const std::string base =
            fqbn->kind() == Kind::string ? engine::fqbn::WrittenFqbn(fqbn->as_string()).base() : "";
        const Value* package = at(*s.target, "boardPackageId");
        // Options are looked up only if the saved value is an object; otherwise the null pointer
        // reaches `compact` and becomes the text null.
        const Value* options = saved->kind() == Kind::object ? saved->as_object().find("options") : nullptr;
        ZARN_TRY(projects::validate_project_build_target(
            compact(saved), base, package->kind() == Kind::string ? package->as_string() : "",
            compact(options)));
    }
    s.build = ZARN_TRY(
        checked_object(at(*s.report, "build"), "build",
                       {"state", "recordedAt", "profile", "durationMs", "warningCount", "flashUsedBytes",
                        "flashTotalBytes", "ramUsedBytes", "ramTotalBytes", "resourceGrowth"}));
    s.dependencies = ZARN_TRY(checked_object(at(*s.report, "dependencies"), "dependencies",
                                             {"lockAvailable", "lockSha256", "entries", "allVersioned"}));
    s.hardware = ZARN_TRY(checked_object(
        at(*s.report, "hardware"), "hardware",
        {"state", "observedAt", "chip", "revision", "flashBytes", "psramBytes", "identityIncluded"}));
    if (ZARN_TRY(flag_at(at(*s.hardware, "identityIncluded"), "hardware.identityIncluded"))) {
        return fail("项目验收报告不得包含完整设备身份标识");
    }
    s.history =
        ZARN_TRY(checked_object(at(*s.report, "history"), "history",
                                {"checkpointCount", "latestCheckpointAt", "modificationCount", "note"}));
    s.health = ZARN_TRY(checked_object(at(*s.report, "health"), "health", {"checks", "counts", "summary"}));
    // The counts get a pointer of their own because check_health needs both the health object and
    // its nested counts.
    s.counts = ZARN_TRY(
        checked_object(at(*s.health, "counts"), "health.counts", {"pass", "warning", "error", "info"}));
    return s;
}

// Writes the state through the reference before the consistency check, so after a failure the
// caller's string may already hold the new value.
Result<void> check_hardware(const Object& hardware, std::string& state) {
    state = ZARN_TRY(one_of(at(hardware, "state"), "hardware.state",
                            {"verified", "partial", "failed", "not-checked", "unsupported"},
                            "项目验收报告 hardware.state 无效"));
    const auto observed =
        ZARN_TRY(optional_timestamp(at(hardware, "observedAt"), "hardware.observedAt",
                                    "项目验收报告 hardware.observedAt 不是有效 RFC3339 时间"));
    // An observation time goes with any state but "not-checked"; without one, only "not-checked"
    // and "unsupported" are possible. So "verified" with a null time fails, and "unsupported" with
    // a null time passes.
    const bool consistent =
        observed ? state != "not-checked" : (state == "not-checked" || state == "unsupported");
    if (!consistent) {
        return fail("项目验收报告 hardware.state 与 observedAt 不一致");
    }
    // Called for its check alone; the revision does not go into the summary.
    ZARN_TRY(optional_text(at(hardware, "revision"), "hardware.revision"));
    return {};
}

Result<std::uint64_t> check_history(const Object& history) {
    const auto latest =
        ZARN_TRY(optional_timestamp(at(history, "latestCheckpointAt"), "history.latestCheckpointAt",
                                    "项目验收报告 history.latestCheckpointAt 不是有效 RFC3339 时间"));
    const std::uint64_t count =
        ZARN_TRY(read_required_count_field(at(history, "checkpointCount"), "history.checkpointCount"));
    // Both sides must agree: a count of 0 goes with no timestamp, and any other count needs one. A
    // count of 0 with a time fails, and so does 1 with null.
    if ((count == 0) != !latest) {
        return fail("项目验收报告 checkpointCount 与 latestCheckpointAt 不一致");
    }
    // The member must be present, as read_sections requires, and must hold null; even a plausible
    // number is refused.
    if (!at(history, "modificationCount")->is_null()) {
        return fail("项目验收报告 modificationCount 必须保持未知 null");
    }
    ZARN_TRY(read_required_text_field(at(history, "note"), "history.note"));
    return count;
}

// `value` must not be null, so callers pass only members that a schema check has required. The
// limit is inclusive: exactly `limit` items still pass.
Result<const json::Array*> bounded_array(const Value* value, std::size_t limit, std::string_view invalid,
                                         std::string_view too_many) {
    if (value->kind() != Kind::array) {
        return fail(std::string(invalid));
    }
    if (value->as_array().size() > limit) {
        return fail(std::string(too_many));
    }
    return &value->as_array();
}

// Returns the entries so that the caller can count them and later compare them with the
// allVersioned flag.
Result<const json::Array*> check_dependency_entries(const Object& dependencies) {
    const json::Array* entries =
        ZARN_TRY(bounded_array(at(dependencies, "entries"), 4096, "项目验收报告 dependencies.entries 无效",
                               "项目验收报告依赖数量超过安全上限"));
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const std::string path = fmt::format("dependencies.entries[{}]", i);
        const Object* entry =
            ZARN_TRY(checked_object(&(*entries)[i], path, {"name", "version", "contentSha256"}));
        ZARN_TRY(read_required_text_field(at(*entry, "name"), path + ".name"));
        // A null version is valid for the entry itself; its effect comes later, where it makes the
        // expected allVersioned value false.
        ZARN_TRY(optional_text(at(*entry, "version"), path + ".version"));
        ZARN_TRY(hash_at(at(*entry, "contentSha256"), path + ".contentSha256",
                         fmt::format("dependencies.entries[{}].contentSha256 无效", i)));
    }
    return entries;
}

Result<std::optional<std::string>> check_lock(const Object& dependencies, bool& available) {
    available = ZARN_TRY(flag_at(at(dependencies, "lockAvailable"), "dependencies.lockAvailable"));
    const auto hash = ZARN_TRY(optional_text(at(dependencies, "lockSha256"), "dependencies.lockSha256"));
    // Flag and digest must agree: an available lock needs a well-formed digest, and an unavailable
    // one must have none. The remaining case, unavailable with null, returns no value.
    if (available && (!hash || !is_lower_sha256_hex(*hash))) {
        return fail("验收报告声明依赖锁可用，但 lockSha256 无效");
    }
    if (!available && hash) {
        return fail("验收报告声明依赖锁不可用，却携带了 lockSha256");
    }
    return hash;
}

Result<void> check_target(const Object& target, std::string& fqbn, std::string& core_id) {
    fqbn = ZARN_TRY(read_required_text_field(at(target, "fqbn"), "target.fqbn"));
    const engine::fqbn::WrittenFqbn written(fqbn);
    const auto& fields = written.fields();
    // The size test comes first because `begin() + 3` is valid only with at least three fields.
    // "arduino:avr:uno" passes, while "arduino:avr" has too few and "arduino::uno" has a blank
    // one.
    if (fields.size() < 3 || std::any_of(fields.begin(), fields.begin() + 3, [](std::string_view field) {
            return text::trim_white_space(field).empty();
        })) {
        return fail("项目验收报告 target.fqbn 不是完整 FQBN");
    }
    core_id = ZARN_TRY(read_required_text_field(at(target, "coreId"), "target.coreId"));
    // The core is named by the first two fields, so "arduino:avr:uno" requires exactly
    // "arduino:avr".
    if (core_id != std::string(fields[0]) + ":" + std::string(fields[1])) {
        return fail("项目验收报告 target.coreId 与完整 FQBN 不一致");
    }
    return {};
}

// Validates the growth section without storing anything from it; the summary takes its memory
// figures from the build object.
Result<void> check_resource_growth(const Object& build) {
    const Object* growth = ZARN_TRY(checked_object(at(build, "resourceGrowth"), "build.resourceGrowth",
                                                   {"status", "flashDeltaBytes", "ramDeltaBytes", "summary",
                                                    "detail", "contributions", "evidenceKind"}));
    ZARN_TRY(one_of(at(*growth, "status"), "build.resourceGrowth.status",
                    {"verified", "total-only", "no-baseline", "incomparable", "rejected"},
                    "项目验收报告 build.resourceGrowth.status 无效"));
    const json::Array* contributions = ZARN_TRY(bounded_array(
        at(*growth, "contributions"), 512, "项目验收报告 build.resourceGrowth.contributions 无效",
        "项目验收报告资源增长贡献项超过安全上限"));
    for (std::size_t i = 0; i < contributions->size(); ++i) {
        const std::string path = fmt::format("build.resourceGrowth.contributions[{}]", i);
        const Object* contribution =
            ZARN_TRY(checked_object(&(*contributions)[i], path,
                                    {"id", "label", "kind", "flashDeltaBytes", "ramDeltaBytes", "evidence"}));
        const Object* evidence = ZARN_TRY(checked_object(at(*contribution, "evidence"), path + ".evidence",
                                                         {"kind", "locator", "sha256", "baselineSha256"}));
        // Both digests are required for each contribution, and null fails for the baseline as it
        // does for the current one.
        for (const std::string_view key : {"sha256", "baselineSha256"}) {
            ZARN_TRY(hash_at(at(*evidence, key), key, "项目验收报告资源增长贡献项 SHA-256 无效"));
        }
    }
    return {};
}

// Reads only the state and must run before check_build_evidence, which judges the timestamp and
// the memory figures by the stored compile_state.
Result<void> check_build(const Object& build, ProjectSubmissionSummary& summary) {
    summary.compile_state = ZARN_TRY(one_of(at(build, "state"), "build.state",
                                            {"passed", "failed", "not-run", "unverified-target"},
                                            "项目验收报告 build.state 无效"));
    return {};
}

Result<void> check_build_evidence(const Object& build, ProjectSubmissionSummary& summary) {
    summary.compile_recorded_at = ZARN_TRY(optional_timestamp(
        at(build, "recordedAt"), "build.recordedAt", "项目验收报告 build.recordedAt 不是有效 RFC3339 时间"));
    // Only "passed" and "failed" mean that a build took place, so exactly these two need
    // recordedAt. A time given with "not-run" or "unverified-target" is refused.
    const bool current = summary.compile_state == "passed" || summary.compile_state == "failed";
    if (current != summary.compile_recorded_at.has_value()) {
        return fail("项目验收报告 build.state 与 recordedAt 证据状态不一致");
    }
    ZARN_TRY(optional_text(at(build, "profile"), "build.profile"));
    // The results of these calls are dropped; they only make sure that the value is null or a
    // non-negative integer.
    ZARN_TRY(read_optional_count_field(at(build, "durationMs"), "build.durationMs"));
    ZARN_TRY(read_optional_count_field(at(build, "warningCount"), "build.warningCount"));
    ZARN_TRY(check_resource_growth(build));
    summary.flash_used_bytes =
        ZARN_TRY(read_optional_count_field(at(build, "flashUsedBytes"), "build.flashUsedBytes"));
    summary.flash_total_bytes =
        ZARN_TRY(read_optional_count_field(at(build, "flashTotalBytes"), "build.flashTotalBytes"));
    summary.ram_used_bytes =
        ZARN_TRY(read_optional_count_field(at(build, "ramUsedBytes"), "build.ramUsedBytes"));
    summary.ram_total_bytes =
        ZARN_TRY(read_optional_count_field(at(build, "ramTotalBytes"), "build.ramTotalBytes"));
    // Used and total come as a pair, both present or both null. The comparison further down
    // depends on this, because it dereferences the total after testing only the used value.
    if (summary.flash_used_bytes.has_value() != summary.flash_total_bytes.has_value() ||
        summary.ram_used_bytes.has_value() != summary.ram_total_bytes.has_value()) {
        return fail("项目验收报告资源已用量与总量必须同时存在或同时为空");
    }
    // Memory figures belong to a build result, so they are refused for a state such as "not-run".
    // Testing the used values is enough, since the totals are known to accompany them.
    if ((summary.flash_used_bytes || summary.ram_used_bytes) && !current) {
        return fail("项目验收报告没有当前构建证据却携带资源用量");
    }
    // Equality is allowed, so a completely filled memory passes; 924 of 32256 bytes passes, and
    // 32257 of 32256 fails.
    if ((summary.flash_used_bytes && *summary.flash_used_bytes > *summary.flash_total_bytes) ||
        (summary.ram_used_bytes && *summary.ram_used_bytes > *summary.ram_total_bytes)) {
        return fail("项目验收报告资源使用量不能超过对应总量");
    }
    return {};
}

Result<void> check_health(const Object& health, const Object& counts, ProjectSubmissionSummary& summary) {
    // This array and `states` are matched by index, so their order must stay the same; changing
    // one alone would put warnings into the error counter.
    std::uint64_t* stored[] = {&summary.health_pass_count, &summary.health_warning_count,
                               &summary.health_error_count, &summary.health_info_count};
    constexpr std::array<std::string_view, 4> states = {"pass", "warning", "error", "info"};
    for (std::size_t i = 0; i < states.size(); ++i) {
        *stored[i] = ZARN_TRY(
            read_required_count_field(at(counts, states[i]), fmt::format("health.counts.{}", states[i])));
    }
    const json::Array* checks = ZARN_TRY(bounded_array(
        at(health, "checks"), 256, "项目验收报告 health.checks 无效", "项目验收报告健康检查项超过安全上限"));
    // Recounted from the checks themselves, so that the declared counts can be compared with
    // something independent of them.
    std::array<std::uint64_t, 4> tally{};
    for (std::size_t i = 0; i < checks->size(); ++i) {
        const std::string path = fmt::format("health.checks[{}]", i);
        const Object* check = ZARN_TRY(
            checked_object(&(*checks)[i], path, {"id", "state", "title", "detail", "evidence"}, {"stages"}));
        const auto state = ZARN_TRY(read_required_text_field(at(*check, "state"), path + ".state"));
        const auto found = std::ranges::find(states, state);
        if (found == states.end()) {
            return fail("health.checks[{}].state 无效", i);
        }
        // The position of the state in `states` is also its index in the tally: "warning" is found
        // at offset 1 and raises tally[1].
        ++tally[static_cast<std::size_t>(found - states.begin())];
    }
    std::uint64_t sum = 0;
    for (const std::uint64_t* count : stored) {
        // The addition stops at the maximum and does not wrap. Otherwise declared counts of
        // UINT64_MAX and 1 would add up to 0 and match an empty list of checks.
        sum = sum > UINT64_MAX - *count ? UINT64_MAX : sum + *count;
    }
    if (sum != checks->size()) {
        return fail("项目验收报告 health.counts 与检查项数量不一致");
    }
    // An equal sum can hide a shift between states. With one pass and one warning in the list,
    // declared counts of 2 passes and 0 warnings also add up to 2, but differ from the tally here.
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (*stored[i] != tally[i]) {
            return fail("项目验收报告 health.counts 与每个检查项状态不一致");
        }
    }
    // The wording is checked last, because it is compared with the error and warning counts that
    // the steps above have confirmed.
    summary.health_summary = ZARN_TRY(read_required_text_field(at(health, "summary"), "health.summary"));
    if (!is_health_summary(summary.health_summary, summary.health_error_count,
                           summary.health_warning_count)) {
        return fail("项目验收报告 health.summary 与检查项状态不一致");
    }
    return {};
}

// The entries must have passed check_dependency_entries, since the members are read here without
// null or kind tests on the entry. Without a lock the result is false whatever the entries hold;
// with a lock and no entries it is true, as there is nothing unversioned.
bool computed_all_versioned(bool lock_available, const json::Array& entries) {
    return lock_available && std::ranges::all_of(entries, [](const Value& entry) {
               const Value* version = entry.as_object().find("version");
               const Value* hash = entry.as_object().find("contentSha256");
               return version->kind() == Kind::string &&
                      !text::trim_white_space(version->as_string()).empty() && hash->kind() == Kind::string &&
                      is_lower_sha256_hex(hash->as_string());
           });
}

}  // namespace

// Returns the trimmed text as an owned copy: "  闪灯  " becomes "闪灯". Text made only of white space
// gets the same error as a missing field, and the length limit applies to what is left after
// trimming.
Result<std::string> read_required_text_field(const Value* value, std::string_view name) {
    if (!value || value->kind() != Kind::string) {
        return fail("项目提交包缺少有效字段 {}", name);
    }
    const std::string_view trimmed = text::trim_white_space(value->as_string());
    if (trimmed.empty()) {
        return fail("项目提交包缺少有效字段 {}", name);
    }
    if (scalar_count(trimmed) > k_max_text_characters) {
        return fail("项目提交包字段 {} 超过长度上限", name);
    }
    return std::string(trimmed);
}

// Null and absent mean that the figure is unknown, which stays distinct from a reported 0.
// Anything else has to pass the required reader, so a negative number or a string is an error.
Result<std::optional<std::uint64_t>> read_optional_count_field(const Value* value, std::string_view name) {
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return ZARN_TRY(read_required_count_field(value, name));
}

// Only the unsigned integer kind is accepted: 900 passes, while null, -1 and "900" fail.
Result<std::uint64_t> read_required_count_field(const Value* value, std::string_view name) {
    if (!value || value->kind() != Kind::u64) {
        return fail("项目提交包字段 {} 必须是非负整数", name);
    }
    return value->as_u64();
}

// Checks the form only: 64 characters from 0-9 and a-f. Uppercase digits are refused, so digests
// can be compared as plain text.
bool is_lower_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The summary is returned only after every check has passed; on failure the partly filled one is
// discarded with the call.
Result<ProjectSubmissionSummary> summarize_acceptance_report(const Value& document) {
    const Sections s = ZARN_TRY(read_sections(document));
    ProjectSubmissionSummary summary;
    constexpr std::string_view bad_hash = "项目验收报告的工程或源码 SHA-256 无效";
    const auto workspace =
        ZARN_TRY(read_required_text_field(at(*s.project, "workspaceSha256"), "project.workspaceSha256"));
    const auto code = ZARN_TRY(
        read_required_text_field(at(*s.project, "generatedCodeSha256"), "project.generatedCodeSha256"));
    // Both digests are read before either is judged, so a missing generatedCodeSha256 is reported
    // ahead of a malformed workspaceSha256. The two share one message for a wrong form.
    if (!is_lower_sha256_hex(workspace) || !is_lower_sha256_hex(code)) {
        return fail(std::string(bad_hash));
    }
    summary.workspace_sha256 = workspace;
    summary.generated_code_sha256 = code;
    ZARN_TRY(check_build(*s.build, summary));
    ZARN_TRY(check_hardware(*s.hardware, summary.hardware_state));
    summary.checkpoint_count = ZARN_TRY(check_history(*s.history));
    const json::Array* entries = ZARN_TRY(check_dependency_entries(*s.dependencies));
    // Stores the availability flag as a side effect, and the allVersioned comparison below reads
    // it, so this call has to stay ahead of that one.
    summary.dependency_lock_sha256 = ZARN_TRY(check_lock(*s.dependencies, summary.dependency_lock_available));
    summary.dependency_count = entries->size();
    ZARN_TRY(check_target(*s.target, summary.fqbn, summary.core_id));
    ZARN_TRY(check_build_evidence(*s.build, summary));
    ZARN_TRY(check_health(*s.health, *s.counts, summary));
    // The declared flag is compared with a value worked out from the lock and the entries, and a
    // difference fails in both directions: claiming true with an unversioned entry, or false when
    // all have versions.
    summary.dependencies_all_versioned =
        ZARN_TRY(flag_at(at(*s.dependencies, "allVersioned"), "dependencies.allVersioned"));
    if (summary.dependencies_all_versioned !=
        computed_all_versioned(summary.dependency_lock_available, *entries)) {
        return fail("项目验收报告 dependencies.allVersioned 与锁和依赖条目不一致");
    }
    // The remaining fields are tied to no other value, so they come last; a missing board name is
    // reported only once the cross-checks above have passed.
    summary.project_name = ZARN_TRY(read_required_text_field(at(*s.project, "name"), "project.name"));
    summary.block_count =
        ZARN_TRY(read_required_count_field(at(*s.project, "blockCount"), "project.blockCount"));
    summary.board_name = ZARN_TRY(read_required_text_field(at(*s.target, "boardName"), "target.boardName"));
    summary.board_id = ZARN_TRY(read_required_text_field(at(*s.target, "boardId"), "target.boardId"));
    summary.board_package_id =
        ZARN_TRY(read_required_text_field(at(*s.target, "boardPackageId"), "target.boardPackageId"));
    // Null is kept as no value from here on, so a report without a core version or without chip
    // details still yields a summary.
    summary.core_version = ZARN_TRY(optional_text(at(*s.target, "coreVersion"), "target.coreVersion"));
    summary.hardware_chip = ZARN_TRY(optional_text(at(*s.hardware, "chip"), "hardware.chip"));
    summary.hardware_flash_bytes =
        ZARN_TRY(read_optional_count_field(at(*s.hardware, "flashBytes"), "hardware.flashBytes"));
    summary.hardware_psram_bytes =
        ZARN_TRY(read_optional_count_field(at(*s.hardware, "psramBytes"), "hardware.psramBytes"));
    return summary;
}

}  // namespace zarn::app::exports
