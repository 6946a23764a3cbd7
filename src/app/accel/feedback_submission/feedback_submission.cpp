/*
 * Delivers a compile feedback report to the service and keeps the receipt.
 * `submit_compile_feedback` claims the run's record and fetches its report;
 * `deliver_feedback_report` then posts the report's digest for a challenge, solves the proof of
 * work and posts the report with the nonce. The claim and its end take the records lock briefly;
 * in between, the record's `submitting` flag keeps a second submission out until `SubmissionEnd`
 * clears it. The command bodies hand failures on as JSON strings.
 */
#include "app/accel/feedback_submission/feedback_submission.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "app/accel/compile_feedback/feedback_report.hpp"
#include "app/accel/compile_feedback/feedback_state.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
using platform::http::StreamStep;

constexpr std::size_t k_installation_id_max_bytes = 4096;
constexpr std::chrono::seconds k_work_time_limit{10};
constexpr std::uint64_t k_work_clock_interval = 16'384;
constexpr std::chrono::seconds k_connect_time{10};
constexpr std::chrono::seconds k_request_time{30};

// A damaged id is an error and is not replaced by a new one. White space around it, such as a
// final newline, is allowed, and the rest is returned as stored, without being rewritten.
Result<std::string> installation_id_text(std::string_view stored) {
    const std::string_view trimmed = text::trim_white_space(stored);
    if (!uuid::uuid_digits(trimmed)) {
        return fail(std::string(k_feedback_installation_id_damaged));
    }
    return std::string(trimmed);
}

// A new id, written whole or not at all; an id that another submission wrote first wins.
Result<std::string> create_installation_id(const fs::path& file) {
    const auto id = uuid::random_uuid_v4();
    if (!id) {
        return fail(std::string(k_feedback_settings_unsaved));
    }
    const std::string text = uuid::to_hyphenated_text(*id);
    if (auto created = platform::fs::AtomicFile::create(file); created && created->write(text)) {
        // `keep` lets an existing file stand, so of two submissions creating an id at once one
        // commit fails and its id is dropped in favour of the stored one.
        if (created->commit(platform::fs::ExistingFile::keep)) {
            return text;
        }
    }
    const auto stored = platform::fs::read_regular_file_bounded(file, k_installation_id_max_bytes);
    if (!stored) {
        return fail(std::string(k_feedback_settings_unsaved));
    }
    return installation_id_text(*stored);
}

// The service's base address: the setting when given, else the built-in HTTPS address.
Result<std::string> feedback_base_url(const dispatch::EnvironmentLookup& environment) {
    std::string url(k_feedback_default_base_url);
    if (const auto setting = environment(k_feedback_base_url_setting)) {
        if (const std::string_view trimmed = text::trim_white_space(*setting); !trimmed.empty()) {
            url = trimmed;
        }
    }
    // Paths are appended later, so a base ending in `/api//` is cut to `/api` and gives
    // `/api/challenge`.
    while (url.ends_with('/')) {
        url.pop_back();
    }
    const auto parts = platform::http::parse_url(url);
    // A query or fragment would swallow the path appended later. Plain HTTP is accepted for
    // loopback addresses alone, as it would carry the report unencrypted over a network.
    const bool allowed =
        parts && !parts->has_user && !parts->has_query && !parts->has_fragment &&
        (parts->scheme == "https" || (parts->scheme == "http" && platform::http::is_loopback_url(url)));
    if (!allowed) {
        return fail(std::string(k_feedback_client_failed));
    }
    return url;
}

// One JSON POST and its judged answer; `unreachable` when it could not be sent or nothing came back.
Result<json::Value> post_json(std::string url, const json::Object& body, std::string_view unreachable) {
    auto stream = platform::http::HttpStream::open(platform::http::HttpCall{
        .method = platform::http::HttpMethod::post,
        .url = std::move(url),
        .headers = {"Content-Type: application/json", "User-Agent: Zarn-Compile-Feedback/1"},
        .body = json::write(json::Value{body}),
        .total_time = k_request_time,
        .connect_time = k_connect_time,
    });
    if (!stream) {
        return fail(std::string(k_feedback_client_failed));
    }
    // An error status is also a head that arrived; it passes here and is judged by
    // `describe_feedback_http_status`. The passed text tells a lost challenge from an unconfirmed
    // report.
    if (stream->wait_head({}).kind != StreamStep::Kind::end) {
        return fail(std::string(unreachable));
    }
    return describe_feedback_http_status(*stream);
}

// Takes a pointer so that a member lookup can be passed straight on: a missing receipt is null and
// fails as invalid. A receipt for another report is refused, so it does not reach the record.
Result<records::Receipt> checked_receipt(const json::Value* value, std::string_view report_id) {
    const json::Value* id = value == nullptr ? nullptr : json::find_member(*value, "reportId");
    const json::Value* received = value == nullptr ? nullptr : json::find_member(*value, "receivedAt");
    if (id == nullptr || received == nullptr || id->kind() != json::Kind::string ||
        received->kind() != json::Kind::string) {
        return fail(std::string(k_feedback_receipt_invalid));
    }
    if (id->as_string() != report_id) {
        return fail(std::string(k_feedback_receipt_mismatch));
    }
    return records::Receipt{id->as_string(), received->as_string()};
}

// The difficulty the challenge asks for; values above the range are refused before any work.
Result<std::uint64_t> challenge_difficulty(const json::Value* value) {
    if (value == nullptr || (value->kind() != json::Kind::u64 && value->kind() != json::Kind::u128)) {
        return fail(std::string(k_feedback_difficulty_missing));
    }
    // `as_u64` is reached for the 64-bit kind alone. Values below the minimum pass here and are
    // refused by `solve_feedback_challenge`.
    if (value->kind() == json::Kind::u128 || value->as_u64() > k_feedback_max_difficulty) {
        return fail(std::string(k_feedback_difficulty_abnormal));
    }
    return value->as_u64();
}

Result<records::Receipt> deliver_feedback_report(const dispatch::CommandContext& app,
                                                 const std::string& report, const std::string& report_id) {
    const std::string installation_id = ZARN_TRY(load_feedback_installation_id(app.paths.desktop_data_root));
    const std::string base_url = ZARN_TRY(feedback_base_url(app.environment));
    json::Object challenge_request;
    // The digest covers the very text sent later as `payload`, so the report must stay byte for
    // byte the same between the two posts.
    challenge_request.set("digest", json::Value{hash::sha256_hex(report)});
    challenge_request.set("installationId", json::Value{installation_id});
    challenge_request.set("reportId", json::Value{report_id});
    const json::Value challenge =
        ZARN_TRY(post_json(base_url + "/challenge", challenge_request, k_feedback_challenge_unreachable));
    // A receipt in the answer ends the delivery here, without proof of work or a second post.
    if (const json::Value* receipt = json::find_member(challenge, "receipt")) {
        return checked_receipt(receipt, report_id);
    }
    const json::Value* ticket = json::find_member(challenge, "ticket");
    if (ticket == nullptr || ticket->kind() != json::Kind::string) {
        return fail(std::string(k_feedback_ticket_missing));
    }
    const std::uint64_t difficulty =
        ZARN_TRY(challenge_difficulty(json::find_member(challenge, "difficulty")));
    const std::uint64_t nonce = ZARN_TRY(solve_feedback_challenge(ticket->as_string(), difficulty));
    json::Object report_request;
    report_request.set("nonce", json::Value{nonce});
    // The report goes as a JSON string, not as nested JSON, which keeps its text as it was hashed.
    report_request.set("payload", json::Value{report});
    report_request.set("ticket", json::Value{ticket->as_string()});
    const json::Value answer =
        ZARN_TRY(post_json(base_url + "/reports", report_request, k_feedback_report_unconfirmed));
    return checked_receipt(json::find_member(answer, "receipt"), report_id);
}

// The record's state at the start of a submission: its receipt when it was sent before, else its
// report id, the record now marked as being submitted.
struct Claim {
    std::optional<records::Receipt> receipt{};
    std::string report_id{};
};

// The flag is checked and set under one lock, so two submissions of a run cannot both claim it.
// The receipt is looked at first: a run already sent gives its receipt again rather than an error.
Result<Claim> claim_feedback_record(FeedbackState& state, std::string_view run_id) {
    auto held = state.records.lock();
    if (held.damaged()) {
        return fail(std::string(k_feedback_state_unavailable));
    }
    FeedbackRecord* record = find_feedback_record(*held, run_id);
    if (record == nullptr) {
        return fail(std::string(k_feedback_expired));
    }
    if (record->receipt) {
        return Claim{.receipt = record->receipt};
    }
    if (record->submitting) {
        return fail(std::string(k_feedback_in_flight));
    }
    record->submitting = true;
    return Claim{.receipt = std::nullopt, .report_id = record->report_id};
}

// Ends a claimed submission however it ends: the flag clears, a receipt is kept.
class SubmissionEnd {
public:
    // Keeps a view of the run id and a reference to the state, so both have to outlive it.
    SubmissionEnd(FeedbackState& state, std::string_view run_id) : m_state(state), m_run_id(run_id) {}
    ~SubmissionEnd() {
        auto held = m_state.records.lock();
        if (held.damaged()) {
            return;
        }
        // Looked up again because the lock was free meanwhile and the record may have gone; then
        // there is nothing to clear.
        if (FeedbackRecord* record = find_feedback_record(*held, m_run_id)) {
            // Flag and receipt change under the same lock, so no other claim can find the flag
            // cleared and the receipt still missing.
            record->submitting = false;
            if (m_receipt) {
                record->receipt = std::move(m_receipt);
            }
        }
    }
    // A copy would end the submission a second time and could clear the flag of a later one.
    SubmissionEnd(const SubmissionEnd&) = delete;
    SubmissionEnd& operator=(const SubmissionEnd&) = delete;

    // A failed delivery leaves no receipt, so the record can be claimed again afterwards with the
    // same report id.
    void keep(const Result<records::Receipt>& receipt) {
        if (receipt) {
            m_receipt = *receipt;
        }
    }

private:
    FeedbackState& m_state;
    std::string_view m_run_id;
    std::optional<records::Receipt> m_receipt;
};

// Only the message reaches the caller, as a JSON string; the error's further details are dropped.
dispatch::CommandOutcome outcome_of(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value{result.error().message});
    }
    return std::move(*result);
}

}  // namespace

Result<std::string> load_feedback_installation_id(const dispatch::PathResolver& desktop_data_root) {
    const auto root = desktop_data_root();
    if (!root) {
        return fail(std::string(k_feedback_settings_unreadable));
    }
    std::error_code error;
    fs::create_directories(*root, error);
    if (error) {
        return fail(std::string(k_feedback_settings_uncreatable));
    }
    const fs::path file = *root / k_feedback_installation_id_file;
    // A file that is there but cannot be read, one over 4096 bytes for instance, also leads to
    // `create_installation_id`; its commit keeps that file, the second reading fails too, and the
    // settings are reported as unsaved.
    if (const auto stored = platform::fs::read_regular_file_bounded(file, k_installation_id_max_bytes)) {
        return installation_id_text(*stored);
    }
    return create_installation_id(file);
}

Result<std::uint64_t> solve_feedback_challenge(
    std::string_view ticket, std::uint64_t difficulty,
    const std::function<std::chrono::steady_clock::time_point()>& now) {
    // The mask's shift is defined for a difficulty of 1 to 32, so the two bounds have to stay
    // within that.
    if (difficulty < k_feedback_min_difficulty || difficulty > k_feedback_max_difficulty ||
        ticket.size() > k_feedback_ticket_max_bytes) {
        return fail(std::string(k_feedback_challenge_invalid));
    }
    const auto start = now();
    // Sets the top `difficulty` bits: 20 gives 0xFFFFF000, which asks for 20 leading zero bits and
    // takes about a million tries on average.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - difficulty);
    const std::string prefix = std::string(ticket) + ":";
    for (std::uint64_t nonce = 0;; ++nonce) {
        hash::Sha256 hasher;
        hasher.update(prefix);
        // The hashed text is the ticket, a colon and the nonce in decimal, as in `abc:0`, then
        // `abc:1`.
        hasher.update(std::to_string(nonce));
        const hash::Sha256Digest digest = hasher.finish();
        // The first four digest bytes as a big-endian number: with 20 bits asked for, 00 00 0F FF
        // passes and 00 00 10 00 does not.
        const std::uint32_t head = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                                   (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
        if ((head & mask) == 0) {
            return nonce;
        }
        // The clock is read after the hash is tested, at nonces 0, 16384, 32768 and so on, so a
        // nonce found late still counts.
        if (nonce % k_work_clock_interval == 0 && now() - start >= k_work_time_limit) {
            return fail(std::string(k_feedback_work_timeout));
        }
    }
}

Result<json::Value> describe_feedback_http_status(platform::http::HttpStream& response) {
    const long status = response.status();
    if (status >= 200 && status <= 299) {
        std::string body;
        for (StreamStep step = response.next_chunk({}); step.kind != StreamStep::Kind::end;
             step = response.next_chunk({})) {
            if (step.kind != StreamStep::Kind::data) {
                return fail(std::string(k_feedback_answer_unreadable));
            }
            body += step.bytes;
            // Checked after each chunk, so an endless answer is cut off at most one chunk past the
            // limit.
            if (body.size() > k_feedback_answer_max_bytes) {
                return fail(std::string(k_feedback_answer_too_large));
            }
        }
        auto parsed = json::parse(body, json::Utf8Check::strings_taken);
        if (!parsed) {
            return fail(std::string(k_feedback_answer_not_json));
        }
        return std::move(*parsed);
    }
    switch (status) {
        case 409:
            return fail(std::string(k_feedback_status_409));
        case 413:
            return fail(std::string(k_feedback_status_413));
        case 429:
            return fail(std::string(k_feedback_status_429));
        case 503:
            return fail(std::string(k_feedback_status_503));
        default:
            return fail(std::string(k_feedback_status_other));
    }
}

Result<records::Receipt> submit_compile_feedback(const dispatch::CommandContext& app,
                                                 std::string_view run_id) {
    // No `SubmissionEnd` exists yet at this point: a record already sent was not marked, and a
    // refused claim must not clear the flag another submission holds.
    Claim claim = ZARN_TRY(claim_feedback_record(*app.feedback, run_id));
    if (claim.receipt) {
        return std::move(*claim.receipt);
    }
    // From here on the flag clears however the submission ends, a failing report build included.
    SubmissionEnd end(*app.feedback, run_id);
    const std::string report = ZARN_TRY(fixed_feedback_report(*app.feedback, run_id, k_feedback_expired));
    Result<records::Receipt> receipt = deliver_feedback_report(app, report, claim.report_id);
    // Has to come before the return, since the destructor stores what was kept here.
    end.keep(receipt);
    return receipt;
}

const dispatch::CommandBodies& feedback_command_bodies() {
    static const dispatch::CommandBodies bodies{
        // A first preview cleans a log of up to 512 KiB.
        {"preview_compile_feedback", dispatch::blocking_body([](const dispatch::BodyInput& input) {
             return outcome_of(
                 preview_compile_feedback(*input.context.feedback, input.arguments.text("runId")));
         })},
        // Waits on the network and the proof of work.
        {"submit_compile_feedback", dispatch::blocking_body([](const dispatch::BodyInput& input) {
             auto receipt = submit_compile_feedback(input.context, input.arguments.text("runId"));
             if (!receipt) {
                 return outcome_of(std::unexpected(std::move(receipt.error())));
             }
             return outcome_of(json::to_value(*receipt));
         })},
    };
    return bodies;
}

}  // namespace zarn::app::accel
