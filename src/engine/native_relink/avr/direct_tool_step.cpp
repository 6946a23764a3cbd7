/*
 * Runs one external tool directly from a list of tokens and hands back its two output streams. The
 * program token is resolved against the allowed tool roots, the command is run as a managed
 * subprocess, and cancellation is checked both before and after it. A cancelled run, a failed
 * launch and a nonzero exit all come back as refusals, with cancellation kept apart from execution
 * failures.
 */
#include "engine/native_relink/avr/direct_tool_step.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/build_services/managed_subprocess.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// Counted in decoded characters, not bytes, so the kept text can be longer than 2048 bytes.
constexpr std::size_t k_failure_text_characters = 2048;

// "exit code: N", or for a code with its top bit set the 32 bits in hexadecimal.
std::string exit_status_text(int status) {
    // The conversion to unsigned keeps the bit pattern: 1 gives "exit code: 1", while -1 gives
    // "exit code: 0xffffffff".
    const auto bits = static_cast<std::uint32_t>(status);
    return (bits & 0x8000'0000U) != 0 ? fmt::format("exit code: 0x{:08x}", bits)
                                      : fmt::format("exit code: {}", bits);
}

// The first characters of standard error, else of standard output, trimmed.
std::string failure_text(const build_services::ManagedOutput& output) {
    // Tools may print arbitrary bytes, so the output is made valid UTF-8 before it is trimmed and
    // cut.
    std::string text = text::to_valid_utf8(output.stderr_bytes);
    if (text::trim_white_space(text).empty()) {
        text = text::to_valid_utf8(output.stdout_bytes);
    }
    const std::string_view trimmed = text::trim_white_space(text);
    std::size_t end = 0;
    for (std::size_t characters = 0; end < trimmed.size() && characters < k_failure_text_characters;
         ++characters) {
        // Advances by a whole encoded character, so the cut cannot fall inside a multi-byte
        // sequence.
        end += text::decode_utf8(trimmed, end).length;
    }
    return std::string(trimmed.substr(0, end));
}

}  // namespace

// Cancellation can come from the request's own flag or from the build context. Both end in the
// same Cancelled code, so callers need not tell them apart.
GateResult<void> native_relink_cancelled(const std::atomic<bool>& cancel_flag,
                                         const build_services::BuildContext& context) {
    if (cancel_flag.load()) {
        return refuse(Code::Cancelled, "NativeRelinkCompileOnly was cancelled");
    }
    if (auto checked = build_services::check_build_canceled(context); !checked) {
        return refuse(Code::Cancelled, checked.error().message);
    }
    return {};
}

// The first token alone is resolved to an executable under the tool roots. The remaining tokens
// are arguments and just lose a verbatim path prefix if they carry one.
GateResult<Arguments> prepare_direct_command(const Arguments& tokens, const Paths& tool_roots) {
    if (tokens.empty()) {
        return refuse(Code::UnsupportedCommand, "direct command has no tokens");
    }
    const fs::path program =
        ZARN_TRY(resolve_direct_tool_executable(tokens.front(), ManagedRoots(tool_roots)));
    Arguments prepared{strip_verbatim_path_prefix(text::to_valid_utf8(program.string()))};
    for (auto token = tokens.begin() + 1; token != tokens.end(); ++token) {
        prepared.push_back(strip_verbatim_path_prefix(*token));
    }
    return prepared;
}

GateResult<DirectToolOutput> run_direct_tool_step(const Arguments& tokens, const fs::path& working_directory,
                                                  const Paths& tool_roots,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const build_services::BuildContext& context) {
    ZARN_TRY(native_relink_cancelled(cancel_flag, context));
    Arguments prepared = ZARN_TRY(prepare_direct_command(tokens, tool_roots));
    // The program stays in the first element while the arguments after it are moved out, so
    // prepared must not be read after this call.
    platform::process::ProcessCommand command = platform::process::make_command(
        prepared.front(),
        Arguments(std::make_move_iterator(prepared.begin() + 1), std::make_move_iterator(prepared.end())));
    command.working_directory =
        fs::path(strip_verbatim_path_prefix(text::to_valid_utf8(working_directory.string())));
    auto output = build_services::run_managed_subprocess(command, context);
    if (!output) {
        // An interrupted process is reported as a cancellation, not as a tool that could not be
        // run.
        const bool interrupted = output.error().kind == build_services::ProcessErrorKind::interrupted;
        return refuse(interrupted ? Code::Cancelled : Code::ExecutionFailed,
                      fmt::format("cannot execute {}: {}", command.program, output.error().message));
    }
    // Checked before the exit status: a tool stopped by a cancellation may also exit with a
    // nonzero status, and that must not be reported as a tool failure.
    ZARN_TRY(native_relink_cancelled(cancel_flag, context));
    if (output->status != 0) {
        return refuse(Code::ExecutionFailed,
                      fmt::format("direct tool exited with {}: {}", exit_status_text(output->status),
                                  failure_text(*output)));
    }
    return DirectToolOutput{std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

}  // namespace zarn::engine::native_relink::avr
