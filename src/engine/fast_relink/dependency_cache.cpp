/*
 * Keeps compiled dependency objects on disk between builds, each entry being an object, its
 * depfile and a JSON proof side by side in a board's folder. A key made from the command, the
 * source's content and the toolchain selects the entry; the proof covers what the key cannot,
 * namely the headers and the exact stored bytes. Restoring checks all of it before copying an
 * entry out, and storing writes the proof last. Priming lets several threads store the rows of a
 * whole build, sharing one row counter, one set of file facts and the first failure. Evidence that
 * is missing means a miss or nothing stored, not an error.
 */
#include "engine/fast_relink/dependency_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/documents/fast_relink_documents.hpp"
#include "engine/fast_relink/build_file.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/input_facts.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/kept_folder.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::own_type;
using path_text::to_forward_slash_path;

namespace {

// Objects, sources and headers are read whole; nothing a compiler writes or reads comes near this.
constexpr std::size_t k_max_input_bytes = std::size_t{256} << 20;
// Each digest starts with its own domain text, so the same content hashed for two purposes gives
// two values. Changing the key's text leaves existing entries unreachable, and changing the
// proof's text makes their signatures fail; do so when what is hashed changes.
constexpr std::string_view k_key_domain = "dep_obj_cache_v8_ccdb-working-directory";
constexpr std::string_view k_source_domain = "zarn-dependency-source-v2";
constexpr std::string_view k_input_proof_domain =
    "zarn-dependency-object-input-proof-v3-ccdb-working-directory";

std::optional<std::string> read_whole(const fs::path& path) {
    // The reason for a failed read is dropped: callers only need to know that the content cannot
    // be vouched for.
    auto bytes = platform::fs::read_file_following_links_bounded(path, k_max_input_bytes);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

// An entry's own files are never followed through a link.
std::optional<std::string> read_entry_file(const fs::path& path) {
    auto bytes = platform::fs::read_regular_file_bounded(path, k_max_input_bytes);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::string_view unquote(std::string_view token) {
    // Double quotes go first, then single quotes, so the source argument compares equal to its
    // path with or without quotes.
    return text::trim_byte(text::trim_byte(token, '"'), '\'');
}

std::string hex_digest_of_content(std::string_view domain, std::string_view content) {
    hash::Sha256 digest;
    digest.update(domain);
    // The zero byte ends the domain and the length fixes the extent of the content, so no other
    // split of the same bytes gives this input.
    digest.update(std::string_view("\0", 1));
    digest.update_u64_le(content.size());
    digest.update(content);
    return digest.finish_hex();
}

std::string response_file_key_token(std::string_view token, std::string_view directory) {
    // The first character is the "@". A token "@flags.txt" in folder /b becomes
    // "@response:/b/flags.txt:" and the digest of its content, so editing the flags inside the
    // file changes the key.
    fs::path path{std::string(unquote(token.substr(1)))};
    if (!path.is_absolute() && !text::trim_white_space(directory).empty()) {
        path = fs::path(std::string(directory)) / path;
    }
    const std::string shown = to_forward_slash_path(path);
    if (const std::optional<std::string> bytes = read_whole(path)) {
        return "@response:" + shown + ":" + hash::sha256_hex(*bytes);
    }
    // An unreadable response file still gives a key, but one that differs from the key once the
    // file can be read.
    return "@missing:" + shown;
}

// The command tokens that name what is compiled and how: the output and the source argument drop out.
std::vector<std::string> key_tokens(std::vector<std::string> raw, const CompileCommandEntry& row,
                                    std::string_view source_text) {
    std::vector<std::string> tokens;
    bool drop_next = false;
    for (std::string& token : raw) {
        // The exchange clears the flag while testing it, so exactly one token after "-o" is
        // dropped. For "gcc -Os -c /s/a.cpp -o /b/a.o" with source /s/a.cpp the tokens left are
        // gcc, -Os and -c, and builds in different folders can share an entry.
        if (std::exchange(drop_next, false)) {
            continue;
        }
        if (token == "-o") {
            // The comparison is with the resolved source path; a source argument spelled
            // otherwise, for example relative to the row's folder, stays in the key.
            drop_next = true;
        } else if (to_forward_slash_path(unquote(token)) == source_text) {
            continue;
        } else if (token.starts_with('@')) {
            tokens.push_back(response_file_key_token(token, row.directory));
        } else {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

bool has_sixteen_hex_digits(std::string_view suffix) {
    return suffix.size() == 16 && std::ranges::all_of(suffix, [](char c) {
               // The cast is needed because std::isxdigit is undefined for negative values, which
               // a plain char can hold.
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

bool contains_lto_sections(std::string_view object) {
    // Looks for the names as plain bytes anywhere in the file; the object's format is not parsed.
    return object.find(".gnu.lto_") != std::string_view::npos ||
           object.find("__gnu_lto_v1") != std::string_view::npos;
}

bool lto_expected(const CompileCommandEntry& row) {
    // The last flag wins, as the rows are read from left to right: "-flto -fno-lto" gives false.
    // The search for a flag after a blank covers an argument that holds several flags in one
    // string; if such a string holds both, "-fno-lto" wins because it is tested second.
    bool expected = false;
    for (const std::string& raw : build_services::ccdb_entry_arguments(row)) {
        const std::string_view token = text::trim_white_space(raw);
        if (token == "-flto" || token.find(" -flto") != std::string_view::npos) {
            expected = true;
        }
        if (token == "-fno-lto" || token.find(" -fno-lto") != std::string_view::npos) {
            expected = false;
        }
    }
    return expected;
}

// The files an object was compiled from: its source and every prerequisite its depfile lists, all
// ordinary files, with the toolchain root and the row's working folder they were resolved against.
struct DepfileInputs {
    fs::path base;
    fs::path directory;
    std::vector<std::string> files;  // the source first, then as the depfile lists them
};

// All or nothing: one listed header that is gone or is no ordinary file leaves the whole set
// empty, since a partial list could not prove what the object was built from.
std::optional<DepfileInputs> depfile_inputs(const CompileCommandEntry& row, std::string_view depfile,
                                            const fs::path& source, InputFacts& facts) {
    if (!facts.regular_file_time(source) || !text::is_valid_utf8(depfile)) {
        return std::nullopt;
    }
    const std::vector<std::string> dependencies = build_services::parse_make_depfile(depfile);
    const std::optional<fs::path>& base = facts.toolchain_base();
    if (dependencies.empty() || !base) {
        return std::nullopt;
    }
    const std::optional<fs::path> directory = facts.working_folder(row.directory);
    if (!directory) {
        return std::nullopt;
    }
    // The source goes in even if the depfile leaves it out, so it may appear twice; the proof
    // removes repeats by name.
    DepfileInputs inputs{*base, *directory, {source.native()}};
    for (const std::string& dependency : dependencies) {
        std::string path = InputFacts::input_path(*directory, dependency);
        if (!facts.regular_file_time(path)) {
            return std::nullopt;
        }
        inputs.files.push_back(std::move(path));
    }
    return inputs;
}

std::optional<std::string> input_proof_from_depfile(const CompileCommandEntry& row, std::string_view depfile,
                                                    const fs::path& source, const fs::path& toolchain_root) {
    // The facts are made anew for each proof, so a restore or a store looks at the inputs as they
    // are now and not as an earlier step saw them.
    InputFacts facts{toolchain_root};
    const std::optional<DepfileInputs> inputs = depfile_inputs(row, depfile, source, facts);
    if (!inputs) {
        return std::nullopt;
    }
    hash::Sha256 digest;
    for (const std::string& part : {std::string(k_input_proof_domain), to_forward_slash_path(inputs->base),
                                    to_forward_slash_path(inputs->directory)}) {
        digest.update(part);
        digest.update(std::string_view("\0", 1));
    }
    // By their forward-slash names, each once.
    std::map<std::string, fs::path> files;
    // The map sorts by name and drops repeats, so a depfile that lists the same headers in another
    // order gives the same proof.
    for (const std::string& path : inputs->files) {
        files.insert_or_assign(to_forward_slash_path(fs::path(path)), path);
    }
    for (const auto& [shown, path] : files) {
        // A file can vanish or become unreadable after the check above; then there is no proof at
        // all, not one over fewer files.
        const std::optional<std::string> content = read_whole(path);
        if (!content) {
            return std::nullopt;
        }
        // Name, zero byte, length and content keep neighbouring files apart: bytes moved from the
        // end of one header to the start of the next change the digest.
        digest.update(shown);
        digest.update(std::string_view("\0", 1));
        digest.update_u64_le(content->size());
        digest.update(*content);
    }
    return digest.finish_hex();
}

// The cache folder and the board folder must be real folders (or not exist yet): a link would file
// entries somewhere else.
bool entry_folders_are_real(const fs::path& entry) {
    // An entry lies at cache folder, board folder, file, so two steps up is the cache folder. Its
    // own type is asked for, not that of a link's target.
    for (const fs::path& folder : {entry.parent_path().parent_path(), entry.parent_path()}) {
        if (platform::fs::disk::exists(folder, platform::fs::disk::Links::own) &&
            own_type(folder) != fs::file_type::directory) {
            return false;
        }
    }
    return true;
}

Result<void> create_parent(const fs::path& path) {
    // A bare file name has no parent to create and counts as success.
    if (!path.has_parent_path()) {
        return {};
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return fail("cannot create {}: {}", path.parent_path().string(), error.message());
    }
    return {};
}

fs::path proof_path_of(const fs::path& entry) {
    // The copy is needed because replace_extension changes the path in place; strict_1f.o becomes
    // strict_1f.proof.json.
    return fs::path(entry).replace_extension("proof.json");
}

// The entry's proof when it is of this schema and names the scope's identity and toolchain base.
std::optional<documents::DependencyObjectProof> scoped_proof(const fs::path& proof_path,
                                                             const DependencyCacheScope& scope,
                                                             std::string_view base_text) {
    const std::optional<std::string> text = read_entry_file(proof_path);
    // An unreadable file is turned into a failed result, so the single test below covers missing,
    // malformed and foreign proofs alike.
    auto proof = text ? documents::deserialize_dependency_object_proof(*text)
                      : Result<documents::DependencyObjectProof>(fail("unreadable proof"));
    if (!proof || proof->schema_version != documents::k_dependency_object_proof_schema_version ||
        proof->cache_identity != scope.cache_identity || proof->dependency_base != base_text) {
        return std::nullopt;
    }
    return std::move(*proof);
}

struct EntryFiles {
    std::string object;
    std::string depfile;
};

// The entry's object and depfile as read once, when the proof vouches for exactly these bytes.
std::optional<EntryFiles> valid_entry_files(const DependencyCacheScope& scope, const CompileCommandEntry& row,
                                            const fs::path& source, const fs::path& entry,
                                            std::string_view base_text) {
    // The cheap tests come first: file types, then the LTO state, then the proof's scope. Only an
    // entry that passes them has all its headers read and hashed.
    const fs::path depfile = build_services::dependency_file_of(entry);
    const fs::path proof_path = proof_path_of(entry);
    if (own_type(depfile) != fs::file_type::regular || own_type(proof_path) != fs::file_type::regular) {
        return std::nullopt;
    }
    std::optional<EntryFiles> files{EntryFiles{}};
    auto object = read_entry_file(entry);
    // Wrong in both directions: LTO sections where the row wants none, and none where the row asks
    // for them.
    if (!object || contains_lto_sections(*object) != lto_expected(row)) {
        return std::nullopt;
    }
    files->object = std::move(*object);
    const std::optional<documents::DependencyObjectProof> proof = scoped_proof(proof_path, scope, base_text);
    if (!proof) {
        return std::nullopt;
    }
    auto depfile_bytes = read_entry_file(depfile);
    if (!depfile_bytes) {
        return std::nullopt;
    }
    files->depfile = std::move(*depfile_bytes);
    // The signature is computed afresh from the stored depfile and today's headers. When it cannot
    // be computed it is empty and unequal to any stored text, so an unprovable entry is refused
    // just like a changed one.
    if (input_proof_from_depfile(row, files->depfile, source, scope.toolchain_root) !=
            proof->input_content_signature ||
        hash::sha256_hex(files->object) != proof->object_sha256 ||
        hash::sha256_hex(files->depfile) != proof->depfile_sha256) {
        return std::nullopt;
    }
    // The caller writes out these same bytes; reading the entry a second time could pick up
    // content that was never checked.
    return files;
}

// A row that passed the priming tests, with everything resolved that storing it needs.
struct PrimeCandidate {
    CompileCommandEntry row;
    fs::path object;
    fs::path source;
    fs::path entry;
    std::string depfile;  // the object's depfile as its headers were tested against
};

// Whether the entry already holds exactly the build's object and depfile under a proof of those bytes, so
// staging them again would write what is there. The entry keeps its own input proof, which names the
// inputs the object was stored for: a later restore still checks them.
bool entry_holds_build_files(const DependencyCacheScope& scope, std::string_view base_text,
                             const PrimeCandidate& candidate) {
    const fs::path entry_depfile = build_services::dependency_file_of(candidate.entry);
    const fs::path proof_path = proof_path_of(candidate.entry);
    if (!entry_folders_are_real(candidate.entry) || own_type(candidate.entry) != fs::file_type::regular ||
        own_type(entry_depfile) != fs::file_type::regular || own_type(proof_path) != fs::file_type::regular) {
        return false;
    }
    const std::optional<std::string> object = read_whole(candidate.object);
    // The build's object is tested for presence first, because two failed reads would otherwise
    // compare as equal.
    if (!object || read_entry_file(candidate.entry) != object ||
        read_entry_file(entry_depfile) != candidate.depfile) {
        return false;
    }
    const std::optional<documents::DependencyObjectProof> proof = scoped_proof(proof_path, scope, base_text);
    return proof && proof->object_sha256 == hash::sha256_hex(*object) &&
           proof->depfile_sha256 == hash::sha256_hex(candidate.depfile);
}

// The object's depfile when the object is not older than any input it lists. An object older than one
// of its headers was compiled before that header changed: its input proof, taken from the header as it
// is now, would vouch for stale code.
std::optional<std::string> depfile_if_newer_than_its_inputs(InputFacts& facts, const CompileCommandEntry& row,
                                                            const fs::path& object, const fs::path& source) {
    std::optional<std::string> depfile = read_whole(build_services::dependency_file_of(object));
    // Without a depfile, or with an input that cannot be resolved, the object's age proves nothing
    // and the row is passed over.
    const std::optional<DepfileInputs> inputs =
        depfile ? depfile_inputs(row, *depfile, source, facts) : std::nullopt;
    if (!inputs) {
        return std::nullopt;
    }
    const auto compiled = platform::fs::file_modified_millis(object);
    // Equal times pass: an input at 2000 ms and an object at 2000 ms count as current, an input at
    // 2001 ms does not.
    const bool current = std::ranges::all_of(inputs->files, [&](const std::string& input) {
        return facts.regular_file_time(input).value_or(0) <= compiled;
    });
    return current ? std::move(depfile) : std::nullopt;
}

// What the keys of one scope share: the canonical toolchain root's text and the board's folder name.
struct KeyBase {
    std::string base;
    std::string board;
};

// Declared ahead because the candidate test below needs it before its definition.
std::optional<fs::path> cache_key_below(const DependencyCacheScope& scope, const KeyBase& key_base,
                                        const CompileCommandEntry& row, const fs::path& source);

std::optional<PrimeCandidate> prime_candidate(const DependencyCacheScope& scope, InputFacts& facts,
                                              const KeyBase& key_base, const CompileCommandEntry& row) {
    // Units of the sketch itself are left out; only the other rows are cached.
    if (build_services::is_sketch_unit_entry(row)) {
        return std::nullopt;
    }
    const std::optional<fs::path> object = build_services::ccdb_entry_output_path(row);
    if (!object || !platform::fs::disk::exists(*object, platform::fs::disk::Links::own)) {
        return std::nullopt;
    }
    fs::path source = build_services::resolve_entry_path(row);
    // An object older than its source is passed over before the depfile is read or its headers are
    // looked at.
    if (!platform::fs::disk::exists(source, platform::fs::disk::Links::own) ||
        platform::fs::file_modified_millis(*object) < platform::fs::file_modified_millis(source)) {
        return std::nullopt;
    }
    std::optional<std::string> depfile = depfile_if_newer_than_its_inputs(facts, row, *object, source);
    if (!depfile) {
        return std::nullopt;
    }
    // The key comes last because it reads and hashes the whole source, which is wasted on a row
    // that fails an earlier test.
    std::optional<fs::path> entry = cache_key_below(scope, key_base, row, source);
    if (!entry) {
        return std::nullopt;
    }
    return PrimeCandidate{row, *object, std::move(source), std::move(*entry), std::move(*depfile)};
}

std::optional<fs::path> cache_key_below(const DependencyCacheScope& scope, const KeyBase& key_base,
                                        const CompileCommandEntry& row, const fs::path& source) {
    std::vector<std::string> raw = build_services::ccdb_entry_arguments(row);
    const std::optional<std::string> content = read_whole(source);
    // A row without arguments or a source that cannot be read has no key, which callers treat as
    // not cacheable.
    if (raw.empty() || !content) {
        return std::nullopt;
    }
    const std::string source_text = to_forward_slash_path(source);
    const std::vector<std::string> tokens = key_tokens(std::move(raw), row, source_text);
    const std::string& board = key_base.board;
    hash::Sha256 digest;
    for (const std::string_view part :
         {k_key_domain, build_services::FAST_BUILD_CONTRACT, std::string_view(scope.cache_identity),
          std::string_view(board), std::string_view(key_base.base)}) {
        digest.update(part);
        digest.update(std::string_view("\0", 1));
    }
    for (const std::string& token : tokens) {
        // The length before each token keeps the boundaries: "-DA" followed by "B" hashes
        // differently from "-DAB".
        digest.update_u64_le(token.size());
        digest.update(token);
    }
    // The source enters by identity and content, not by its argument, so the same library file in
    // another folder can give the same key. The content digest has a fixed length, which keeps the
    // end of the identity unambiguous.
    digest.update(dependency_source_identity(source_text));
    digest.update(hex_digest_of_content(k_source_domain, *content));
    // The first 32 hex digits are 128 bits of the digest, which keeps the file name short.
    const std::string key = digest.finish_hex().substr(0, 32);
    return scope.build_cache_root / k_dependency_cache_folder_name / board / ("strict_" + key + ".o");
}

}  // namespace

std::optional<std::string> canonical_directory_text(const fs::path& path) {
    // Links are resolved, so two spellings of one toolchain folder give the same text; a folder
    // that cannot be resolved gives none, and then nothing is cached.
    const std::optional<fs::path> canonical = build_services::canonical_real_directory(path);
    return canonical ? std::optional(to_forward_slash_path(*canonical)) : std::nullopt;
}

std::string dependency_source_identity(std::string_view source_text) {
    constexpr std::string_view k_shim = "/zarn_shim_libs/";
    // The last occurrence counts. "/b/zarn_shim_libs/Servo_0123456789abcdef/src/Servo.cpp" becomes
    // "library/Servo/src/Servo.cpp", the same identity as "/home/libraries/Servo/src/Servo.cpp".
    if (const std::size_t shim = source_text.rfind(k_shim); shim != std::string_view::npos) {
        const std::string_view rest = source_text.substr(shim + k_shim.size());
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            std::string_view name = rest.substr(0, slash);
            // Only a suffix of exactly sixteen hex digits is cut: "Servo_v2" keeps its whole name.
            if (const std::size_t cut = name.rfind('_');
                cut != std::string_view::npos && has_sixteen_hex_digits(name.substr(cut + 1))) {
                name = name.substr(0, cut);
            }
            return "library/" + std::string(name) + "/" + std::string(rest.substr(slash + 1));
        }
    }
    constexpr std::string_view k_libraries = "/libraries/";
    if (const std::size_t libraries = source_text.rfind(k_libraries); libraries != std::string_view::npos) {
        return "library/" + std::string(source_text.substr(libraries + k_libraries.size()));
    }
    // A source outside both folder forms is identified by its full path, so its entry is not
    // shared with a copy elsewhere.
    return std::string(source_text);
}

std::optional<fs::path> dependency_object_cache_key(const DependencyCacheScope& scope,
                                                    const CompileCommandEntry& row, const fs::path& source) {
    std::optional<std::string> base = canonical_directory_text(scope.toolchain_root);
    // The root is resolved on each call here; priming resolves it once and goes straight to the
    // shared key function.
    return base ? cache_key_below(scope, {std::move(*base), fqbn::target_cache_key(scope.board)}, row, source)
                : std::nullopt;
}

bool object_lto_state_matches(const fs::path& object, const CompileCommandEntry& row) {
    const std::optional<std::string> bytes = read_whole(object);
    // An object that cannot be read counts as having no LTO sections, so the answer is then true
    // for a row that expects none. It says nothing about whether the object exists.
    return (bytes && contains_lto_sections(*bytes)) == lto_expected(row);
}

void evict_dependency_cache_entry(const fs::path& entry) {
    // Each removal ignores its own error, so a file that is already gone does not keep the others
    // from being removed.
    for (const fs::path& path : {entry, build_services::dependency_file_of(entry), proof_path_of(entry)}) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

Result<bool> restore_dependency_object(const DependencyCacheScope& scope, const CompileCommandEntry& row,
                                       const fs::path& source, const fs::path& object) {
    const std::optional<std::string> base = canonical_directory_text(scope.toolchain_root);
    const std::optional<fs::path> entry =
        base ? dependency_object_cache_key(scope, row, source) : std::nullopt;
    // No key, a linked folder or no entry is a plain miss, and nothing is deleted. In particular,
    // nothing is evicted through a linked cache folder.
    if (!entry || !entry_folders_are_real(*entry) ||
        !platform::fs::disk::exists(*entry, platform::fs::disk::Links::own)) {
        return false;
    }
    const std::optional<EntryFiles> files = valid_entry_files(scope, row, source, *entry, *base);
    if (!files) {
        // An entry that fails its checks is removed at once, so the next lookup does not read and
        // hash it again. The false result tells the caller to compile.
        evict_dependency_cache_entry(*entry);
        return false;
    }
    // From here on a failure is an error and not a miss, because the build folder may already hold
    // a new object beside an old depfile.
    ZARN_TRY(create_parent(object));
    ZARN_TRY(replace_build_file(object, files->object));
    ZARN_TRY(replace_build_file(build_services::dependency_file_of(object), files->depfile));
    // Marked only after both files are in place, so a miss does not make the board's folder look
    // used.
    platform::fs::mark_used(entry->parent_path());
    return true;
}

Result<void> store_dependency_object(const DependencyCacheScope& scope, const fs::path& source,
                                     const fs::path& object, const CompileCommandEntry& row) {
    const fs::path depfile = build_services::dependency_file_of(object);
    // Success here does not mean that something was stored: an object without a depfile is skipped
    // quietly, as its headers are unknown.
    if (!platform::fs::disk::exists(object, platform::fs::disk::Links::own) ||
        !platform::fs::disk::is_file(depfile)) {
        return {};
    }
    const std::optional<std::string> base = canonical_directory_text(scope.toolchain_root);
    const std::optional<fs::path> entry =
        base ? dependency_object_cache_key(scope, row, source) : std::nullopt;
    if (!entry || !entry_folders_are_real(*entry)) {
        return {};
    }
    // The digests are those of the very bytes copied, so a compile that rewrites the object meanwhile
    // cannot pair a new object with an old proof.
    const std::optional<std::string> object_bytes = read_whole(object);
    const std::optional<std::string> depfile_bytes = read_whole(depfile);
    if (!object_bytes || !depfile_bytes) {
        return {};
    }
    // The signature is taken from the depfile bytes just read, so the list of headers, the stored
    // depfile and its digest belong together.
    const std::optional<std::string> signature =
        input_proof_from_depfile(row, *depfile_bytes, source, scope.toolchain_root);
    if (!signature) {
        return {};
    }
    const documents::DependencyObjectProof proof{
        .schema_version = documents::k_dependency_object_proof_schema_version,
        .cache_identity = scope.cache_identity,
        .dependency_base = *base,
        .input_content_signature = *signature,
        .object_sha256 = hash::sha256_hex(*object_bytes),
        .depfile_sha256 = hash::sha256_hex(*depfile_bytes)};
    const std::string proof_text = json::serialize(proof);
    // The proof goes last. If writing stops halfway, changed files stand beside an older proof or
    // none, and a restore refuses them because the digests do not match.
    ZARN_TRY(create_parent(*entry));
    ZARN_TRY(replace_build_file(*entry, *object_bytes));
    ZARN_TRY(replace_build_file(build_services::dependency_file_of(*entry), *depfile_bytes));
    ZARN_TRY(replace_build_file(proof_path_of(*entry), proof_text));
    // The entries across board keys are their folders.
    const fs::path board_folder = entry->parent_path();
    platform::fs::mark_used(board_folder);
    // The sizes of all three files just written are reported for the board's folder, together with
    // the byte limit that applies to the cache folder above it.
    platform::fs::count_kept({board_folder.parent_path(), k_dependency_cache_bytes, {}}, board_folder,
                             object_bytes->size() + depfile_bytes->size() + proof_text.size());
    return {};
}

Result<std::size_t> prime_dependency_cache(const DependencyCacheScope& scope, const fs::path& build_folder) {
    const fs::path database = build_folder / "compile_commands.json";
    // A build without a database is nothing to prime from and gives 0; a database that is there
    // but cannot be read is an error.
    if (!platform::fs::disk::exists(database, platform::fs::disk::Links::own)) {
        return std::size_t{0};
    }
    InputFacts facts{scope.toolchain_root};
    return prime_dependency_cache(scope, ZARN_TRY(read_compile_commands_file(database)), facts);
}

Result<std::size_t> prime_dependency_cache(const DependencyCacheScope& scope,
                                           const std::vector<CompileCommandEntry>& rows, InputFacts& facts) {
    // Without a resolvable toolchain no row could get a key, so no thread is started.
    if (!facts.toolchain_base()) {
        return std::size_t{0};
    }
    // One look at the toolchain root, the board and each shared input serves every row.
    const KeyBase key_base{to_forward_slash_path(*facts.toolchain_base()),
                           fqbn::target_cache_key(scope.board)};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> candidates{0};
    std::mutex failure_mutex;
    std::optional<Error> failure;
    // Each worker tests rows and stores the candidates among them; the tests read as much as the stores.
    const auto prime_from = [&] {
        // fetch_add returns the old value, so each index goes to exactly one worker: with 3 rows
        // the calls give 0, 1 and 2, and any later value ends the loop.
        for (std::size_t index; (index = next.fetch_add(1)) < rows.size();) {
            const std::optional<PrimeCandidate> candidate =
                prime_candidate(scope, facts, key_base, rows[index]);
            if (!candidate) {
                continue;
            }
            // Counted before anything is written, so the result is the number of rows fit for the
            // cache, including those whose entry already holds the same bytes.
            ++candidates;
            if (entry_holds_build_files(scope, key_base.base, *candidate)) {
                continue;
            }
            auto stored =
                store_dependency_object(scope, candidate->source, candidate->object, candidate->row);
            if (!stored) {
                const std::scoped_lock lock(failure_mutex);
                // Several workers can fail at the same time; the first to take the lock decides
                // which error is returned.
                if (!failure) {
                    failure.emplace(std::move(stored.error()));
                }
                // Workers that already hold an index still finish their row, and their next
                // fetch_add ends their loop.
                next = rows.size();  // the first failure ends the priming; nothing new starts
            }
        }
    };
    {
        // The inner block matters: leaving it destroys the threads, which joins them, so the
        // failure and the count below are read without the lock after all workers have ended.
        std::vector<std::jthread> workers;
        // No more threads than rows are started, and an empty database starts none.
        for (std::size_t worker = 0; worker < std::min(k_dependency_prime_parallelism, rows.size());
             ++worker) {
            workers.emplace_back(prime_from);
        }
    }
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return candidates.load();
}

}  // namespace zarn::engine::fast_relink
