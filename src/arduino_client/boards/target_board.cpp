/*
 * Resolves board text to an FQBN whose options have been checked. The text is split into base and
 * options, a short name is replaced by what it stands for, the options of both are joined, and the
 * result is validated against the board's option matrix. Without options the matrix is not looked
 * up at all. Matrices come from the cache, the installed files or the CLI, in that order. The
 * caches belong to the caller and are locked only inside their own methods, so two threads may
 * perform the same lookup at once and the later record stays.
 */
#include "arduino_client/boards/target_board.hpp"

#include <utility>

#include <fmt/format.h>

#include "arduino_client/boards/board_config_options.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/compile_accel.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::arduino_client::boards {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_settings_size_limit = 1024 * 1024;

// A short name through the alias cache, the custom boards and the prewarm list, recorded for next time.
std::string resolve_alias(const TargetBoardServices& services, TargetBoardCaches& caches,
                          const std::string& name) {
    // Starting from the name itself means that a name no source knows comes back unchanged.
    std::string resolved = name;
    // An entry that maps a name to itself records that nothing was found, so it does not count as
    // a hit and the sources are asked again. A custom board added later is therefore still found.
    if (auto hit = caches.alias(name); hit && *hit != name) {
        resolved = std::move(*hit);
    } else if (auto custom = services.custom_board_fqbn(name)) {
        resolved = std::move(*custom);
    } else if (auto root = services.toolchain_root()) {
        for (const std::string& entry : services.prewarm_boards(*root)) {
            // Compares the name with the text before the entry's first ':', and the first match in
            // list order wins: "arduino" matches "arduino:avr:nano:cpu=atmega328old" and takes
            // over its options too. An entry without ':' is compared whole.
            if (std::string_view(entry).substr(0, entry.find(':')) == name) {
                resolved = entry;
                break;
            }
        }
    }
    caches.record_alias(name, resolved);
    return resolved;
}

}  // namespace

std::optional<std::string> TargetBoardCaches::alias(std::string_view name) const {
    // The value is copied out while the lock is held, so the result stays valid when another
    // thread replaces or clears the entry.
    std::lock_guard guard(m_alias_lock);
    const auto found = m_aliases.find(name);
    return found == m_aliases.end() ? std::nullopt : std::optional(found->second);
}

void TargetBoardCaches::record_alias(std::string name, std::string resolved) {
    std::lock_guard guard(m_alias_lock);
    m_aliases.insert_or_assign(std::move(name), std::move(resolved));
}

void TargetBoardCaches::clear() {
    {
        // The inner scope releases the alias lock before the matrix lock is taken. The two are
        // never held together, so there is no lock order to keep.
        std::lock_guard guard(m_alias_lock);
        m_aliases.clear();
    }
    std::lock_guard guard(m_matrix_lock);
    m_matrices.clear();
}

std::optional<BoardOptionMatrix> TargetBoardCaches::matrix(std::string_view fqbn) const {
    std::lock_guard guard(m_matrix_lock);
    const auto found = m_matrices.find(fqbn);
    return found == m_matrices.end() ? std::nullopt : std::optional(found->second);
}

void TargetBoardCaches::record_matrix(std::string fqbn, BoardOptionMatrix matrix) {
    std::lock_guard guard(m_matrix_lock);
    m_matrices.insert_or_assign(std::move(fqbn), std::move(matrix));
}

BoardTextSplit split_board_text(std::string_view board) {
    const std::string_view trimmed = text::trim_white_space(board);
    // At most four pieces, so that anything after the third ':' stays together as the option text,
    // further colons included.
    const auto pieces = text::split_at_most(trimmed, ':', 4);
    if (pieces.size() >= 3) {
        if (auto base = engine::fqbn::base_fqbn(fmt::format("{}:{}:{}", pieces[0], pieces[1], pieces[2]))) {
            return {.base = std::move(*base),
                    .options = pieces.size() == 4 ? std::optional<std::string>(pieces[3]) : std::nullopt,
                    .is_fqbn = true};
        }
    }
    // Everything else is treated as a short name with optional options: "uno:cpu=x" gives the base
    // "uno" and the options "cpu=x".
    engine::fqbn::BoardTextParts parts = engine::fqbn::split_fqbn_board_options(trimmed);
    return {.base = std::move(parts.base), .options = std::move(parts.options), .is_fqbn = false};
}

namespace {

// The matrix of `fqbn` from the cache, else `load` from the toolchain root, else the Arduino CLI.
template <typename Load>
std::optional<BoardOptionMatrix> query_matrix(const TargetBoardServices& services, TargetBoardCaches& caches,
                                              std::string_view fqbn, const Load& load) {
    if (auto hit = caches.matrix(fqbn)) {
        return hit;
    }
    // A root that is unavailable or has no matrix for this board does not end the query; the CLI
    // is asked next.
    if (auto root = services.toolchain_root()) {
        if (auto matrix = load(*root)) {
            caches.record_matrix(std::string(fqbn), *matrix);
            return matrix;
        }
    }
    // Both failure paths below return before anything is recorded, so a failed query is repeated
    // on the next call instead of being remembered.
    const Result<std::string> details = services.board_details_json(fqbn);
    if (!details) {
        return std::nullopt;
    }
    const Result<json::Value> document = json::parse(*details);
    if (!document) {
        return std::nullopt;
    }
    // A document without options still yields a matrix, an empty one. It means that the board
    // offers no options, whereas none means that nobody could tell, and the validation words its
    // refusal differently for the two.
    BoardOptionMatrix matrix = parse_board_config_options(*document);
    caches.record_matrix(std::string(fqbn), matrix);
    return matrix;
}

}  // namespace

std::optional<BoardOptionMatrix> query_board_details(const TargetBoardServices& services,
                                                     TargetBoardCaches& caches, std::string_view fqbn) {
    // A bare name ends here, before the cache, the toolchain root or the CLI is touched.
    if (fqbn.find(':') == std::string_view::npos) {
        return std::nullopt;
    }
    return query_matrix(services, caches, fqbn, [fqbn](const fs::path& root) {
        return engine::board_options::load_board_option_matrix(root, fqbn);
    });
}

std::optional<BoardOptionMatrix> query_board_details(const TargetBoardServices& services,
                                                     TargetBoardCaches& caches,
                                                     const engine::fqbn::BoardTarget& board) {
    // Keyed by the base alone, so boards that differ only in their options share one matrix.
    return query_matrix(services, caches, board.base(), [&board](const fs::path& root) {
        return engine::board_options::load_board_option_matrix(root, board);
    });
}

Result<std::string> resolve_target_board(const TargetBoardServices& services, TargetBoardCaches& caches,
                                         std::string_view board) {
    const BoardTextSplit given = split_board_text(board);
    const std::string resolved = given.is_fqbn ? given.base : resolve_alias(services, caches, given.base);
    // Split a second time because the resolved text may be a full FQBN with options of its own.
    BoardTextSplit target = split_board_text(resolved);

    std::string fqbn;
    std::optional<std::string> options;
    if (!target.is_fqbn) {
        // A name that did not resolve to an FQBN passes through unchanged when no options came
        // with it. With options it goes on to the validation, which has no matrix for it and
        // refuses them.
        if (!given.options) {
            return resolved;
        }
        fqbn = resolved;
        options = given.options;
    } else {
        fqbn = std::move(target.base);
        // The validation lets the last value of a key win, so the order decides:
        // "cpu=atmega328old" joined with the caller's "cpu=atmega168" ends as atmega168.
        if (target.options && given.options) {
            options = *target.options + "," + *given.options;
        } else {
            options = target.options ? target.options : given.options;
        }
        // Tests for presence, not content: an empty option text after a third ':' still goes
        // through the validation.
        if (!options) {
            return fqbn;
        }
    }
    const std::optional<BoardOptionMatrix> matrix = query_board_details(services, caches, fqbn);
    return engine::board_options::validate_board_configuration(fqbn, options, matrix);
}

Result<engine::fqbn::BoardTarget> resolve_target_board(const TargetBoardServices& services,
                                                       TargetBoardCaches& caches,
                                                       const engine::fqbn::BoardTarget& board) {
    // Nothing to check, so neither the caches nor the services are used.
    if (!board.options()) {
        return board.with_options({});
    }
    return engine::board_options::validate_board_configuration(board,
                                                               query_board_details(services, caches, board));
}

std::vector<std::string> read_prewarm_boards(const fs::path& toolchain_root) {
    auto settings = engine::documents::read_document_file<engine::documents::CompileAccelSettings>(
        toolchain_root / "state" / engine::documents::k_compile_accel_settings_file_name,
        k_settings_size_limit);
    // A failed read turns into an empty list, so the caller cannot tell it from settings that list
    // no boards.
    return settings ? std::move(settings->prewarm_boards) : std::vector<std::string>{};
}

}  // namespace zarn::arduino_client::boards
