/*
 * Turns the stored log of a build into the JSON report a user can preview. The log is split into
 * lines, each tagged line is cleaned by a fixed series of patterns, and a window of the newest
 * cleaned lines goes into the report with facts of the run and the machine. The finished text is
 * kept in the record, so later calls return it and do not build again. For stored records the
 * building happens between two separate holds of the store's lock, and the record is looked up
 * anew each time.
 */
#include "app/accel/compile_feedback/feedback_report.hpp"

#include <array>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "base/version/version.hpp"
#include "engine/toolchain_identity/paths.hpp"

namespace zarn::app::accel {
namespace {

// `replacement` is only a view; the table below fills it with string literals, which live as long
// as the program.
struct Redaction {
    regex::Regex pattern;
    std::string_view replacement;
};

struct ReportPatterns {
    // The tag has to fill the whole bracket at the start of the line: "[Timing WARN]" passes
    // through the open-ended Timing form, while "[ZARN_DIAG]" does not match DIAG.
    regex::Regex tagged_line;
    // Applied in this order, each to the result of the one before.
    std::array<Redaction, 5> redactions;
};

// The fixed patterns; one that does not compile is a fault of the program.
const ReportPatterns& report_patterns() {
    // Built once, on first use. The order matters. A secret's name with ":" or "=" takes the rest
    // of the line, so "wifi password: hunter2 and more" leaves "wifi [secret removed]". Quoted
    // text goes before paths, because a drive or POSIX path also runs to the end of the line: a
    // quoted path loses just its quotes and content, and the words after it stay.
    static const ReportPatterns patterns{
        .tagged_line =
            regex::Regex::compile(
                R"(^\[(?:Timing[^\]]*|V9|INFO|信息|DIAG|WARN|ERROR|NativeGraph|NativeGraph[^\]]*)\])")
                .value(),
        .redactions = {{
            {regex::Regex::compile(R"((?i)\b(?:api[_-]?key|access[_-]?token|authorization|password|passwd|)"
                                   R"(passphrase|ssid|secret)\b\s*[:=].*)")
                 .value(),
             "[secret removed]"},
            {regex::Regex::compile(R"("[^"\r\n]*"|'[^'\r\n]*')").value(), "[quoted text removed]"},
            // Windows drive and UNC paths, and the POSIX folders that hold user, build and temporary
            // files (the private temp root lies below /run or /tmp). The drive letter starts a word, so
            // a URL's scheme is left to the URL pattern.
            {regex::Regex::compile(R"((?i)(?:\\\\\?\\)?\b[a-z]:[\\/][^\r\n]*|\\\\[^\s]+|)"
                                   R"(/(?:home|Users|tmp|var|root|run|media|mnt)/[^\r\n]*)")
                 .value(),
             "[local path removed]"},
            // Secret keys of the language-model services and personal access tokens of GitHub.
            {regex::Regex::compile(
                 R"((?i)\b(?:sk-|ghp_|github_pat_)[A-Za-z0-9_-]+|\bBearer\s+\S+|\bhttps?://\S+)")
                 .value(),
             "[token or URL removed]"},
            {regex::Regex::compile(
                 R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b|\b(?:[0-9a-fA-F]{2}[:-]){5}[0-9a-fA-F]{2}\b)")
                 .value(),
             "[network address removed]"},
        }},
    };
    return patterns;
}

// The cleaned line, or none when the line is no tagged status line. A line the patterns cannot
// finish with is left out rather than sent half cleaned.
std::optional<std::string> redact_line(std::string_view line) {
    const ReportPatterns& patterns = report_patterns();
    const auto tagged = patterns.tagged_line.search(line);
    // A search that failed and a search without a match are treated alike: the line is left out.
    if (!tagged || !*tagged) {
        return std::nullopt;
    }
    std::string cleaned(line);
    for (const Redaction& redaction : patterns.redactions) {
        auto replaced = redaction.pattern.replace_all(cleaned, redaction.replacement);
        if (!replaced) {
            return std::nullopt;
        }
        cleaned = std::move(*replaced);
    }
    // The cut comes after the patterns. Cutting first could leave the front part of an address,
    // such as "192.168.1", which the address pattern no longer matches.
    return strip_control_chars_limited(cleaned, k_feedback_line_max_chars);
}

// The lines of the log: "\n" ends a line, a "\r" before it goes, an empty piece at the end is none.
std::vector<std::string_view> log_lines(std::string_view log) {
    // The pieces are views into `log`, which must outlive them. "a\r\n\nb" gives "a", "" and "b";
    // the empty line in the middle counts.
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        // Without a "\n" the last piece keeps its "\r"; `strip_control_chars_limited` drops it
        // later if the line is kept.
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    }
    return lines;
}

struct KeptLines {
    std::deque<std::string> lines;
    std::size_t bytes = 0;  // each line with one separator byte
    // Counts both the lines that were refused and those pushed out of the window.
    std::uint64_t omitted = 0;
};

KeptLines keep_tagged_lines(std::string_view log) {
    KeptLines kept;
    for (const std::string_view line : log_lines(log)) {
        std::optional<std::string> cleaned = redact_line(line);
        if (!cleaned) {
            ++kept.omitted;
            continue;
        }
        kept.bytes += cleaned->size() + 1;
        kept.lines.push_back(std::move(*cleaned));
        // Drops from the front until the window fits. A cleaned line has at most 4096 characters
        // of up to 4 bytes, so 16,385 bytes with its separator; the line just added therefore
        // always stays.
        while (kept.bytes > k_feedback_kept_lines_max_bytes) {
            kept.bytes -= kept.lines.front().size() + 1;
            kept.lines.pop_front();
            ++kept.omitted;
        }
    }
    return kept;
}

// Puts separators between lines only, so the text is one byte shorter than `KeptLines::bytes` when
// there are lines.
std::string joined(const std::deque<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += lines[index];
    }
    return text;
}

// Reads the record without changing it; storing the result is left to the callers. The board name
// is filtered, while the outcome, creation time and report id go in as they are. The CPU count may
// be 0, which is what the standard library answers when it cannot tell.
std::string build_report(const FeedbackRecord& record) {
    const KeptLines kept = keep_tagged_lines(record.log);
    json::Object report;
    report.set("appVersion", json::Value{version::k_application_version});
    report.set("arch", json::Value{engine::toolchain_identity::host_arch()});
    report.set("createdAt", json::Value{record.created_at});
    report.set("elapsedMs", json::Value{record.elapsed_ms});
    report.set("fqbn", json::Value{sanitize_log_chars_limited(record.fqbn, k_feedback_fqbn_max_chars)});
    report.set("log", json::Value{joined(kept.lines)});
    report.set("logicalCpus", json::Value{std::thread::hardware_concurrency()});
    report.set("omittedLines", json::Value{kept.omitted});
    report.set("os", json::Value{engine::toolchain_identity::k_host_os});
    report.set("outcome", json::Value{record.outcome});
    report.set("reportId", json::Value{record.report_id});
    report.set("schema", json::Value{1});
    return json::write(json::Value{std::move(report)}, json::Layout::compact_sorted);
}

}  // namespace

std::string strip_control_chars_limited(std::string_view text, std::size_t limit) {
    std::string kept;
    std::size_t count = 0;
    // `limit` counts characters, not bytes: "aéb" with a limit of 2 gives "aé", which is three
    // bytes. Dropped characters do not use up the limit.
    for (std::size_t offset = 0; offset < text.size() && count < limit;) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        offset += step.length;
        const char32_t c = step.valid ? step.code_point : U'\uFFFD';
        if ((c < 32 && c != U'\t') || (c >= 127 && c <= 159)) {
            continue;
        }
        text::append_utf8(kept, c);
        ++count;
    }
    return kept;
}

std::string sanitize_log_chars_limited(std::string_view text, std::size_t limit) {
    constexpr std::string_view allowed = "_:,=.+-";
    std::string kept;
    // Goes byte by byte. Both bytes of "é" fail the test and vanish, so the result is pure ASCII
    // and its size equals its character count.
    for (const char c : text) {
        if (kept.size() == limit) {
            break;
        }
        if (text::is_ascii_alphanumeric(c) || allowed.find(c) != std::string_view::npos) {
            kept.push_back(c);
        }
    }
    return kept;
}

// The reference points into the record and holds only while the record and its report stay in
// place.
const std::string& redact_feedback_log(FeedbackRecord& record) {
    if (!record.report) {
        record.report = build_report(record);
    }
    return *record.report;
}

Result<std::string> fixed_feedback_report(FeedbackState& state, std::string_view run_id,
                                          std::string_view missing) {
    // The record under the lock: its report when it has one, else a copy to build one from.
    const auto stored = [&](const auto& use) -> Result<std::string> {
        auto held = state.records.lock();
        if (held.damaged()) {
            return fail(std::string(k_feedback_state_unavailable));
        }
        FeedbackRecord* record = find_feedback_record(*held, run_id);
        if (record == nullptr) {
            return fail(std::string(missing));
        }
        // The text is copied into the result while `held` still locks the store, so no reference
        // to the record escapes.
        return use(*record);
    };
    // Filled only when the record has no report yet; the empty string returned in that case is a
    // placeholder and is overwritten below.
    std::optional<FeedbackRecord> copy;
    std::string report = ZARN_TRY(stored([&](const FeedbackRecord& record) {
        if (!record.report) {
            copy = record;
        }
        return record.report.value_or(std::string());
    }));
    if (!copy) {
        return report;
    }
    report = build_report(*copy);
    // The store was unlocked during the build, so the record is searched again. If it has been
    // evicted, the caller gets `missing`; if another thread stored a report meanwhile, that one is
    // returned and this one is dropped.
    return stored([&](FeedbackRecord& record) {
        if (!record.report) {
            record.report = std::move(report);
        }
        return *record.report;
    });
}

Result<json::Value> preview_compile_feedback(FeedbackState& state, std::string_view run_id) {
    // Called before `held` is taken, since it locks the store itself. The record can disappear
    // between the two, hence the second lookup below.
    std::string report = ZARN_TRY(fixed_feedback_report(state, run_id, k_feedback_preview_missing));
    auto held = state.records.lock();
    if (held.damaged()) {
        return fail(std::string(k_feedback_state_unavailable));
    }
    const FeedbackRecord* record = find_feedback_record(*held, run_id);
    if (record == nullptr) {
        return fail(std::string(k_feedback_preview_missing));
    }
    json::Object preview;
    // The receipt and the submitting flag show the record as it is now, unlike the report text,
    // which is fixed. No receipt gives JSON null.
    preview.set("receipt", record->receipt ? json::to_value(*record->receipt) : json::Value{});
    preview.set("report", json::Value{std::move(report)});
    preview.set("submitting", json::Value{record->submitting});
    return json::Value{std::move(preview)};
}

}  // namespace zarn::app::accel
