/*
 * Checks what a feedback report keeps, what it removes and that its text stays fixed. The report
 * tests build a record by hand, have it redacted and parse the JSON again to look at single
 * fields. The preview test goes through the store and changes the stored record between calls, to
 * tell the fixed report from the fields that are read afresh.
 */
#include "app/accel/compile_feedback/feedback_report.hpp"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::app::accel {
namespace {

// Sets no report, so the first redaction builds one from `log`.
FeedbackRecord record_with_log(std::string log) {
    return FeedbackRecord{.run_id = "run-1",
                          .report_id = "0f8f4a52-8c1e-4d6b-9a57-3c3f6c1d2e10",
                          .fqbn = "arduino:avr:uno",
                          .outcome = "success",
                          .created_at = "2026-12-18T10:00:00.250+00:00",
                          .log = std::move(log),
                          .report = std::nullopt,
                          .receipt = std::nullopt,
                          .elapsed_ms = 1234};
}

// Fixes the report in `record`. A second call returns the same text even if the log was changed,
// so a test with another log needs a new record.
json::Object report_of(FeedbackRecord& record) {
    return json::parse(redact_feedback_log(record)).value().as_object();
}

std::string kept_log(std::string log) {
    FeedbackRecord record = record_with_log(std::move(log));
    return report_of(record).find("log")->as_string();
}

TEST(FeedbackReport, KeepsTaggedLinesWithWhatIdentifiesTheUserRemoved) {
    struct Row {
        std::string line;
        std::string kept;
    };
    // Some rows show how far a pattern reaches. A drive path runs to the end of the line and takes
    // ":3: error" with it, while a UNC path stops at the first space and keeps "here". "GHP_xyz_9"
    // shows that case is ignored. In the last row the bytes c2 85 are U+0085, a control character
    // above 127, so they go along with 01 and 7f, while the TAB stays.
    const std::vector<Row> rows = {
        {"[INFO] wifi password: hunter2 and more", "[INFO] wifi [secret removed]"},
        {"[WARN] SSID=home-net", "[WARN] [secret removed]"},
        {"[INFO] Api_Key = abc", "[INFO] [secret removed]"},
        {R"([WARN] opening "C:\Users\bob\x.ino" and 'y' now)",
         "[WARN] opening [quoted text removed] and [quoted text removed] now"},
        {R"([ERROR] at C:\Users\bob\sketch.ino:3: error)", "[ERROR] at [local path removed]"},
        {R"([ERROR] share \\server\folder\x.h here)", "[ERROR] share [local path removed] here"},
        {"[DIAG] build in /home/bob/Blink/x.cpp failed", "[DIAG] build in [local path removed]"},
        {"[INFO] Build Directory: /run/user/0/zarn/ZARN_Builds/abc",
         "[INFO] Build Directory: [local path removed]"},
        {"[INFO] keys sk-abcDEF123 and GHP_xyz_9 and github_pat_11AB",
         "[INFO] keys [token or URL removed] and [token or URL removed] and [token or URL removed]"},
        {"[INFO] auth Bearer abc.def-ghi done", "[INFO] auth [token or URL removed] done"},
        {"[INFO] fetch https://example.com/x?y=1 done", "[INFO] fetch [token or URL removed] done"},
        {"[INFO] board 192.168.1.20 mac AA:BB:CC:DD:EE:FF or 01-23-45-67-89-ab",
         "[INFO] board [network address removed] mac [network address removed] or [network address removed]"},
        {"[Timing WARN] slow step", "[Timing WARN] slow step"},
        {"[信息] 编译完成", "[信息] 编译完成"},
        {"[NativeGraph transition] ok", "[NativeGraph transition] ok"},
        {"[INFO] tab\tkept\x01\x7f gone\xc2\x85", "[INFO] tab\tkept gone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // The added "\n" ends the line and does not come back, because the report puts separators
        // between lines only.
        EXPECT_EQ(kept_log(row.line + "\n"), row.kept);
    }
}

TEST(FeedbackReport, LeavesOutAndCountsUntaggedLines) {
    FeedbackRecord record = record_with_log(
        "plain compiler output\r\n[ZARN_BUILD_MODE] native-relink-compile-only\n[ZARN_DIAG] x=1\n"
        "\n[ZARN STRUCTURED COMPILE EVIDENCE]\nCached build (Exact Match)\n");
    json::Object report = report_of(record);
    EXPECT_EQ(report.find("log")->as_string(), "");
    // Six lines, the empty one among them; the "\n" at the very end adds none. "[ZARN_DIAG]" is
    // untagged although it contains DIAG.
    EXPECT_EQ(report.find("omittedLines")->as_u64(), 6U);

    // A new record replaces the old one together with its fixed report. Its last line has no "\n"
    // and still counts as a line.
    record = record_with_log("[INFO] one\r\nuntagged\n[DIAG] two");
    report = report_of(record);
    EXPECT_EQ(report.find("log")->as_string(), "[INFO] one\n[DIAG] two");
    EXPECT_EQ(report.find("omittedLines")->as_u64(), 1U);
}

TEST(FeedbackReport, BoundsEachLineAndDropsTheOldestLinesBeyondTheWindow) {
    const std::string long_line = "[INFO] " + std::string(4993, 'x');
    // The line has 7 + 4993 = 5000 characters and is cut to the first 4096.
    EXPECT_EQ(kept_log(long_line), long_line.substr(0, k_feedback_line_max_chars));

    // 70 lines of 4000 bytes and a separator each: the window holds the last 61.
    std::string log;
    for (int i = 0; i < 70; ++i) {
        // Starting at 100 keeps the number at three digits, and the filler makes up the rest, so
        // each line has exactly 4000 bytes.
        const std::string head = "[INFO] " + std::to_string(100 + i) + " ";
        log += head + std::string(4000 - head.size(), 'y') + "\n";
    }
    FeedbackRecord record = record_with_log(log);
    const json::Object report = report_of(record);
    const std::string& kept = report.find("log")->as_string();
    // 61 lines take 61 * 4001 = 244,061 bytes and fit into 245,760; a 62nd would make 248,062. The
    // nine oldest, 100 to 108, are therefore dropped and 109 comes first.
    EXPECT_TRUE(kept.starts_with("[INFO] 109 ")) << kept.substr(0, 16);
    // One byte less than the window's count, since no separator follows the last line.
    EXPECT_EQ(kept.size(), 61U * 4001U - 1U);
    EXPECT_EQ(report.find("omittedLines")->as_u64(), 9U);
}

TEST(FeedbackReport, NamesTheRunAndTheRealMachineInKeyOrder) {
    FeedbackRecord record = record_with_log("[INFO] ok\n");
    // The space, the slash and the "é" are not allowed in the reported board name and disappear
    // without a substitute; the comma, "+" and "-" stay.
    record.fqbn = "arduino:avr:nano:cpu=atmega328old, x/y+é-1";
    const json::Object report = report_of(record);
    std::vector<std::string> keys;
    for (const json::Member& member : report) {
        keys.push_back(member.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "arch", "createdAt", "elapsedMs", "fqbn", "log",
                                              "logicalCpus", "omittedLines", "os", "outcome", "reportId",
                                              "schema"}));
    struct utsname names {};
    // The machine name comes from the running kernel, so the test expects the report to name the
    // real architecture and not a fixed one.
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(report.find("os")->as_string(), "linux");
    EXPECT_EQ(report.find("arch")->as_string(), names.machine);
    EXPECT_EQ(report.find("fqbn")->as_string(), "arduino:avr:nano:cpu=atmega328old,xy+-1");
    EXPECT_EQ(report.find("createdAt")->as_string(), record.created_at);
    EXPECT_EQ(report.find("elapsedMs")->as_u64(), 1234U);
    EXPECT_EQ(report.find("reportId")->as_string(), record.report_id);
    EXPECT_EQ(report.find("outcome")->as_string(), "success");
    EXPECT_EQ(report.find("schema")->as_u64(), 1U);
    EXPECT_GT(report.find("logicalCpus")->as_u64(), 0U);
    // The compact layout has no line breaks, and JSON writes a newline inside a string as an
    // escape, so the report is a single line.
    EXPECT_EQ(record.report->find('\n'), std::string::npos);
}

TEST(FeedbackPreview, AnswersTheSameReportEveryTime) {
    FeedbackState state;
    store_feedback_record(state, FinishedBuild{.run_id = "run-1",
                                               .fqbn = "arduino:avr:uno",
                                               .outcome = k_feedback_outcome_failed,
                                               .log = "[ERROR] in /home/bob/x.ino\n"});
    const auto first = preview_compile_feedback(state, "run-1");
    ASSERT_TRUE(first) << first.error().message;
    const json::Object& preview = first->as_object();
    EXPECT_TRUE(preview.find("receipt")->is_null());
    EXPECT_FALSE(preview.find("submitting")->as_bool());
    // The report is a string that holds JSON, not a nested object, so the test searches its text.
    EXPECT_NE(preview.find("report")->as_string().find(R"("log":"[ERROR] in [local path removed]")"),
              std::string::npos);

    // Later changes of the record's log do not change what the user saw.
    state.records.lock()->front().log = "[ERROR] other\n";
    // A report built again would now contain "other"; equal text shows that the first one was
    // reused.
    const auto second = preview_compile_feedback(state, "run-1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->as_object().find("report")->as_string(), preview.find("report")->as_string());

    // Written straight into the record, as if a submission had finished. The next preview must
    // show it although the report text is already fixed.
    state.records.lock()->front().receipt = records::Receipt{"r", "2026-12-18"};
    const auto sent = preview_compile_feedback(state, "run-1");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->as_object().find("receipt")->as_object().find("reportId")->as_string(), "r");

    // An unknown run id gives an error with the message for the user, not an empty preview.
    const auto missing = preview_compile_feedback(state, "run-2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, k_feedback_preview_missing);
}

}  // namespace
}  // namespace zarn::app::accel
