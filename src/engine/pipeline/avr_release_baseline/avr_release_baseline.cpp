/*
 * Prepares and runs the capture of an AVR Release build as a baseline for native relinks. The
 * library roots and board properties are resolved first, because the dependency content signature
 * depends on whether libraries were used; the remaining fields follow, and the signature enters
 * the request last. `prepare_avr_baseline_capture` takes these steps one after the other and
 * returns the request. `run_avr_baseline_capture` computes the signature on a second thread while
 * it captures the build, and signs the capture only once the signature is there. Both go through
 * the same helpers, so a missing signature is reported ahead of an incomplete request on either
 * path.
 */
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <future>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/file_digest.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;
using native_relink::avr::AvrReleaseBaseline;
using native_relink::avr::AvrReleaseBaselineRequest;

namespace {

// Absent and blank values give the same error, which names the key.
Result<std::string> require_release_property(const platform_config::PlatformPropertyMap& properties,
                                             std::string_view key) {
    if (auto value = nonblank_release_property(properties, key)) {
        return *std::move(value);
    }
    return fail("NativeRelink Release property is missing: {}", key);
}

// The installed platform folder of the board: packages/<vendor>/hardware/<architecture>.
Result<fs::path> platform_root(const fs::path& toolchain_root, const fqbn::BoardTarget& board) {
    // A root reached through a link is returned as its target. This matters later, since
    // `push_unique_real_directory` leaves out a path that is itself a link.
    std::error_code error;
    const fs::path root = toolchain_root / "packages" / board.package() / "hardware" / board.architecture();
    const fs::path canonical = fs::canonical(root, error);
    if (!error && platform::fs::disk::is_folder(canonical)) {
        return canonical;
    }
    return fail("NativeRelink cannot resolve the installed AVR platform root");
}

// Appends the library root enclosing `file` when it has one and the list lacks it.
Result<void> add_enclosing_library_root(std::vector<fs::path>& roots, const fs::path& file,
                                        native_relink::avr::EnclosingLibraryRoots& enclosing) {
    // The result has two layers: an outer error ends the collection, while an empty inner optional
    // is just a file outside any library. `**root` unwraps both.
    auto root = enclosing.of(file);
    if (!root) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(root).error()));
    }
    if (*root && std::ranges::find(roots, **root) == roots.end()) {
        roots.push_back(**root);
    }
    return {};
}

// The files the sketch unit's depfile names.
Result<std::vector<fs::path>> sketch_dependencies(const documents::NativeCompileCommand& row,
                                                  const fs::path& directory) {
    // The depfile's path is derived from the object's: `sketch/Blink.ino.cpp.o` leads to
    // `sketch/Blink.ino.cpp.d`, as only the last extension is replaced. A row without a single
    // output option therefore cannot be followed and is refused.
    const auto object = native_relink::avr::find_single_output_option(row.arguments, directory);
    if (!object) {
        return fail("NativeRelink compile_commands.json is invalid");
    }
    const auto text = platform::fs::read_regular_file_bounded(fs::path(*object).replace_extension("d"),
                                                              documents::k_compile_commands_max_bytes);
    if (!text) {
        return fail("NativeRelink sketch depfile is unavailable");
    }
    const auto parsed = native_relink::avr::parse_transaction_depfile(*text);
    if (!parsed) {
        return std::unexpected(native_relink::gate_error_to_error(parsed.error()));
    }
    std::vector<fs::path> files;
    for (const native_relink::avr::DepfileToken& dependency : parsed->dependencies) {
        files.push_back(native_relink::avr::unquote_absolute_path(dependency.text, directory));
    }
    return files;
}

// The library roots the build used: the request's folders, then the roots of the compiled library
// sources and of the headers the sketch unit read (header-only libraries have no row of their own).
Result<std::vector<fs::path>> collect_native_relink_library_roots(const fs::path& build_folder,
                                                                  const std::vector<fs::path>& requested) {
    const auto text = platform::fs::read_regular_file_bounded(build_folder / "compile_commands.json",
                                                              documents::k_compile_commands_max_bytes);
    if (!text) {
        return fail("NativeRelink compile_commands.json is unavailable");
    }
    const auto rows = documents::read_compile_database<documents::NativeCompileCommand>(*text);
    if (!rows) {
        return fail("NativeRelink compile_commands.json is invalid");
    }
    // Kept in order of discovery, the requested folders before those found through the rows.
    // Duplicates are found by comparing paths, which is why the requested folders are made
    // canonical first.
    std::vector<fs::path> roots;
    native_relink::avr::EnclosingLibraryRoots enclosing;
    for (const fs::path& folder : requested) {
        std::error_code error;
        const fs::path canonical = fs::canonical(folder, error);
        // A requested folder that cannot be resolved is passed over without an error.
        if (!error && std::ranges::find(roots, canonical) == roots.end()) {
            roots.push_back(canonical);
        }
    }
    for (const documents::NativeCompileCommand& row : *rows) {
        const fs::path directory(std::string(text::trim_white_space(row.directory)));
        ZARN_TRY(add_enclosing_library_root(
            roots, native_relink::avr::unquote_absolute_path(row.file, directory), enclosing));
        // Every row adds the root of its own source, but only the sketch unit has its depfile
        // read: `Servo.cpp` stops here, `Blink.ino.cpp` goes on.
        if (!row.file.ends_with(".ino.cpp")) {
            continue;
        }
        for (const fs::path& dependency : ZARN_TRY(sketch_dependencies(row, directory))) {
            ZARN_TRY(add_enclosing_library_root(roots, dependency, enclosing));
        }
    }
    return roots;
}

}  // namespace

// Added when it is a folder that is no link, and no entry has the same text.
void push_unique_real_directory(std::vector<fs::path>& list, const fs::path& path) {
    // A path that cannot be looked at, or is no folder, is left out silently, so a caller that
    // needs it has to check the list afterwards, as `complete_request` does.
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0 || !S_ISDIR(status.st_mode)) {
        return;
    }
    if (std::ranges::none_of(list, [&](const fs::path& entry) { return entry.string() == path.string(); })) {
        list.push_back(path);
    }
}

// Trimming serves only the blank test: a value " x " comes back with its spaces, while "  " counts
// as absent.
std::optional<std::string> nonblank_release_property(const platform_config::PlatformPropertyMap& properties,
                                                     std::string_view key) {
    const auto value = properties.find(std::string(key));
    if (value == properties.end() || text::trim_white_space(value->second).empty()) {
        return std::nullopt;
    }
    return value->second;
}

// The header list is never left empty. The fingerprint is carried over unchanged, and it is the
// one that committed evidence must match before its signature is reused.
documents::NativeRelinkIncludeManifest current_include_manifest(
    const build_services::PreprocessorDependencyScan& scan) {
    documents::NativeRelinkIncludeManifest includes;
    includes.headers.assign(scan.headers.begin(), scan.headers.end());
    if (includes.headers.empty()) {
        includes.headers.push_back("arduino.h");
    }
    includes.preprocessor_fingerprint = scan.preprocessor_fingerprint;
    includes.synthesis_safe = scan.synthesis_safe;
    return includes;
}

// The choice of contract has to stay the same as in `reuse_committed_dependency_signature`;
// otherwise a reused signature would stand for another contract than a computed one.
std::optional<std::string> avr_dependency_signature(const fs::path& build_folder,
                                                    const fs::path& toolchain_root,
                                                    platform::fs::ContentDigestStore* kept_digests,
                                                    bool with_libraries,
                                                    const std::optional<std::timespec>& built_since) {
    return compute_ccdb_dependency_content(
        build_folder, toolchain_root, kept_digests,
        with_libraries ? DependencyContentContract::build : DependencyContentContract::native, nullptr,
        built_since);
}

// Hashes just the state file and the compile database instead of the build's dependencies. A
// mismatch or a path that cannot be resolved is no error: the result is none, and
// `dependency_signature_of` computes the signature afresh.
std::optional<std::string> reuse_committed_dependency_signature(const AvrBaselineCaptureInput& input,
                                                                bool with_libraries,
                                                                std::string_view fingerprint) {
    const NativeRelinkDependencyEvidence* evidence = input.committed_evidence;
    if (evidence == nullptr) {
        return std::nullopt;
    }
    const std::optional<fs::path> build = build_services::canonical_real_directory(input.build_folder);
    const std::optional<fs::path> state = build_services::existing_ordinary_path(input.committed_manifest);
    if (!build || !state) {
        return std::nullopt;
    }
    const std::optional<fs::path> database =
        build_services::canonicalize_contained_file(*build, *build / "compile_commands.json");
    const DependencyContentContract contract =
        with_libraries ? DependencyContentContract::build : DependencyContentContract::native;
    // The order matters: `database` is tested before it is dereferenced, and the path comparisons
    // come before the two file hashes, so evidence of another build folder is turned down without
    // reading either file. The hex test keeps a malformed signature from being handed on.
    if (!database || !hash::is_sha256_hex(evidence->dependency_content_signature) ||
        *build != evidence->build_dir || *state != evidence->state_path ||
        build_services::sha256_file_hex(*state) != evidence->state_sha256 ||
        build_services::sha256_file_hex(*database) != evidence->ccdb_sha256 ||
        evidence->contract != contract || evidence->preprocessor_digest != fingerprint) {
        return std::nullopt;
    }
    return evidence->dependency_content_signature;
}

namespace {

// The request resolved up to the dependency content signature: its library roots, the board's Release
// properties and the platform folder the rest of the request is resolved against.
struct ResolvedRoots {
    // Holds no signature yet; `sign_request` adds it.
    PreparedAvrBaseline prepared;
    // Canonical, and used for both the platform's source root and its `tools` folder.
    fs::path platform;
};

// `input.include_scan` and `input.lease` default to null but are dereferenced here, so the caller
// must set both. The platform root is settled before the second thread starts, so a board without
// an installed platform is refused first.
Result<ResolvedRoots> resolve_request_roots(const AvrBaselineCaptureInput& input) {
    AvrReleaseBaselineRequest request;
    request.include_analysis = current_include_manifest(*input.include_scan);
    fs::path platform = ZARN_TRY(platform_root(input.toolchain_root, input.board));
    // The board's properties are resolved while the build's library roots are collected: neither reads
    // what the other writes, and a refusal of the roots still comes first.
    std::future<Result<LeasedProperties>> resolving = std::async(std::launch::async, [&input] {
        // The task reads `input` by reference. If the library roots are refused below, the early
        // return destroys `resolving`, and the future of a std::async task waits for it in its
        // destructor, so the thread cannot outlive the call.
        return resolve_leased_platform_properties({input.toolchain_root,
                                                   input.board.text(),
                                                   input.build_folder,
                                                   input.sketch_folder,
                                                   input.sketch_name,
                                                   {}},
                                                  input.board, input.builds_root, *input.lease);
    });
    // A collected root that is no real folder drops out here. Whether `library_roots` ends up
    // empty later decides the contract of the dependency signature.
    for (const fs::path& library :
         ZARN_TRY(collect_native_relink_library_roots(input.build_folder, input.libraries))) {
        push_unique_real_directory(request.roots.library_roots, library);
    }
    const Result<LeasedProperties> leased = resolving.get();
    if (!leased) {
        return fail_with_cause("NativeRelink cannot resolve native Release properties", leased.error());
    }
    // The properties are copied, so the prepared baseline owns its map and does not lean on
    // `leased`, which ends with this function.
    PreparedAvrBaseline prepared{std::move(request), *leased->properties};
    prepared.properties_from_cache = leased->from_cache;
    return ResolvedRoots{std::move(prepared), std::move(platform)};
}

// An empty `text` means that no signature could be had. It is not yet an error; `sign_request`
// turns it into one.
struct DependencySignature {
    std::optional<std::string> text;
    bool reused = false;
    // Includes the reuse check, so a reused signature has a time as well.
    std::uint64_t ms = 0;
};

// Tries the committed evidence first and computes only when that gives none. `built_since` goes to
// the computation alone; reuse relies on its own comparisons.
DependencySignature dependency_signature_of(const AvrBaselineCaptureInput& input, bool with_libraries,
                                            std::string_view fingerprint) {
    const auto start = std::chrono::steady_clock::now();
    DependencySignature signature;
    signature.text = reuse_committed_dependency_signature(input, with_libraries, fingerprint);
    signature.reused = signature.text.has_value();
    if (!signature.reused) {
        signature.text = avr_dependency_signature(input.build_folder, input.toolchain_root, input.kept_digests,
                                                  with_libraries, input.built_since);
    }
    signature.ms = time::elapsed_milliseconds(start);
    return signature;
}

// The rest of the request, which does not depend on the dependency content signature.
Result<void> complete_request(const AvrBaselineCaptureInput& input, const fs::path& platform,
                              PreparedAvrBaseline& prepared) {
    // Fills `prepared` in place, and a refusal can come halfway, so the request may be used only
    // after success.
    AvrReleaseBaselineRequest& request = prepared.request;
    const platform_config::PlatformPropertyMap& properties = prepared.properties;
    // Our Arduino CLI compiles in the build folder and records it as each row's directory.
    request.roots.directory_roots = {
        ZARN_TRY(validate_managed_cli_cwd(input.sketch_folder, input.builds_root)), input.build_folder};
    for (const fs::path& root : {input.build_folder, platform}) {
        push_unique_real_directory(request.roots.source_roots, root);
    }
    for (const fs::path& library : request.roots.library_roots) {
        push_unique_real_directory(request.roots.source_roots, library);
    }
    push_unique_real_directory(request.roots.tool_roots,
                               input.toolchain_root / "packages" / "arduino" / "tools");
    push_unique_real_directory(request.roots.tool_roots, platform / "tools");
    // Folders that were not accepted above are simply missing from the lists, hence this check.
    // Without libraries, the build folder and the platform give exactly the two source roots
    // needed; a single tool root is enough, from either place.
    if (request.roots.source_roots.size() < 2 || request.roots.tool_roots.empty()) {
        return fail("NativeRelink managed source/tool roots are incomplete");
    }
    // All four recipes are required, and the first one missing in this order is the one the error
    // names.
    request.combine_pattern = ZARN_TRY(require_release_property(properties, "recipe.c.combine.pattern"));
    request.objcopy_eep_command =
        ZARN_TRY(require_release_property(properties, "recipe.objcopy.eep.pattern"));
    request.objcopy_hex_command =
        ZARN_TRY(require_release_property(properties, "recipe.objcopy.hex.pattern"));
    request.size_command = ZARN_TRY(require_release_property(properties, "recipe.size.pattern"));
    // Only the file name is recorded further down: `/state/backup.cpp` becomes `backup.cpp`. A
    // path that is empty or ends in a slash has no file name and is refused.
    if (!input.source_backup.has_filename() ||
        !text::is_valid_utf8(input.source_backup.filename().string())) {
        return fail("NativeRelink backup file name is invalid");
    }

    const fs::path& build = input.build_folder;
    // Covers the libraries the caller asked for, not the wider `library_roots`, which also hold
    // roots found through the compile database and the depfile.
    request.library_tree_signature = library_trees::extra_library_tree_signature(input.libraries);
    request.board = input.board;
    request.build_signature = input.build_signature;
    request.cli_version = build_services::resolve_arduino_cli_version(input.toolchain_root);
    request.toolchain_key = input.lease->toolchain_identity;
    request.toolchain_identity_generation = input.lease->package_generation;
    request.access_mode = std::string(native_relink_access_mode_name(input.access.mode));
    request.authorization_key = input.access.access_id;
    request.project_name = input.sketch_name;
    request.project_dir = input.sketch_folder;
    request.build_dir = build;
    request.root_sketch = input.sketch_folder / input.sketch_name;
    request.build_options_file = build / "build.options.json";
    request.release_ccdb = build / "compile_commands.json";
    request.core_archive = build / "core" / "core.a";
    // `sketch_name` already carries its extension, so `Blink.ino` gives `Blink.ino.eep`, and
    // likewise `.elf` and `.hex` below.
    request.eep_output = build / (input.sketch_name + ".eep");
    request.artifacts = {build / (input.sketch_name + ".elf"), build / (input.sketch_name + ".hex")};
    request.size_summary = input.summary_lines;
    request.property_contract_sha256 = native_release_properties_digest(properties);
    request.source_bytes = input.code;
    request.normalized_source_bytes = input.normalized_code;
    request.backup_relative_path = input.source_backup.filename().string();
    return {};
}

// The prepared request with its signature. A missing signature is refused before what the rest of the
// request refused, the order in which the preparation takes them.
Result<void> sign_request(PreparedAvrBaseline& prepared, DependencySignature signature,
                          const Result<void>& completed) {
    if (!signature.text) {
        return fail("NativeRelink dependency evidence is incomplete");
    }
    ZARN_TRY(completed);
    // Written after both checks, so a refused request carries neither a signature nor its timing.
    prepared.request.dependency_content_signature = *std::move(signature.text);
    prepared.dependency_signature_ms = signature.ms;
    prepared.dependency_signature_reused = signature.reused;
    return {};
}

}  // namespace

// The result of `complete_request` is held back, not returned at once, because `sign_request`
// decides which refusal wins: with no signature and no size recipe, the caller gets the dependency
// error.
Result<PreparedAvrBaseline> prepare_avr_baseline_capture(const AvrBaselineCaptureInput& input) {
    ResolvedRoots resolved = ZARN_TRY(resolve_request_roots(input));
    const AvrReleaseBaselineRequest& request = resolved.prepared.request;
    DependencySignature signature = dependency_signature_of(
        input, !request.roots.library_roots.empty(), request.include_analysis.preprocessor_fingerprint);
    const Result<void> completed = complete_request(input, resolved.platform, resolved.prepared);
    ZARN_TRY(sign_request(resolved.prepared, std::move(signature), completed));
    // The move is needed: a member of a local is not moved implicitly, so the request and its
    // property map would be copied.
    return std::move(resolved.prepared);
}

// Returns the baseline alone. The signature's time and the reuse flags stay in `prepared` and are
// dropped; a caller that wants them uses `prepare_avr_baseline_capture`.
Result<AvrReleaseBaseline> run_avr_baseline_capture(const AvrBaselineCaptureInput& input,
                                                    const std::function<void()>& before_build_reads) {
    ResolvedRoots resolved = ZARN_TRY(resolve_request_roots(input));
    // The default is an empty function, and calling that would throw std::bad_function_call. The
    // hook has to run before the task below starts, since the task reads the build at once.
    if (before_build_reads) {
        before_build_reads();
    }
    PreparedAvrBaseline& prepared = resolved.prepared;
    // The signature hashes every dependency of the build while the build itself is read; neither
    // writes, so the capture is only kept once the signature holds.
    std::future<DependencySignature> signature = std::async(
        std::launch::async, [&input, with_libraries = !prepared.request.roots.library_roots.empty(),
                             fingerprint = prepared.request.include_analysis.preprocessor_fingerprint] {
            // `with_libraries` and `fingerprint` were copied when the task was created, so it does
            // not touch the request that the calling thread goes on filling meanwhile.
            return dependency_signature_of(input, with_libraries, fingerprint);
        });
    const Result<void> completed = complete_request(input, resolved.platform, prepared);
    // `completed` holds an error here, so `sign_request` is sure to fail and `.error()` is valid.
    // `signature.get()` waits for the task, because a missing signature is reported in preference
    // to this error.
    if (!completed) {
        return std::unexpected(sign_request(prepared, signature.get(), completed).error());
    }
    // Reads the request while its signature is still unset. The result is not examined here but
    // handed on to the signing call.
    auto unsigned_baseline = native_relink::avr::capture_unsigned_avr_release_baseline(prepared.request);
    // Waits for the task and puts the signature into the request before the signing call reads it;
    // without one, the capture is discarded. The branch above has returned, so the future is read
    // once on either path.
    ZARN_TRY(sign_request(prepared, signature.get(), completed));
    auto baseline =
        native_relink::avr::sign_avr_release_baseline(prepared.request, std::move(unsigned_baseline));
    if (!baseline) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(baseline).error()));
    }
    return *std::move(baseline);
}

}  // namespace zarn::engine::pipeline
