/*
 * Exercises the acceptance page from both ends: pages rendered from a fixture report, and
 * hand-written pages given straight to the sanitizer. `render` runs the summary step and then the
 * renderer with a fixed time, so two runs over one report can be compared byte for byte. Cases
 * change one field of the valid fixture at a time and look for exact fragments or exact error
 * texts, so a change of wording or markup in the renderer has to be matched here.
 */
#include "app/export/report_html.hpp"

#include <gtest/gtest.h>

#include "app/export/acceptance_fixture.hpp"
#include "app/export/acceptance_report.hpp"

namespace zarn::app::exports {
namespace {

using namespace testing;

// A refusal from the summary step is passed on just like one from the renderer, so a case can
// expect either error without knowing which step raised it.
Result<std::string> render(const json::Value& report) {
    const auto summary = summarize_acceptance_report(report);
    if (!summary) {
        return std::unexpected(summary.error());
    }
    return render_acceptance_report_html(report, *summary, "2026-12-18T13:00:00.000Z");
}

TEST(ReportHtml, RendersDeterministicallyWithEveryValueEscaped) {
    // The third argument is JSON text, so the project name itself is `<b>&"'x`, which holds all
    // five characters that the expected title shows as entities.
    const auto report = with(valid_report(), "project.name", R"("<b>&\"'x")");
    const auto page = render(report);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*page, render(report).value());
    EXPECT_TRUE(page->starts_with("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"));
    EXPECT_NE(page->find("<title>&lt;b&gt;&amp;&quot;&#39;x - Zarn 项目验收报告</title>"), std::string::npos);
    EXPECT_EQ(page->find("<b>"), std::string::npos);
    EXPECT_NE(page->find("<div>未填写</div>"), std::string::npos);
    EXPECT_NE(page->find("<div>a<br>b<br>c<br>d</div>"), std::string::npos);
    EXPECT_NE(page->find("<li>Servo @ 1.2.1 <code>bbbbbbbbbbbb…</code></li>"), std::string::npos);
    // 924 is below 1024 and stays in bytes, while 31.5 KiB is what 32256 bytes come to (32256 /
    // 1024).
    EXPECT_NE(page->find("<div class=\"value\">924 B / 31.5 KiB</div>"), std::string::npos);
    EXPECT_NE(page->find("<h2>证据边界</h2><ul><li>编译通过不等于外设已验证</li></ul>"), std::string::npos);
    EXPECT_TRUE(page->ends_with("本报告不自动生成积木截图。</p></body></html>"));
}

// Whether the text holds a CJK ideograph or CJK punctuation.
bool has_cjk(std::string_view text) {
    // Looks for three-byte UTF-8 sequences, and `i + 2 < size` keeps short texts from wrapping
    // below zero. The ellipsis (E2 80 A6) and the middle dot (C2 B7) of the English page fall
    // outside the tested leads.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // U+3000-U+9FFF lead with E3-E9; the full-width forms U+FF00-U+FFEF with EF BC-BF.
        if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && next >= 0xBC)) {
            return true;
        }
    }
    return false;
}

TEST(ReportHtml, AnEnglishReaderGetsTheWholePageInEnglish) {
    // The report's own free texts are replaced by English ones first, so any CJK left on the page
    // must come from the renderer's wording.
    auto report = with(valid_report(), "project.name", R"("Blink")");
    report = with(report, "limitations", R"(["A passing compile does not verify the peripherals"])");
    report = with(report, "history.note", R"("Local checkpoints")");
    report = with(report, "build.resourceGrowth.summary", R"("none")");
    report = with(report, "health.summary", R"j("No certain errors, 1 warning(s)")j");
    report = with(report, "notes.testRecords", "null");
    const auto summary = summarize_acceptance_report(report);
    ASSERT_TRUE(summary) << summary.error().message;
    const auto page =
        render_acceptance_report_html(report, *summary, "2026-12-18T13:00:00.000Z", InterfaceLanguage::en_us);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_FALSE(has_cjk(*page)) << *page;
    EXPECT_TRUE(page->starts_with("<!doctype html><html lang=\"en-US\">"));
    EXPECT_NE(page->find("<title>Blink - Zarn project acceptance report</title>"), std::string::npos);
    EXPECT_NE(page->find("<div>Pass 1 · warnings 1 · problems 0 · notes 0</div>"), std::string::npos);
    EXPECT_NE(page->find("<li>Servo @ 1.2.1 <code>bbbbbbbbbbbb…</code></li>"), std::string::npos);
    // The Chinese page of the same report is still the one a Chinese reader gets.
    const auto chinese = render_acceptance_report_html(report, *summary, "2026-12-18T13:00:00.000Z");
    ASSERT_TRUE(chinese);
    EXPECT_TRUE(has_cjk(*chinese));
}

TEST(ReportHtml, RefusesActiveContentAndMalformedDisplayMembers) {
    struct Case {
        std::string path, value, expected;
    };
    // Escaping leaves the words `URL (x)` and `@import` intact, so the first two rows are refused
    // although no tag is opened. The last row shows that a count written 3.0 is not taken as an
    // integer.
    const std::vector<Case> cases = {
        {"notes.testRecords", R"j("see URL (x)")j",
         "project.zarnpkg 可打印 HTML 含脚本、事件、外链或主动内容"},
        {"notes.circuitDescription", R"("@import 'a'")",
         "project.zarnpkg 可打印 HTML 含脚本、事件、外链或主动内容"},
        {"notes.extra", "null", "项目验收报告字段 notes.extra 未在固定 schema 中声明"},
        {"limitations", R"(["  "])", "项目提交包缺少有效字段 limitations[0]"},
        {"project.structure.blockTypes", R"([{"type": "a", "count": 3.0}])",
         "项目提交包字段 project.structure.blockTypes[0].count 必须是非负整数"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const auto page = render(with(valid_report(), row.path, row.value));
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message, row.expected);
    }
    // An event handler word in a note is escaped text and cannot open a tag.
    EXPECT_TRUE(render(with(valid_report(), "notes.testRecords", R"j("<img onerror=alert(1)>")j")));
}

// The doctype matches in any letter case but must be the very first bytes: one leading space or a
// cut-off doctype is refused.
TEST(ReportHtml, SanitizerNeedsTheDoctypeAndNoActiveElements) {
    EXPECT_TRUE(sanitize_report_html("<!DOCTYPE HTML><p>x</p>"));
    for (const std::string page :
         {" <!doctype html>", "<!doctype html><img src=x>", "<!doctype html><a href='https://x'>",
          "<!doctype html><p style=\"background:url(x)\">", "<!doctype"}) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(sanitize_report_html(page));
    }
    EXPECT_EQ(format_byte_count(1023), "1023 B");
    EXPECT_EQ(format_byte_count(1024), "1.0 KiB");
    // The unit is chosen before rounding: 1048575 is one byte short of a MiB, so it stays in KiB
    // and 1023.999 is shown as 1024.0.
    EXPECT_EQ(format_byte_count(1048575), "1024.0 KiB");
    EXPECT_EQ(format_byte_count(1048576), "1.00 MiB");
}

}  // namespace
}  // namespace zarn::app::exports
