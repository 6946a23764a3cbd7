/*
 * Rewrites tool argument lists to use transaction paths, moves finished files over their
 * destinations, and checks that files and manifests changed only as expected. The token functions
 * share one scan that replaces matches and counts them, and their callers decide which count is
 * acceptable. rewrite_graph_link_command chains two rewrites and then verifies the outcome.
 * Functions return a refusal instead of a partial result, except for the log helper, which cannot
 * fail and cuts its text at a bound.
 */
#include "engine/native_relink/avr/transaction_outputs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using documents::NativeRelinkFileIdentity;
using documents::NativeRelinkManifest;

namespace {

constexpr std::size_t k_tool_log_limit = 2 * 1024 * 1024;
constexpr std::string_view k_truncation_marker = "\n[NativeRelink output truncated]\n";

// The rewritten arguments with the number of replacements made, so that one scan can serve callers
// with different limits.
struct Replacement {
    Arguments arguments;
    std::size_t count = 0;
};

Replacement replace_path_tokens(const Arguments& arguments, const fs::path& base, const fs::path& target,
                                const fs::path& replacement) {
    // Both sides are compared as path keys with relative arguments resolved against base:
    // sketch/x.o with base /b matches the target /b/sketch/x.o.
    const std::string target_key = native_relink_path_key(target.string());
    Replacement result;
    for (const std::string& argument : arguments) {
        // An argument that starts with a dash is copied untouched, even if a path is glued to it,
        // as in -MF/b/sketch/x.d.
        if (!argument.starts_with('-') &&
            native_relink_path_key(unquote_absolute_path(argument, base).string()) == target_key) {
            ++result.count;
            result.arguments.push_back(text::to_valid_utf8(replacement.string()));
        } else {
            result.arguments.push_back(argument);
        }
    }
    return result;
}

}  // namespace

GateResult<Arguments> replace_exactly_one_path_token(const Arguments& arguments, const fs::path& base,
                                                     const fs::path& target, const fs::path& replacement) {
    Replacement replaced = replace_path_tokens(arguments, base, target, replacement);
    // Zero means that the recipe does not use the file as expected, and two or more leave it
    // unclear which one to redirect.
    if (replaced.count != 1) {
        return refuse(Code::RecipeMismatch,
                      fmt::format("expected exactly one path token for {} but observed {}", target.string(),
                                  replaced.count));
    }
    // A member of a local is not moved implicitly on return, so std::move spares a copy of the
    // list.
    return std::move(replaced.arguments);
}

GateResult<Arguments> replace_optional_path_token(const Arguments& arguments, const fs::path& base,
                                                  const fs::path& target, const fs::path& replacement) {
    Replacement replaced = replace_path_tokens(arguments, base, target, replacement);
    // With a count of zero the returned list equals the input.
    if (replaced.count > 1) {
        return refuse(Code::RecipeMismatch,
                      fmt::format("expected at most one optional path token for {} but observed {}",
                                  target.string(), replaced.count));
    }
    return std::move(replaced.arguments);
}

GateResult<Arguments> replace_output_token(const Arguments& arguments, const fs::path& base,
                                           const fs::path& output) {
    if (!output.has_parent_path()) {
        return refuse(Code::InvalidPath, "output has no parent");
    }
    ZARN_TRY(resolve_output_within_build(output, output.parent_path()));
    const auto option = std::ranges::find(arguments, std::string_view("-o"));
    // The count is tested first on purpose: without any -o, option is end() and option + 1 must
    // not be evaluated. The second test catches a trailing -o that has no value.
    if (std::ranges::count(arguments, std::string_view("-o")) != 1 || option + 1 == arguments.end()) {
        return refuse(Code::UnsupportedCommand, "command has no unique output token");
    }
    // Called only for its refusal; the path it finds is dropped.
    ZARN_TRY(find_single_output_option(arguments, base));
    Arguments replaced = arguments;
    // The index taken from the original list stays valid in the copy, which has the same length.
    // The value sits one place after -o.
    replaced[static_cast<std::size_t>(option - arguments.begin()) + 1] = text::to_valid_utf8(output.string());
    return replaced;
}

GateResult<Arguments> rewrite_graph_link_command(const Arguments& link, const fs::path& build_folder,
                                                 const fs::path& canonical_sketch_object,
                                                 const fs::path& transaction_sketch_object,
                                                 const fs::path& transaction_elf) {
    // The old output is read before any rewriting, because the final check needs it.
    const fs::path before = ZARN_TRY(find_single_output_option(link, build_folder));
    Arguments rewritten = ZARN_TRY(replace_exactly_one_path_token(link, build_folder, canonical_sketch_object,
                                                                  transaction_sketch_object));
    rewritten = ZARN_TRY(replace_output_token(rewritten, build_folder, transaction_elf));
    const fs::path after = ZARN_TRY(find_single_output_option(rewritten, build_folder));
    const std::string elf_key = native_relink_path_key(transaction_elf.string());
    // The new output must be the transaction ELF and the old one must not have been. If the recipe
    // already wrote there, the rewrite would have moved nothing.
    if (native_relink_path_key(after.string()) != elf_key ||
        native_relink_path_key(before.string()) == elf_key) {
        return refuse(Code::RecipeMismatch, "graph-transition link output rewrite is ambiguous");
    }
    return rewritten;
}

GateResult<void> commit_transaction_output(const fs::path& transaction_file, const fs::path& destination,
                                           const fs::path& build_folder) {
    // Both paths are checked before the rename, so a refusal here leaves source and destination as
    // they were.
    const fs::path source = ZARN_TRY(require_within_managed_roots(transaction_file, {build_folder}));
    const fs::path target = ZARN_TRY(resolve_output_within_build(destination, build_folder));
    // On POSIX, rename replaces an existing destination in one step, so a reader sees the old or
    // the new file, not a half-written one.
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        return refuse(Code::DirtyBuild,
                      fmt::format("cannot commit transaction file {} -> {}: {}", source.string(),
                                  target.string(), platform::fs::SystemError{errno}.text()));
    }
    return {};
}

GateResult<void> check_transaction_content_binding(const std::vector<fs::path>& committed,
                                                   const fs::path& build_folder,
                                                   const std::vector<NativeRelinkFileIdentity>& expected) {
    // Entries are paired by position, so equal lengths must be established before expected[index]
    // is read.
    if (committed.size() != expected.size()) {
        return refuse(Code::InvalidManifest, "transaction content binding cardinality changed");
    }
    for (std::size_t index = 0; index < committed.size(); ++index) {
        const NativeRelinkFileIdentity identity =
            ZARN_TRY(file_identity_below_root(committed[index], build_folder));
        if (identity.size != expected[index].size || identity.sha256 != expected[index].sha256) {
            return refuse(Code::DirtyBuild,
                          fmt::format("committed output changed outside the transaction: {}",
                                      committed[index].string()));
        }
    }
    return {};
}

GateResult<void> check_immutable_release_identity(const NativeRelinkManifest& previous,
                                                  const NativeRelinkManifest& next) {
    // Starts from the previous manifest and copies over just the members that a sketch rebuild may
    // change. Another member that differs makes the comparison below fail, so a newly added one
    // counts as immutable until it is listed here.
    NativeRelinkManifest expected = previous;
    expected.toolchain_identity_generation = next.toolchain_identity_generation;
    expected.dependency_content_signature = next.dependency_content_signature;
    expected.ccdb.sketch_depfile_sha256 = next.ccdb.sketch_depfile_sha256;
    expected.last_source = next.last_source;
    expected.sketch_object = next.sketch_object;
    expected.sketch_depfile_sha256 = next.sketch_depfile_sha256;
    expected.outputs = next.outputs;
    if (expected != next) {
        return refuse(Code::InvalidManifest,
                      "immutable Release identity changed during NativeRelink transaction");
    }
    return {};
}

void append_tool_output_log(std::string& log, const DirectToolOutput& output) {
    for (const std::string* stream : {&output.stdout_bytes, &output.stderr_bytes}) {
        // After a cut, the log stays past the limit: backing up to a character boundary loses at
        // most 3 bytes, while the marker adds 33. Later calls therefore stop here and no second
        // marker is added.
        if (log.size() >= k_tool_log_limit) {
            return;
        }
        // Converted before measuring, because repairing invalid bytes can change the length.
        const std::string text = text::to_valid_utf8(*stream);
        const std::size_t room = k_tool_log_limit - log.size();
        if (text.size() <= room) {
            log += text;
            continue;
        }
        // Cuts at a character boundary, so the log remains valid UTF-8.
        log += text::utf8_prefix(text, room);
        log += k_truncation_marker;
        return;
    }
}

}  // namespace zarn::engine::native_relink::avr
