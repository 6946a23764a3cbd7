/*
 * Reads the Make depfiles that a compile wrote inside a transaction folder and rebinds them to the
 * canonical build paths. A depfile passes through a size-bounded read and a strict one-rule parser
 * whose tokens keep their byte ranges, and its paths are then compared by key. For a sketch, the
 * two transaction paths are spliced out by those ranges and the result is parsed again; for a
 * library unit, the rule is rebuilt from the checked paths. In both flows the commit over the
 * depfile comes last, so a refusal before it leaves the file as it was.
 */
#include "engine/native_relink/avr/depfiles.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// Inclusive limit: a depfile of exactly 16777216 bytes is still accepted.
constexpr std::uint64_t k_max_depfile_bytes = 16 * 1024 * 1024;

bool is_separator(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

bool is_ascii_letter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

}  // namespace

// A single pass over the bytes. Tokens go to the target list until the separating colon and to the
// dependency list after it. For "a.o: b.cpp" the target covers bytes 0 to 3 and the dependency
// bytes 5 to 10, the end being exclusive.
GateResult<ParsedDepfile> parse_transaction_depfile(std::string_view text) {
    if (!text::is_valid_utf8(text)) {
        return refuse(Code::CcdbUnsupportedEntry, "depfile is not valid UTF-8");
    }
    std::vector<DepfileToken> targets;
    std::vector<DepfileToken> dependencies;
    bool separated = false;
    DepfileToken current;
    bool in_token = false;
    // Closes the open token, if there is one. Runs of separators therefore produce no empty
    // tokens, and calling it twice in a row is harmless.
    const auto finish = [&](std::size_t end) {
        if (in_token) {
            current.end = end;
            (separated ? dependencies : targets).push_back(std::move(current));
            current = {};
            in_token = false;
        }
    };
    // The start is the offset in the raw text, not in the resolved one. For an escaped byte the
    // caller passes the position of the backslash, so the range covers the escape as well and a
    // later splice removes it whole.
    const auto append = [&](std::size_t start, char byte) {
        if (!in_token) {
            current.start = start;
            in_token = true;
        }
        current.text.push_back(byte);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char byte = text[i];
        // Escapes are looked at before the checks for "#", separators and ":", otherwise an
        // escaped byte would end the token or be refused. A backslash before any other byte falls
        // through and is kept literally, which lets a path such as C:\core\a.h survive.
        if (byte == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == ' ' || next == '\t' || next == '#' || next == ':') {
                append(i, next);
                ++i;
                continue;
            }
            // A line continuation, with LF or CRLF, ends the token just before the backslash. The
            // loop's own increment then steps past the last byte of the line break.
            if (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
                finish(i);
                i += next == '\n' ? 1 : 2;
                continue;
            }
        }
        if (byte == '#' || byte == '$') {
            return refuse(Code::CcdbUnsupportedEntry,
                          "depfile comments and Make variables are not supported");
        }
        if (is_separator(byte)) {
            finish(i);
            continue;
        }
        if (byte == ':') {
            // A colon after a letter and before a slash belongs to a drive prefix, provided the
            // token has no colon yet. In "C:/x.o: C:/y.cpp" the colons at bytes 1 and 9 stay in
            // their tokens, while the one at byte 6 is followed by a space and separates target
            // from dependencies.
            const bool drive_colon = in_token && is_ascii_letter(current.text.back()) &&
                                     current.text.find(':') == std::string::npos && i + 1 < text.size() &&
                                     (text[i + 1] == '\\' || text[i + 1] == '/');
            if (!drive_colon) {
                finish(i);
                // Line breaks count as plain separators, so the target of a second rule is first
                // collected as a dependency. Its colon is what reveals the extra rule, even one
                // that has no dependencies of its own.
                if (separated) {
                    return refuse(
                        Code::CcdbAmbiguous,
                        fmt::format("depfile contains multiple rules or an ambiguous colon at byte {}: {}", i,
                                    text::utf8_prefix(text, 512)));
                }
                separated = true;
                continue;
            }
        }
        append(i, byte);
    }
    // The text may end without a line break, so the last token is closed here.
    finish(text.size());
    if (!separated || targets.size() != 1 || dependencies.empty()) {
        return refuse(Code::CcdbAmbiguous,
                      "depfile must contain exactly one target and one non-empty dependency list");
    }
    return ParsedDepfile{std::move(targets.front()), std::move(dependencies)};
}

// The three messages come from the caller so that each flow names its own file. The inspect and
// read texts are format strings with a place for the system's message; the bounds text is used as
// it stands.
GateResult<std::string> read_bounded_depfile(const fs::path& depfile, const DepfileReadTexts& texts) {
    struct stat status {};
    if (platform::fs::disk::look_following(depfile.c_str(), status) != 0) {
        return refuse(Code::MissingFile,
                      fmt::format(fmt::runtime(texts.inspect), platform::fs::SystemError{errno}.text()));
    }
    if (status.st_size == 0 || static_cast<std::uint64_t>(status.st_size) > k_max_depfile_bytes) {
        return refuse(Code::CcdbUnsupportedEntry, std::string(texts.bounds));
    }
    // The limit is passed again because the file can grow between the size check and the read.
    auto text = platform::fs::read_file_following_links_bounded(depfile, k_max_depfile_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return refuse(
            Code::CcdbUnsupportedEntry,
            fmt::format(fmt::runtime(texts.read),
                        text ? std::string("stream did not contain valid UTF-8") : text.error().message));
    }
    return *std::move(text);
}

GateResult<std::string> escape_depfile_path(const fs::path& path) {
    const std::string text = path.string();
    if (!text::is_valid_utf8(text)) {
        return refuse(Code::InvalidPath, "depfile replacement path is not UTF-8");
    }
    std::string escaped;
    for (const char c : strip_verbatim_path_prefix(text)) {
        if (c == '\t' || c == ' ' || c == '#') {
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        escaped += c;
    }
    return escaped;
}

namespace {

std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// The one dependency that is the transaction source; every other one lies outside the transaction
// folder and inside the managed roots.
GateResult<const DepfileToken*> transaction_source_token(const ParsedDepfile& parsed,
                                                         const TransactionDepfile& input) {
    if (!input.transaction_source.parent_path().has_parent_path()) {
        return refuse(Code::InvalidPath, "transaction source has no transaction root");
    }
    // The source lies one folder below the transaction root: for "t/sketch/a.cpp" the root is "t".
    // The check above ensures that this second parent exists.
    const fs::path transaction_root = input.transaction_source.parent_path().parent_path();
    const std::string source_key = key_of(input.transaction_source);
    const ManagedRoots managed(input.managed_roots);
    const DepfileToken* source = nullptr;
    std::size_t count = 0;
    for (const DepfileToken& dependency : parsed.dependencies) {
        const fs::path path = unquote_absolute_path(dependency.text, input.working_folder);
        // This has to come before the root test, since the source itself lies below the
        // transaction root and would be refused there.
        if (key_of(path) == source_key) {
            source = &dependency;
            ++count;
            continue;
        }
        const fs::path normalized = ZARN_TRY(normalize_absolute_path(path));
        if (path_below(normalized, transaction_root)) {
            return refuse(Code::CcdbAmbiguous, "depfile contains an unexpected transaction-local dependency");
        }
        ZARN_TRY(managed.require_within(normalized));
    }
    if (count != 1) {
        return refuse(
            Code::CcdbAmbiguous,
            fmt::format("depfile must contain the transaction source exactly once (observed {})", count));
    }
    // Points into the caller's parsed depfile, which must stay alive and unchanged while the
    // pointer is used.
    return source;
}

}  // namespace

// Splices rather than regenerates, so the spacing, continuations and other dependencies keep their
// bytes. In "t/o: t/s h.h" the ranges 0 to 3 and 5 to 8 are replaced, and ": " and " h.h" are
// copied through.
GateResult<void> rewrite_transaction_depfile(const TransactionDepfile& input) {
    const std::string text =
        ZARN_TRY(read_bounded_depfile(input.depfile, {"cannot inspect transaction depfile: {}",
                                                      "transaction depfile is empty or exceeds 16 MiB",
                                                      "cannot read transaction depfile as UTF-8: {}"}));
    const ParsedDepfile parsed = ZARN_TRY(parse_transaction_depfile(text));
    if (key_of(unquote_absolute_path(parsed.target.text, input.working_folder)) !=
        key_of(input.transaction_object)) {
        return refuse(Code::CcdbAmbiguous, "depfile target is not the transaction sketch object");
    }
    const DepfileToken* source = ZARN_TRY(transaction_source_token(parsed, input));
    const std::string object_text = ZARN_TRY(escape_depfile_path(input.canonical_object));
    const std::string source_text = ZARN_TRY(escape_depfile_path(input.canonical_source));
    const DepfileToken& first = parsed.target.start < source->start ? parsed.target : *source;
    const DepfileToken& second = parsed.target.start < source->start ? *source : parsed.target;
    // Without this the length second.start - first.end could wrap around, as it is unsigned, and
    // the splice would copy the wrong bytes.
    if (first.end > second.start || second.end > text.size()) {
        return refuse(Code::CcdbAmbiguous, "depfile replacement spans overlap or escape the file");
    }
    // Tokens are told apart by address, not by text. This works because first and second are
    // references to the parsed tokens themselves.
    const auto replacement = [&](const DepfileToken& token) {
        return &token == source ? source_text : object_text;
    };
    const std::string rewritten = text.substr(0, first.start) + replacement(first) +
                                  text.substr(first.end, second.start - first.end) + replacement(second) +
                                  text.substr(second.end);
    const fs::path transaction_root = input.transaction_source.parent_path().parent_path();
    // Searches the whole text, not just the tokens, so a transaction path embedded in some other
    // dependency is caught too.
    if (slash_form(rewritten).find(key_of(transaction_root)) != std::string::npos) {
        return refuse(Code::CcdbAmbiguous, "rewritten depfile still contains the transaction path");
    }
    // The new text is proven in memory before anything is written: it must parse again under the
    // same strict rules.
    const ParsedDepfile check = ZARN_TRY(parse_transaction_depfile(rewritten));
    const auto binds = [&](const DepfileToken& token, const fs::path& path) {
        return key_of(unquote_absolute_path(token.text, input.working_folder)) == key_of(path);
    };
    // Exactly one match is required. If the canonical source was already listed beside the
    // transaction source, the splice yields two and the depfile is refused.
    if (!binds(check.target, input.canonical_object) ||
        std::ranges::count_if(check.dependencies, [&](const DepfileToken& token) {
            return binds(token, input.canonical_source);
        }) != 1) {
        return refuse(Code::CcdbAmbiguous, "rewritten depfile does not bind the canonical sketch paths");
    }
    if (auto committed = platform::fs::commit_file_atomically(input.depfile, rewritten); !committed) {
        return std::unexpected(gate_error_of(std::move(committed).error()));
    }
    return {};
}

// The rule is rebuilt as one line, with the canonical object, a colon and the dependencies in
// their original order. The compiler's own spacing and continuations are dropped.
GateResult<void> check_library_transaction_depfile(const LibraryTransactionDepfile& input) {
    const std::string text = ZARN_TRY(
        read_bounded_depfile(input.depfile, {"cannot inspect library transaction depfile: {}",
                                             "library transaction depfile is empty or exceeds 16 MiB",
                                             "cannot read library transaction depfile as UTF-8: {}"}));
    const ParsedDepfile parsed = ZARN_TRY(parse_transaction_depfile(text));
    if (key_of(unquote_absolute_path(parsed.target.text, input.working_folder)) !=
        key_of(input.transaction_object)) {
        return refuse(Code::CcdbAmbiguous, "library depfile target is not its transaction object");
    }
    const std::string source_key = key_of(input.source);
    std::size_t bound = 0;
    std::string rewritten = ZARN_TRY(escape_depfile_path(input.canonical_object));
    rewritten += ':';
    const ManagedRoots managed(input.managed_roots);
    for (const DepfileToken& dependency : parsed.dependencies) {
        const fs::path normalized =
            ZARN_TRY(normalize_absolute_path(unquote_absolute_path(dependency.text, input.working_folder)));
        // The path returned by the root check, not the one in the depfile, is what gets compared
        // with the source and written out.
        const fs::path canonical = ZARN_TRY(managed.require_within(normalized));
        bound += key_of(canonical) == source_key ? 1 : 0;
        rewritten += ' ';
        rewritten += ZARN_TRY(escape_depfile_path(canonical));
    }
    // Zero means the depfile belongs to some other source; two or more means the source is listed
    // repeatedly. Both are refused before the commit.
    if (bound != 1) {
        return refuse(
            Code::CcdbAmbiguous,
            fmt::format("library transaction depfile must bind its exact source once (observed {})", bound));
    }
    rewritten += '\n';
    if (auto committed = platform::fs::commit_file_atomically(input.depfile, rewritten); !committed) {
        return std::unexpected(gate_error_of(std::move(committed).error()));
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
