/*
 * Keeps the record of successful board operations as one JSON list in the desktop data root. New
 * records and stored ones pass through the same gate, which normalises the FQBN, trims and bounds
 * the other fields and yields nothing when one is unusable. A save starts from the published list
 * or, failing that, from the file, swaps in the new record, writes the whole list and publishes it
 * last. Saves hold a mutex from that read to the publication, while readers use an atomic pointer
 * and take no lock.
 */
#include "app/boards/passport/board_success_history.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::boards::passport {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::History;
using records::Success;

constexpr std::size_t k_max_history_bytes = 1024 * 1024;
// Both the number save() trims to and the largest list read_history() accepts. If it is lowered,
// an existing file with more records reads as empty and the next save replaces it.
constexpr std::size_t k_max_records = 256;
constexpr std::size_t k_max_id_bytes = 512;
constexpr std::size_t k_max_core_version_bytes = 128;
constexpr std::size_t k_max_fqbn_bytes = 4096;

// The board's base with its options sorted; none unless the options are unique "key=value" items.
std::optional<std::string> normalized_fqbn(std::string normalized,
                                           const std::optional<std::string_view>& option_text) {
    // Absent and empty option text both leave the base alone, so "arduino:avr:uno:" becomes
    // "arduino:avr:uno".
    if (option_text && !option_text->empty()) {
        std::vector<engine::fqbn::MenuOption> options = engine::fqbn::menu_options_of(*option_text);
        if (!std::ranges::all_of(options, [](const engine::fqbn::MenuOption& option) {
                return !option.key.empty() && option.value && !option.value->empty();
            })) {
            return std::nullopt;
        }
        // Sorting whole items makes the order of writing irrelevant and puts items with the same
        // "key=" side by side, so the loop need only compare each key with the one before.
        // "k=x=y,a=2,a-=1" becomes "a-=1,a=2,k=x=y", as '-' sorts before '='.
        std::ranges::sort(options, {}, &engine::fqbn::MenuOption::item);
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (i > 0 && options[i].key == options[i - 1].key) {
                return std::nullopt;
            }
            normalized += (i == 0 ? ":" : ",") + std::string(options[i].item);
        }
    }
    return normalized;
}

// The same of a stored record's text; none for anything but vendor:architecture:board[:options].
std::optional<std::string> normalized_fqbn(std::string_view fqbn) {
    const engine::fqbn::WrittenFqbn written = engine::fqbn::WrittenFqbn::trimmed(fqbn);
    if (!written.has_board_fields() || written.field(0).empty() || written.field(1).empty() ||
        written.field(2).empty()) {
        return std::nullopt;
    }
    return normalized_fqbn(written.base(), written.options());
}

// The gate behind both new_board_success() overloads, and through them behind the check of stored
// records. A limit changed here therefore also decides which records of an existing file are still
// loaded.
std::optional<Success> stamped_success(const std::optional<std::string_view>& board_package_id,
                                       std::optional<std::string> normalized,
                                       const std::optional<std::string_view>& core_version,
                                       records::BoardSuccessOperation operation) {
    const std::string_view version =
        core_version ? text::trim_white_space(*core_version) : std::string_view();
    const std::string_view id =
        board_package_id ? text::trim_white_space(*board_package_id) : std::string_view();
    // The missing FQBN is tested first because its size is read at the end of the same condition.
    // Absent id and version became empty views above, so the empty checks refuse them too, and
    // lengths count after trimming.
    if (!normalized || version.empty() || version == "unknown" || version.size() > k_max_core_version_bytes ||
        id.empty() || id.size() > k_max_id_bytes || normalized->size() > k_max_fqbn_bytes) {
        return std::nullopt;
    }
    Success success;
    success.board_package_id = id;
    success.fqbn = std::move(*normalized);
    success.core_version = version;
    success.operation = operation;
    success.completed_at = time::format_utc_rfc3339_offset(disk::wall_now());
    return success;
}

// Builds a record from the stored fields only to see whether one can be made, then drops it; the
// stored text is not rewritten. The rebuilt record has a fresh time stamp, so the stored one has
// to be parsed separately.
bool is_valid_record(const Success& success) {
    return new_board_success(success.board_package_id, success.fqbn, success.core_version,
                             success.operation) &&
           time::parse_rfc3339(success.completed_at).has_value();
}

History read_history(const stdfs::path& file) {
    const Result<std::string> text = platform::fs::read_regular_file_bounded(file, k_max_history_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return {};
    }
    Result<History> history = json::read_document<History>(*text);
    // Too many records refuse the whole file instead of being trimmed, and the count is taken
    // before invalid ones are dropped: 257 entries read as none.
    if (!history || history->schema_version != 1 || history->records.size() > k_max_records) {
        return {};
    }
    std::erase_if(history->records, [](const Success& success) { return !is_valid_record(success); });
    return std::move(*history);
}

}  // namespace

std::optional<Success> new_board_success(const std::optional<std::string_view>& board_package_id,
                                         std::string_view fqbn,
                                         const std::optional<std::string_view>& core_version,
                                         records::BoardSuccessOperation operation) {
    return stamped_success(board_package_id, normalized_fqbn(fqbn), core_version, operation);
}

std::optional<Success> new_board_success(const std::optional<std::string_view>& board_package_id,
                                         const engine::fqbn::BoardTarget& board,
                                         const std::optional<std::string_view>& core_version,
                                         records::BoardSuccessOperation operation) {
    // The tokens as written, as a record of the board's text has always stored them.
    return stamped_success(board_package_id, normalized_fqbn(board.written_base(), board.options()),
                           core_version, operation);
}

std::vector<Success> load_board_success_history(const stdfs::path& desktop_data_root) {
    return read_history(desktop_data_root / k_board_success_history_file).records;
}

std::vector<Success> BoardSuccessHistory::records(const stdfs::path& desktop_data_root) const {
    // One load serves both the root check and the copy, so a save publishing in between cannot mix
    // two histories, and the local pointer keeps this one alive while it is copied.
    const std::shared_ptr<const PublishedHistory> published = m_published.load();
    if (published && published->root == desktop_data_root) {
        return published->records;
    }
    return load_board_success_history(desktop_data_root);
}

Result<void> BoardSuccessHistory::save(const stdfs::path& desktop_data_root, const Success& success) {
    if (!is_valid_record(success)) {
        return fail("invalid board success observation");
    }
    // Held until the new history is published. Two saves starting from the same list would
    // otherwise each write it without the other's record.
    const std::lock_guard saving(m_saving);
    auto next = std::make_shared<PublishedHistory>();
    next->root = desktop_data_root;
    // records() does not take m_saving, so calling it under the lock cannot deadlock. It returns a
    // copy, which leaves the published history untouched while this one is edited.
    next->records = records(desktop_data_root);
    // The completion time is left out of the comparison, so a repeated success replaces its older
    // record. Removing and appending also moves it to the end, which keeps the list oldest first
    // and lets the trim below cut from the front.
    std::erase_if(next->records, [&](const Success& stored) {
        return stored.board_package_id == success.board_package_id && stored.fqbn == success.fqbn &&
               stored.core_version == success.core_version && stored.operation == success.operation;
    });
    next->records.push_back(success);
    if (next->records.size() > k_max_records) {
        next->records.erase(next->records.begin(),
                            next->records.begin() +
                                static_cast<std::ptrdiff_t>(next->records.size() - k_max_records));
    }
    std::error_code error;
    stdfs::create_directories(desktop_data_root, error);
    if (error) {
        return fail(error.message());
    }
    auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return std::unexpected(uuid.error());
    }
    History history;
    history.schema_version = 1;
    // Copied, not moved, because `next` still needs its records when it is published.
    history.records = next->records;
    ZARN_TRY(platform::fs::write_file_through_temp(
        desktop_data_root / k_board_success_history_file,
        fmt::format("{}{}{}", k_board_success_history_temp_prefix, uuid::to_hyphenated_text(*uuid),
                    k_board_success_history_temp_suffix), json::serialize(history)));
    m_published.store(std::move(next));
    return {};
}

}  // namespace zarn::app::boards::passport
