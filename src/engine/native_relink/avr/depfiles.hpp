#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include "engine/native_relink/avr/path_guards.hpp"

// The one-rule Make depfiles the toolchain writes beside each object.
namespace zarn::engine::native_relink::avr {

struct DepfileToken {
    std::string text;  // escapes resolved
    std::size_t start = 0;
    std::size_t end = 0;  // byte range in the depfile text
};

struct ParsedDepfile {
    DepfileToken target;
    std::vector<DepfileToken> dependencies;  // never empty
};

// Exactly one target and a non-empty dependency list; no comments, Make variables or second rule.
GateResult<ParsedDepfile> parse_transaction_depfile(std::string_view text);

// The messages of one reader of depfiles: the failed inspection and read take the system's text.
struct DepfileReadTexts {
    std::string_view inspect;
    std::string_view bounds;
    std::string_view read;
};

// The UTF-8 text of a depfile of 1 byte to 16 MiB.
GateResult<std::string> read_bounded_depfile(const std::filesystem::path& depfile,
                                             const DepfileReadTexts& texts);

// The path as a depfile token: verbatim prefix removed, tab, space and "#" escaped, "$" doubled.
GateResult<std::string> escape_depfile_path(const std::filesystem::path& path);

// The sketch depfile a transaction's compile wrote, bound to the canonical sketch paths instead of the
// transaction's.
struct TransactionDepfile {
    std::filesystem::path depfile;
    std::filesystem::path working_folder;
    std::filesystem::path transaction_object;
    std::filesystem::path canonical_object;
    std::filesystem::path transaction_source;
    std::filesystem::path canonical_source;
    Paths managed_roots;  // every other dependency lies inside one of them
};

// A library unit's depfile as its compile in the transaction folder wrote it.
struct LibraryTransactionDepfile {
    std::filesystem::path depfile;
    std::filesystem::path working_folder;
    std::filesystem::path transaction_object;
    std::filesystem::path canonical_object;
    std::filesystem::path source;
    Paths managed_roots;
};

// Binds the depfile to its transaction object and to its source exactly once, every dependency an
// ordinary file inside the managed roots, then commits it over itself naming the canonical object and
// the canonical dependency paths.
GateResult<void> check_library_transaction_depfile(const LibraryTransactionDepfile& input);

// Replaces the target and the one transaction source by the canonical paths, every other byte kept,
// and commits the result over the depfile; a refusal leaves the depfile as the compiler wrote it.
GateResult<void> rewrite_transaction_depfile(const TransactionDepfile& input);

}  // namespace zarn::engine::native_relink::avr
