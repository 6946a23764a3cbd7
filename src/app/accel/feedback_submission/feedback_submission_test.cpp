/*
 * Drives feedback submission against a loopback HTTP server that plays the service: handlers are
 * registered per path and the requests they received are read back. The fixture stores one
 * finished build, run-1, and points the base address setting at that server. Its tests submit
 * through the shared command context, then check the receipt or error text, the state left on the
 * stored record and the requests that arrived. The tests at the end call the installation id and
 * proof-of-work functions directly, without a server.
 */
#include "app/accel/feedback_submission/feedback_submission.hpp"

#include <gtest/gtest.h>

#include "app/accel/compile_feedback/feedback_report.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "platform/http/loopback_server.hpp"

namespace zarn::app::accel {
namespace {

using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;
using platform::http::testing::ReceivedRequest;

constexpr std::string_view k_challenge_path = "/zarn-feedback/v1/challenge";
constexpr std::string_view k_reports_path = "/zarn-feedback/v1/reports";

// Returns a copy because the parse result is a temporary that ends with the statement; a reference
// into it would dangle.
json::Object parsed_object(std::string_view text) {
    return json::parse(text).value().as_object();
}

// `extra_headers` is raw header text, so each header in it brings its own CRLF, as the redirect
// row below does.
CannedResponse answer(int status, std::string body, std::string extra_headers = "") {
    CannedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.extra_headers = std::move(extra_headers);
    return response;
}

// Checks a proof independently of the solver. Eight hex digits are the digest's first 32 bits, and
// the shift keeps the top `difficulty` of them: 12 shifts by 20 and leaves the first three hex
// digits, which must be 000. `difficulty` has to be 1 to 32, as a shift by the full width is
// undefined.
bool solves(const std::string& ticket, std::uint64_t nonce, unsigned difficulty) {
    const std::string hex = hash::sha256_hex(ticket + ":" + std::to_string(nonce));
    const std::uint32_t head = static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
    return (head >> (32 - difficulty)) == 0;
}

class FeedbackSubmission : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    FeedbackSubmission() {
        // The base ends in a slash here, while the unreachable-server case below uses one without,
        // so both forms are joined with an endpoint.
        environment[std::string(k_feedback_base_url_setting)] = server.base_url() + "/zarn-feedback/v1/";
        // The log contains a home directory path so that the report has something to replace; a
        // later test looks for the replacement text.
        store_feedback_record(*context.feedback,
                              FinishedBuild{.run_id = "run-1",
                                            .fqbn = "arduino:avr:uno",
                                            .outcome = k_feedback_outcome_success,
                                            .log = "[INFO] built in /home/ada/Blink\nplain line\n"});
    }

    // The report the user saw, as the preview shows it.
    std::string previewed_report() {
        return preview_compile_feedback(*context.feedback, "run-1")
            .value()
            .as_object()
            .find("report")
            ->as_string();
    }

    // The id is copied out while the temporary lock handle still lives. The front record is the
    // one the constructor stored.
    std::string report_id() { return context.feedback->records.lock()->front().report_id; }

    // The service: a challenge of `difficulty` for every report, a receipt for every valid proof.
    void serve_challenges(unsigned difficulty) {
        // The difficulty is captured by value because the handler runs after this function has
        // returned. Doubled braces are format escapes: 12 gives {"ticket":"t-1","difficulty":12}.
        server.respond(std::string(k_challenge_path), [difficulty](const ReceivedRequest&) {
            return answer(200, fmt::format(R"({{"ticket":"t-1","difficulty":{}}})", difficulty));
        });
        server.respond(std::string(k_reports_path), [difficulty](const ReceivedRequest& request) {
            // The payload is a JSON string that itself holds the report's JSON, hence the second
            // parse. Sent this way, the report keeps the exact text its digest was computed over.
            const json::Object body = parsed_object(request.body);
            const json::Object report = parsed_object(body.find("payload")->as_string());
            if (!solves(body.find("ticket")->as_string(), body.find("nonce")->as_u64(), difficulty)) {
                return answer(400, "{}");
            }
            // The receipt echoes the id found in the report, since one that names another report
            // is refused as a mismatch.
            return answer(
                201, fmt::format(R"({{"receipt":{{"reportId":"{}","receivedAt":"2026-12-18T12:00:00Z"}}}})",
                                 report.find("reportId")->as_string()));
        });
    }

    std::size_t requests_to(std::string_view path) {
        std::size_t count = 0;
        for (const ReceivedRequest& request : server.received()) {
            // Matching at position 0 with a space after the path counts only POSTs to exactly that
            // path, not to a longer one that starts with it.
            count += request.head.find(fmt::format("POST {} ", path)) == 0 ? 1 : 0;
        }
        return count;
    }

    // A submitting flag left set would make the next attempt fail as already in flight, so every
    // failure has to clear it.
    void expect_record_unsent() {
        auto held = context.feedback->records.lock();
        EXPECT_FALSE(held->front().submitting);
        EXPECT_FALSE(held->front().receipt);
    }

    LoopbackServer server{{}};
};

TEST_F(FeedbackSubmission, ProvesWorkSendsThePreviewedReportAndKeepsTheReceipt) {
    // 12 is the lowest difficulty accepted, which keeps the real proof of work short: about 4096
    // hashes on average.
    serve_challenges(12);
    // Taken before the submission, so the later comparisons show that the text sent is the text
    // the user had already seen.
    const std::string report = previewed_report();
    const auto receipt = submit_compile_feedback(context, "run-1");
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->report_id, report_id());
    EXPECT_EQ(receipt->received_at, "2026-12-18T12:00:00Z");

    const std::vector<ReceivedRequest> received = server.received();
    ASSERT_EQ(received.size(), 2U);
    for (const ReceivedRequest& request : received) {
        EXPECT_NE(request.head.find("Content-Type: application/json"), std::string::npos);
        EXPECT_NE(request.head.find("User-Agent: Zarn-Compile-Feedback/1"), std::string::npos);
    }
    // Nothing in the fixture writes this file; the submission creates it. The id is compared as
    // the raw file content, so a trailing newline in the file would fail the check.
    const std::string installation_id =
        zarn::testing::read_file(temp / "desktop" / "feedback-installation-id");
    // Comparing the whole body fixes the key order as well as the values, and ties the digest to
    // the previewed text.
    EXPECT_EQ(received[0].body, fmt::format(R"({{"digest":"{}","installationId":"{}","reportId":"{}"}})",
                                            hash::sha256_hex(report), installation_id, report_id()));
    const json::Object sent = parsed_object(received[1].body);
    EXPECT_EQ(sent.find("payload")->as_string(), report);
    EXPECT_TRUE(received[1].body.starts_with(R"({"nonce":)"));

    // Sent once: the receipt answers every later call, without a request.
    const auto again = submit_compile_feedback(context, "run-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *receipt);
    EXPECT_EQ(server.received().size(), 2U);
    // The records are locked only after the last submission, which works on the same records.
    auto held = context.feedback->records.lock();
    EXPECT_EQ(held->front().receipt, *receipt);
    EXPECT_FALSE(held->front().submitting);
}

TEST_F(FeedbackSubmission, TheCommandAnswersTheReceiptRecord) {
    serve_challenges(12);
    const auto answer =
        call_body(feedback_command_bodies(), "submit_compile_feedback", R"({"runId":"run-1"})");
    ASSERT_TRUE(answer);
    // The command puts reportId before receivedAt, and this textual comparison holds it to that
    // order.
    EXPECT_EQ(json::write(*answer),
              fmt::format(R"({{"reportId":"{}","receivedAt":"2026-12-18T12:00:00Z"}})", report_id()));
    const auto missing =
        call_body(feedback_command_bodies(), "preview_compile_feedback", R"({"runId":"run-2"})");
    ASSERT_FALSE(missing);
    // A failed command answers with the bare message as a JSON string, not with an object around
    // it.
    EXPECT_EQ(missing.error(), json::Value{k_feedback_preview_missing});
}

// The report is first built by the submission itself here; the preview afterwards shows that text.
TEST_F(FeedbackSubmission, ASubmissionBeforeAnyPreviewSendsTheTextThePreviewThenShows) {
    serve_challenges(12);
    ASSERT_TRUE(submit_compile_feedback(context, "run-1"));
    const std::vector<ReceivedRequest> received = server.received();
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(parsed_object(received[1].body).find("payload")->as_string(), previewed_report());
    EXPECT_NE(previewed_report().find("[local path removed]"), std::string::npos);
    // Both build a report of up to 512 KiB or wait on the network: never on the event loop.
    for (const std::string_view command : {"preview_compile_feedback", "submit_compile_feedback"}) {
        EXPECT_EQ(feedback_command_bodies().at(command).pool(), dispatch::BodyPool::blocking) << command;
    }
}

TEST_F(FeedbackSubmission, AChallengeReceiptFinishesWithoutWorkWhenItNamesTheReport) {
    struct Row {
        std::string receipt;  // JSON of the challenge answer's "receipt"
        std::optional<std::string_view> error;
    };
    // The accepted receipt has to stay last: once it is stored, later calls are answered from the
    // record and a following row would never reach the server.
    const std::vector<Row> rows = {
        {R"({"reportId":"00000000-0000-4000-8000-000000000000","receivedAt":"x"})",
         k_feedback_receipt_mismatch},
        {"null", k_feedback_receipt_invalid},
        {R"({"reportId":"ID"})", k_feedback_receipt_invalid},
        {R"({"reportId":"ID","receivedAt":5})", k_feedback_receipt_invalid},
        {R"({"reportId":"ID","receivedAt":"2026-12-18"})", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.receipt);
        std::string receipt = row.receipt;
        // The report id is known only at run time, so rows write ID in its place. The search is
        // case sensitive and passes over the "Id" in the key reportId; the null row has no ID and
        // stays unchanged.
        if (const std::size_t id = receipt.find("ID"); id != std::string::npos) {
            receipt.replace(id, 2, report_id());
        }
        server.respond(std::string(k_challenge_path), [receipt](const ReceivedRequest&) {
            return answer(200, R"({"receipt":)" + receipt + "}");
        });
        const auto result = submit_compile_feedback(context, "run-1");
        if (row.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *row.error);
            expect_record_unsent();
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->received_at, "2026-12-18");
        }
    }
    // Covers the accepted row too: a receipt in the challenge answer ends the submission before
    // any report is posted.
    EXPECT_EQ(requests_to(k_reports_path), 0U);
}

TEST_F(FeedbackSubmission, RefusedOrOddChallengeAnswersSendNoReport) {
    // {"x":1} takes 7 bytes and 8185 spaces bring it to exactly 8192. Trailing spaces are still
    // valid JSON, so this body is read and parsed and fails only for its missing ticket; one more
    // space makes it too large.
    const std::string padded = R"({"x":1})" + std::string(k_feedback_answer_max_bytes - 7, ' ');
    struct Row {
        std::string label;
        CannedResponse answer;
        std::string_view error;
    };
    // The redirect points at the reports path, where a followed 307 would repeat the POST and show
    // up in the final count. For the difficulty, 23 and a number beyond 64 bits are abnormal, 11
    // is an invalid challenge, and negative, fractional or text values count as missing. The
    // ticket of 2049 bytes is one over the limit.
    const std::vector<Row> rows = {
        {"409", answer(409, "{}"), k_feedback_status_409},
        {"413", answer(413, "{}"), k_feedback_status_413},
        {"429", answer(429, "{}"), k_feedback_status_429},
        {"503", answer(503, "{}"), k_feedback_status_503},
        {"500", answer(500, "{}"), k_feedback_status_other},
        {"redirect", answer(307, "", fmt::format("Location: {}{}\r\n", server.base_url(), k_reports_path)),
         k_feedback_status_other},
        {"8192 bytes are read", answer(200, padded), k_feedback_ticket_missing},
        {"8193 bytes", answer(200, padded + " "), k_feedback_answer_too_large},
        {"not JSON", answer(200, "<html>"), k_feedback_answer_not_json},
        {"no ticket", answer(200, R"({"difficulty":12})"), k_feedback_ticket_missing},
        {"difficulty 23", answer(200, R"({"ticket":"t","difficulty":23})"), k_feedback_difficulty_abnormal},
        {"huge difficulty",
         answer(200, R"({"ticket":"t","difficulty":340282366920938463463374607431768211455})"),
         k_feedback_difficulty_abnormal},
        {"difficulty -1", answer(200, R"({"ticket":"t","difficulty":-1})"), k_feedback_difficulty_missing},
        {"difficulty 12.5", answer(200, R"({"ticket":"t","difficulty":12.5})"),
         k_feedback_difficulty_missing},
        {"difficulty text", answer(200, R"({"ticket":"t","difficulty":"12"})"),
         k_feedback_difficulty_missing},
        {"difficulty 11", answer(200, R"({"ticket":"t","difficulty":11})"), k_feedback_challenge_invalid},
        {"ticket of 2049 bytes",
         answer(200, R"({"ticket":")" + std::string(2049, 't') + R"(","difficulty":12})"),
         k_feedback_challenge_invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const CannedResponse answer = row.answer;
        server.respond(std::string(k_challenge_path), [answer](const ReceivedRequest&) { return answer; });
        const auto result = submit_compile_feedback(context, "run-1");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, row.error);
        // All rows share one record, so each depends on the row before having left it free to
        // submit again.
        expect_record_unsent();
    }
    EXPECT_EQ(requests_to(k_reports_path), 0U);
}

TEST_F(FeedbackSubmission, AFailedDeliveryMayBeRetriedWithTheSameReport) {
    serve_challenges(12);
    // Replaces only the reports handler, so it must follow serve_challenges; the challenge still
    // succeeds and the refusal meets the report itself.
    server.respond(std::string(k_reports_path), [](const ReceivedRequest&) { return answer(409, "{}"); });
    const auto refused = submit_compile_feedback(context, "run-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, k_feedback_status_409);
    expect_record_unsent();

    serve_challenges(12);
    ASSERT_TRUE(submit_compile_feedback(context, "run-1"));
    const std::vector<ReceivedRequest> received = server.received();
    // Each attempt makes two requests, so 0 and 2 are the challenges and 1 and 3 the reports.
    ASSERT_EQ(received.size(), 4U);
    // Equal challenge bodies mean that the digest, installation id and report id all survive the
    // failed attempt. For the reports only the payload is compared, because ticket and nonce
    // belong to the proof, not to the report.
    EXPECT_EQ(received[0].body, received[2].body);
    EXPECT_EQ(parsed_object(received[1].body).find("payload")->as_string(),
              parsed_object(received[3].body).find("payload")->as_string());
}

TEST_F(FeedbackSubmission, RefusesWhatCannotBeSent) {
    // No record was ever stored for run-2; an unknown run gets the same text as an expired one.
    const auto expired = submit_compile_feedback(context, "run-2");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, k_feedback_expired);

    // Set by hand to stand for a submission still under way, and cleared again below, or the
    // following cases would get the in-flight text instead of their own.
    context.feedback->records.lock()->front().submitting = true;
    const auto twice = submit_compile_feedback(context, "run-1");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, k_feedback_in_flight);
    context.feedback->records.lock()->front().submitting = false;

    // In turn: plain http to a host that is not loopback, a scheme other than http or https even
    // on loopback, and a user name in the address.
    for (const char* address : {"http://example.com/zarn-feedback/v1", "ftp://127.0.0.1/x",
                                "https://user@example.com/zarn-feedback/v1"}) {
        SCOPED_TRACE(address);
        environment[std::string(k_feedback_base_url_setting)] = address;
        const auto refused = submit_compile_feedback(context, "run-1");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, k_feedback_client_failed);
    }

    std::string closed_address;
    {
        // The server is destroyed at the end of this block, which leaves an address that was just
        // in use and now has no listener.
        LoopbackServer closed{{}};
        closed_address = closed.base_url();
    }
    environment[std::string(k_feedback_base_url_setting)] = closed_address + "/zarn-feedback/v1";
    const auto unreachable = submit_compile_feedback(context, "run-1");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message, k_feedback_challenge_unreachable);
    expect_record_unsent();
    EXPECT_TRUE(server.received().empty());
}

TEST_F(FeedbackSubmission, ADamagedInstallationIdStopsTheSubmissionAndStays) {
    zarn::testing::write_tree_file(temp / "desktop" / "feedback-installation-id", "not-an-id");
    const auto refused = submit_compile_feedback(context, "run-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, k_feedback_installation_id_damaged);
    EXPECT_EQ(zarn::testing::read_file(temp / "desktop" / "feedback-installation-id"), "not-an-id");
    // The id is part of the challenge body, so a damaged one has to stop the submission before the
    // first request.
    EXPECT_TRUE(server.received().empty());
    expect_record_unsent();
}

TEST(FeedbackInstallationId, IsCreatedOnceAndReadTrimmed) {
    zarn::testing::TempDir temp;
    // Neither directory exists yet, so creating the id must create the whole path.
    const dispatch::PathResolver root = [&]() -> Result<std::filesystem::path> { return temp / "a" / "b"; };
    const auto first = load_feedback_installation_id(root);
    ASSERT_TRUE(first) << first.error().message;
    // A UUID in text form is 32 hex digits and 4 hyphens.
    EXPECT_EQ(first->size(), 36U);
    EXPECT_EQ(zarn::testing::read_file(temp / "a" / "b" / "feedback-installation-id"), *first);
    EXPECT_EQ(load_feedback_installation_id(root).value(), *first);

    // An existing id is trimmed but not normalised: the newline goes, while braces and capitals
    // come back as written.
    zarn::testing::write_file(temp / "a" / "b" / "feedback-installation-id",
                              "{0F8F4A52-8C1E-4D6B-9A57-3C3F6C1D2E10}\n");
    EXPECT_EQ(load_feedback_installation_id(root).value(), "{0F8F4A52-8C1E-4D6B-9A57-3C3F6C1D2E10}");

    // A regular file stands where a parent directory is needed, so the directory cannot be
    // created.
    zarn::testing::write_file(temp / "file", "");
    const dispatch::PathResolver below_file = [&]() -> Result<std::filesystem::path> {
        return temp / "file" / "x";
    };
    EXPECT_EQ(load_feedback_installation_id(below_file).error().message, k_feedback_settings_uncreatable);
    const dispatch::PathResolver unresolved = []() -> Result<std::filesystem::path> {
        return fail("no home");
    };
    // The resolver's own message does not reach the caller; the fixed text takes its place.
    EXPECT_EQ(load_feedback_installation_id(unresolved).error().message, k_feedback_settings_unreadable);
}

TEST(FeedbackProofOfWork, FindsTheFirstNonceWithEnoughLeadingZeroBits) {
    const auto nonce = solve_feedback_challenge("ticket-a", 14);
    ASSERT_TRUE(nonce);
    EXPECT_TRUE(solves("ticket-a", *nonce, 14));
    // Testing each smaller nonce shows that the result is the first solution and not just a valid
    // one.
    for (std::uint64_t earlier = 0; earlier < *nonce; ++earlier) {
        ASSERT_FALSE(solves("ticket-a", earlier, 14)) << earlier;
    }

    // A clock that has moved on by ten seconds at its second reading.
    int readings = 0;
    // The first reading gives the start and every later one is exactly ten seconds on, so reaching
    // the limit already counts as a timeout. The counter is captured by reference, so copies of
    // the clock share it.
    const auto late_clock = [&readings] {
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(readings++ == 0 ? 0 : 10);
    };
    // 22 bits take about four million hashes on average, which leaves the solver time to read the
    // clock again before it finds a nonce.
    EXPECT_EQ(solve_feedback_challenge("ticket-a", 22, late_clock).error().message, k_feedback_work_timeout);
}

}  // namespace
}  // namespace zarn::app::accel
