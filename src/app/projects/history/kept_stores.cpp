/*
 * Holds one compile-time table that describes what the product keeps on disk and in memory, and
 * serves it in three ways: as a view of the rows, as a walk that calls the reset function of the
 * rows that have one, and as Markdown text. Two small builders make the rows for state held in
 * process-wide statics; the other rows are written out field by field. The table is constant, so
 * the functions share no state that changes and need no order of calls. The rows' words are
 * checked data: the tests compare them with the glossary and with the names found in the sources.
 */
#include "app/projects/history/kept_stores.hpp"

#include <array>

#include <fmt/format.h>

#include "app/boards/board_lookups.hpp"
#include "app/libraries/library_commands.hpp"
#include "app/libraries/registry_install.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/startup/bundled_resources.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::app::projects::history {

namespace {

using state_stores::StorageKeyVariant;

// Short form for the seventh value of a row, which comes right after the bound. A row that ends
// with it leaves the later fields at their defaults: an empty folder, the drafts key variant, no
// reset function and no statics. The test of the stores that follow a project relies on this, as
// it accepts a folder name only on a row marked `by_key_folder`.
constexpr FollowsProject k_no = FollowsProject::no;

// A cache the process holds (a static of its owner), the owner's function that forgets it and the
// functions that hold the static.
constexpr KeptStore process_cache(std::string_view name, std::string_view owner, std::string_view key,
                                  std::string_view proof, std::string_view bound, void (*reset)(),
                                  std::string_view statics) {
    // The six values fill the first six fields in their declared order, and `follows` keeps its
    // default of `no`. The location is fixed here and not left to the caller, because a test
    // expects exactly the rows with `k_process_memory` to carry a reset function. The fields are
    // views, so the texts passed in must outlive the table, as string literals do.
    KeptStore store{name, k_process_memory, owner, key, proof, bound};
    // Set by name because `follows`, `folder` and `variant` lie between the bound and this field,
    // and a positional list would have to spell them out. The field is a plain function pointer,
    // which keeps the row a compile-time constant. A lambda fits as long as it captures nothing,
    // as in the leased properties row, which clears its cache through the accessor.
    store.reset = reset;
    // A test scans the sources for mutable statics that hold entries and wants a row whose owner
    // folder and whose `statics` both match. For the file memo, a static found in `file_memo`
    // below `platform/fs/` matches this row; a function of the same name below `engine/libraries/`
    // would not. Renaming the accessor or moving it to another folder therefore needs the same
    // change in its row.
    store.statics = statics;
    return store;
}

// Process-wide state that is no cache: nothing in it can be stale, so a new process's start is not
// stood for by forgetting it.
constexpr KeptStore process_state(std::string_view name, std::string_view where, std::string_view owner,
                                  std::string_view key, std::string_view proof, std::string_view bound,
                                  std::string_view statics) {
    // Here the caller words the location, and it must not equal `k_process_memory`: the reset
    // pointer stays null, and the test would then report a process cache without a reset. The rows
    // write phrases such as "the process's memory, while a lock is held", which differ from the
    // constant "process memory".
    KeptStore store{name, where, owner, key, proof, bound};
    // One row can name several statics, parted by a comma and one space. The test puts ", " before
    // the list and "," after it, then looks for the name between such marks. With "lock_board_id,
    // board_lock, key_lock_registry" the search for ", board_lock," succeeds, while a list written
    // without the spaces would match only its first name. Whole names are compared this way, so
    // `lock` alone finds nothing.
    store.statics = statics;
    return store;
}

// <root>: the toolchain (data) root; <desktop>: the desktop data root; <tmp>: the private temporary root.
constexpr std::array k_kept_stores{
    KeptStore{"board packages, tools, CLI binaries", "`<root>/packages`, `<root>/tools`, `<root>/bin`",
              "`app/cores`, `app/boards`, `arduino_client/core_install`", "package, platform and tool versions",
              "the install that put them there", "what the user installed; uninstalling removes it", k_no},
    KeptStore{"libraries", "`<root>/sketchbook/libraries`", "`app/libraries`", "the library folder",
              "its `library.properties`", "what the user installed; uninstalling removes it", k_no},
    KeptStore{"downloads", "`<root>/cache` (the CLI's `directories.downloads`)", "`arduino_client`",
              "the archive's name", "its declared size and checksum",
              "one archive per package version installed; the CLI replaces one of the same name", k_no},
    KeptStore{"our CLI's kept entries", "`<root>/build_cache/boards/<package>/<architecture>/<board>/{cores,discovery,units,searches,libraries,partitions}`",
              "`cli/compile`", "the board, then the entry's key (discovery, core cache, unit keys)",
              "the identities or digests the entry holds", "128 MiB per kept folder, least recently used first; a board's deep refresh removes its part",
              k_no},
    KeptStore{"our CLI's default build folders", "`<root>/build_cache/boards/<package>/<architecture>/<board>/sketches`", "`cli/compile`",
              "the sketch folder", "the build's own records", "the CLI's purge by count and age, off in the product",
              k_no},
    KeptStore{"the fast CLI's build cache", "`<root>/cache/arduino_cores/boards/<package>/<architecture>/<board>`", "`engine/sysroot`",
              "as our CLI's kept entries", "as our CLI's kept entries", "as our CLI's kept entries", k_no},
    KeptStore{"ccache store", "`<root>/cache/ccache/boards/<package>/<architecture>/<board>`", "`engine/sysroot`",
              "the board, then ccache's hash of a compile", "ccache's own manifest",
              "5 GiB per board, ccache's cleanup; a board's deep refresh removes its store", k_no},
    KeptStore{"forge identities", "`<root>/cache/zarn-forge/toolchain-identity-v6`", "`engine/toolchain_identity`",
              "the toolchain key", "a guard snapshot a new observation agrees with",
              "24 files and 128 MiB, least recently used first", k_no},
    KeptStore{"forge content digests", "`<root>/cache/zarn-forge/content-digests-v1`",
              "`engine/sysroot`, `platform/fs`",
              "the file's path", "the full `FileVersion` it was kept with, on a dated file system",
              "65,536 digests and 16 MiB; unused ones go first", k_no},
    KeptStore{"kept dependency signatures", "`<root>/state/dependency-signatures-v1.json`",
              "`engine/sysroot`, `engine/pipeline/dependency_evidence`", "the build folder",
              "the `FileVersion` of every input, settled", "48 records and 8 MiB, least recently used first", k_no},
    KeptStore{"kept library resolutions", "`<root>/state/library-resolutions-v4.json`", "`engine/libraries`",
              "the resolution's inputs", "the `FileVersion` of every entry that can change the answer",
              "48 records and 8 MiB, least recently used first", k_no},
    KeptStore{"kept library offers", "`<root>/state/library-offers-v2.json`", "`engine/libraries`",
              "the library folder", "the `FileVersion` of every entry of the library",
              "one record per live library folder: a reinstall replaces its folder's, the gone ones go once a "
              "resolution lists another; 4,096 records and 8 MiB, least recently used first",
              k_no},
    KeptStore{"kept library walks", "`<root>/state/library-walks-v1.json`", "`engine/libraries`",
              "the libraries folder", "the `FileVersion` of every folder walked",
              "64 records and 8 MiB, least recently used first", k_no},
    KeptStore{"kept compiler searches", "`<root>/state/compiler-searches-v1.json`", "`engine/compiler_headers`",
              "the toolchain identity, root, board and the preprocessor recipe's words",
              "its key: the identity changes with the toolchain on disk",
              "64 records and 8 MiB, least recently used first", k_no},
    KeptStore{"header index", "`<root>/state/header_index_v1.json`", "`engine/libraries`", "the library folder",
              "the library tree signature", "one record, rewritten whole", k_no},
    KeptStore{"prebuilt Cores", "`<root>/prebuilt_cores/sketch_K_P`", "`engine/pipeline/core_cache`",
              "board key and profile", "the Core cache identity beside the archive",
              "512 MiB in all, least recently used first", k_no},
    KeptStore{"compile acceleration settings", "`<root>/state/compile_accel.json`", "`app/accel`", "one record",
              "its reader", "one record, rewritten whole", k_no},
    KeptStore{"compile metrics", "`<root>/state/compile_metrics.jsonl`", "`app/accel/compile_state`",
              "one line per compile", "its reader; a damaged file is rewritten",
              "the newest 4,096 records within 2 MiB (twice that before a rewrite)", k_no},
    KeptStore{"prewarm hotset", "`<root>/state/prewarm_hotset_v2.json`", "`app/accel/compile_state`", "the board",
              "its reader", "2,000 events, none older than 30 days", k_no},
    KeptStore{"AI preferences", "`<root>/state/ai-assistant-v1/preferences.json`", "`app/ai`", "one record",
              "its reader; the key sealed for the user", "one record, rewritten whole", k_no},
    KeptStore{"AI settings", "`<root>/state/ai_settings.json`", "`app/ai`", "one record", "its reader",
              "one record, rewritten whole", k_no},
    KeptStore{"AI library drafts", "`<root>/state/ai-libraries-v1`", "`app/ai/library_candidates`",
              "the draft's token", "its pending record, kept while the install can be undone",
              "the drafts the assistant made and the user keeps", k_no},
    KeptStore{"Forge qualifications", "`<root>/state/qualifications/<binding digest>`",
              "`app/forge/qualification_store`, `tools/zarn_forge_qualify`", "the binding digest",
              "the host identity and the evidence's own digests", "one per binding measured on this host", k_no},
    KeptStore{"AI chats", "`<root>/state/ai-assistant-v1/chats`", "`app/ai`", "the chat's id",
              "its revision; the record names its project's key", "one record per chat the user keeps",
              FollowsProject::by_key_field},
    KeptStore{"checkpoints", "`<desktop>/project-checkpoints-v1/<project key>`", "`app/projects/state_stores`",
              "the project's storage key", "each checkpoint's digest",
              "20 and 40 MiB per project, 5 MiB each; the newest that fit stay", FollowsProject::by_key_folder,
              state_stores::k_project_checkpoints_folder, StorageKeyVariant::checkpoints},
    KeptStore{"recovery drafts", "`<desktop>/recovery-drafts-v1/<project key>`", "`app/projects/state_stores`",
              "the project's storage key", "the disk baseline it was made against",
              "3 and 20 MiB per project, 120 and 128 MiB in all, 8 MiB each", FollowsProject::by_key_folder,
              state_stores::k_recovery_drafts_folder, StorageKeyVariant::drafts},
    KeptStore{"last working versions", "`<desktop>/last-working-version-v1/<project key>`",
              "`app/projects/last_working_version`", "the project's storage key",
              "the digests its metadata names", "the two newest per project, 24 MiB of metadata each",
              FollowsProject::by_key_folder, last_working_version::k_last_working_version_folder,
              StorageKeyVariant::drafts},
    KeptStore{"dependency restore backups",
              "`<desktop>/last-working-version-v1/dependency-restore-backups-v1/<project key>/<time>`",
              "`app/projects/last_working_version`", "the project's storage key and the restore's time",
              "nothing is read from it: the library folders a restore replaced",
              "one per restore; a rename or delete leaves them, as they hold the user's libraries, not the project",
              k_no},
    KeptStore{"board success history", "`<desktop>/board-success-history.v1.json`", "`app/boards/passport`",
              "the board", "its reader", "the records of the boards compiled or uploaded", k_no},
    KeptStore{"legacy block runtime approvals", "`<desktop>/Zarn/block-runtime-trust-v1`",
              "`app/quality/runtime_trust`", "the block package", "only read, and removed with a revoke",
              "what an older version approved", k_no},
    KeptStore{"block package migrations", "`<desktop>/block-package-migrations-v1`", "`app/block_packages`",
              "the transaction", "its transaction record", "one per migration under way or undoable", k_no},
    KeptStore{"served page token", "`<desktop>/state/served-token`", "`app/startup`", "one record",
              "the launch that wrote it", "one record, rewritten at each launch", k_no},
    KeptStore{"project history moves", "`<desktop>/project-history-moves-v1`", "`app/projects/history`",
              "the move's id", "its step", "one per rename under way; the start finishes each", k_no},
    KeptStore{"build folders",
              "`<tmp>/ZARN_Builds/build/sketch_K_P`, `qN`, `K.force-rebuild`; in each "
              "`.zarn-prebuild-restore-v1.json` and `core/.zarn-release-core-seed-v1.json`",
              "`engine/pipeline/build_cache`", "board key and profile", "build metadata and the dependency signature",
              "the cache budget", k_no},
    KeptStore{"CLI working folder", "`<tmp>/ZARN_Builds/build/cli-cwd-v1`", "`engine/pipeline/board_preflight`",
              "one folder", "nothing is read from it: our CLI's working folder", "one empty folder", k_no},
    KeptStore{"dependency object cache", "`<tmp>/ZARN_Builds/dep_obj_cache/<board key>`", "`engine/fast_relink`",
              "one object per row's key", "its proof file", "512 MiB in all, least recently used first", k_no},
    KeptStore{"library shims", "`<tmp>/ZARN_LibShim`", "`engine/libraries`", "the shim key",
              "the key names every entry's `FileVersion`", "the cache budget", k_no},
    KeptStore{"cache budget", "`ZARN_Builds` and `ZARN_LibShim` together, each entry's `.zarn-cache-access-v1`",
              "`app/accel/cache_budget`", "whole entries", "their access marker",
              "the configured size (2,048 MB by default), least recently used first", k_no},
    KeptStore{"child process groups", "`<tmp>/process-groups/<pid>-<start>`", "`platform/process`", "the run",
              "the run's process", "one file per run; the next start ends a dead run's", k_no},
    process_cache("file memo", "`platform/fs`", "a key prefix per value (`content-file:`, ...)",
                  "every input keeps its `FileVersion`, settled when read",
                  "262,144 entries and 16 MiB; what a library folder gave goes once a resolution finds it gone",
                  platform::fs::reset_file_memos, "file_memo"),
    KeptStore{"source digest cache", "the compile services' memory", "`app/observation/compiler_resources`",
              "the header", "its identity, settled", "the recognition run's headers", k_no},
    KeptStore{"state file memory", "the compile state's memory", "`app/accel/compile_lock`",
              "the metrics log or hotset", "the identity the file had after this process wrote it", "one of each",
              k_no},
    KeptStore{"header index, candidates, selection, BusIO", "the compile services' memory", "`engine/libraries`",
              "the library folders", "the library tree signatures",
              "one per live library folder: the gone ones go once a resolution lists another", k_no},
    process_cache("leased properties", "`engine/pipeline/leased_properties`", "board and profile",
                  "five minutes, the same package generation", "16 boards and profiles",
                  [] { engine::pipeline::leased_properties_cache().clear(); }, "leased_properties_cache"),
    KeptStore{"preproof cache", "the command context's memory", "`engine/board_options`", "the board and options",
              "8 hours, the same package generation", "64 entries", k_no},
    process_cache("target board and board caches", "`arduino_client/boards`, `app/boards`", "the FQBN",
                  "no core or board package came or went since", "the boards asked for", boards::clear_board_caches,
                  "target_board_caches"),
    process_cache("library list", "`app/libraries`", "one list", "10 s, and a counter an install or removal moves",
                  "one list", libraries::forget_library_list, "arduino_library_list_cache"),
    process_cache("registry trees", "`app/libraries`", "service, repository, sha and depth", "60 s",
                  "the trees listed", libraries::forget_registry_trees, "gitee_tree_cache"),
    process_cache("activated Arduino CLI", "`app/startup`", "one path", "the copy is still there when asked for",
                  "one path", startup::forget_activated_arduino_cli, "activated_cli_cache"),
    process_state("toolchain root record", "the process's memory, from start-up on", "`app/startup`", "one record",
                  "none: the first successful preparation stands", "one record", "sysroot_cache"),
    process_state("activated program handles", "the process's memory, from authentication on",
                  "`app/forge/qualification_store`", "the program's canonical path",
                  "nothing is read from it: the open handles authentication read the programs through",
                  "one per program activated", "held_cli_handles"),
    process_state("NativeRelink hint index", "the process's memory, filled by the start-up's index",
                  "`app/forge/qualification_store`", "the qualifications root",
                  "the root's last-write time, kept only for a root settled before its listing; a folder is "
                  "checked again before it is answered",
                  "1,024 folders per root", "hint_index"),
    process_state("portable qualification roots", "the process's memory, set once at start-up",
                  "`app/forge/qualification_store`", "one list",
                  "no cache: the folders below the running program's resource folder, which does not move under it",
                  "three folders", "registered_roots"),
    process_state("per-key locks", "the process's memory, while a lock is held",
                  "`app/boards/package`, `app/compile/board_qualification`, `engine/toolchain_identity`",
                  "the board id; the toolchain key",
                  "no cache: a lock goes with its last holder, and forgetting a held one would let a second in",
                  "the keys locked at once", "lock_board_id, board_lock, key_lock_registry"),
    KeptStore{"Linux worker memory", "the compile services' memory", "`engine/backends/linux_worker`",
              "the request", "proven again before reuse", "a few entries", k_no},
    KeptStore{"compiler searches", "the compile services' memory", "`engine/compiler_headers`",
              "the toolchain identity, root and board", "another toolchain identity asks the compiler again",
              "16 boards, least recently used first", k_no},
};

// Gives the words for the last column of the Markdown table. The glossary holds the same words, so
// a change to one of these texts has to be made there too, in each row that uses it.
std::string_view follows_text(FollowsProject follows) {
    // The switch has no default case, so a compiler that warns about unhandled enumerators can
    // point here when `FollowsProject` gains a value. Until it gets a case of its own, such a
    // value would read as "no" in the table.
    switch (follows) {
    // Used where each project has a folder of its own, named by its storage key, as with the
    // checkpoints, the recovery drafts and the last working versions. These rows also carry
    // `folder` and `variant`, and the test wants each folder name to be unique and to appear in
    // the row's location.
    case FollowsProject::by_key_folder:
        return "moved and removed by its key folder";
    // The AI chats lie together in one folder, so there is no folder per project to move. The link
    // is the key inside each record, which is why this row leaves `folder` empty.
    case FollowsProject::by_key_field:
        return "refiled by the key each record names";
    case FollowsProject::no:
        break;
    }
    // Reached by `no` through its break, and by a value outside the enumeration, so the function
    // returns a text on each path.
    return "no";
}

}  // namespace

// The view points at a constant array with static storage, so it stays valid for the whole run and
// can be kept or read from several threads without a lock. The order of the rows is fixed, and the
// Markdown table comes out in that same order.
std::span<const KeptStore> kept_stores() {
    // The array's length is deduced from its rows and carried into the span, so a new row needs no
    // count changed elsewhere.
    return k_kept_stores;
}

// Runs the resets one after another in table order, with no lock around the whole walk, so a
// thread that is working meanwhile may fill an early cache again before a later one is cleared.
// Files on disk stay as they are, and so does the state from `process_state`: the toolchain root
// record, the open program handles and the held locks survive this call.
void reset_process_caches() {
    for (const KeptStore& store : k_kept_stores) {
        // Most rows have no reset: the stores on disk, the `process_state` rows and the memory
        // held by the compile services or the command context. Calling a null function pointer is
        // undefined, so the check has to stay. It also means that a process cache row without a
        // reset would be passed over silently here; the test on `k_process_memory` is what catches
        // it.
        if (store.reset != nullptr) {
            store.reset();
        }
    }
}

// Builds the text anew on each call, from the table alone. A test compares it character for
// character with the table in `GLOSSARY.md`, so a changed word, a new row or a moved row has to
// reach the glossary as well. Copying this function's output there keeps the two equal.
std::string kept_stores_markdown() {
    // The test finds the glossary's table by a line that starts with "| store |", so the first
    // heading has to stay as it is. The headings, the dashes below them and the cells of a row
    // must agree in number, seven each, or the Markdown table breaks; a new column changes all
    // three places.
    std::string text = "| store | where | owner | key | what proves an entry | bound | follows a project |\n"
                       "|---|---|---|---|---|---|---|\n";
    for (const KeptStore& store : k_kept_stores) {
        // The cells are written as they stand, with no escaping, so a row's text must hold no "|"
        // and no line break, either of which would split the row. The backticks in the rows are
        // meant to come through as Markdown code marks. For the checkpoints the line starts with
        // "| checkpoints |" and ends with "| moved and removed by its key folder |". `folder`,
        // `variant`, `reset` and `statics` are not written, so changing only those leaves the
        // glossary as it is.
        text += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", store.name, store.where, store.owner, store.key,
                            store.proof, store.bound, follows_text(store.follows));
    }
    // The text ends with exactly one line break, that of the last row. The test cuts the
    // glossary's table at the first blank line and keeps one line break too, so an extra one here
    // would make the two differ.
    return text;
}

}  // namespace zarn::app::projects::history
