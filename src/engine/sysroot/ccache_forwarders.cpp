/*
 * Fills a folder below the root's "bin" with files named after the installed compilers, each
 * holding the ccache program itself, and with links or copies of prefixed objcopy and objdump
 * tools. A setup runs on a worker thread: it refreshes ccache in "bin", takes a lock, gets a plan
 * from the file memo or by walking "packages", then makes the folder match the plan. The plan maps
 * lower-case tool names to entries. A new plan is kept in the memo only with stamps of the watched
 * folders, and a kept one is checked against the disk before use.
 */
#include "engine/sysroot/ccache_forwarders.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/log/app_logger.hpp"
#include "base/path_text/path_order.hpp"
#include "base/text/utf8.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::sysroot {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_compare_chunk = 65'536;
constexpr std::size_t k_setup_stack_bytes = 8'388'608;

// The folders whose change means new tools, each with the version it had when it was looked at.
using WatchedFolders = std::vector<platform::fs::MemoInput>;

// One setup at a time writes a root's forwarders.
std::mutex& forwarder_writes() {
    // The lock covers the whole process, so setups of different roots also wait for one another.
    static std::mutex writes;
    return writes;
}

std::optional<struct stat> own_status(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return std::nullopt;
    }
    return status;
}

// A folder's entries; none when it cannot be listed to its end.
std::vector<platform::fs::FolderEntry> entries_or_none(const fs::path& folder) {
    auto listed = platform::fs::folder_entries(folder);
    return listed ? std::move(*listed) : std::vector<platform::fs::FolderEntry>{};
}

// Records the version of a real folder; false for anything else.
bool record_directory_stamp(WatchedFolders& folders, const fs::path& path) {
    const auto status = own_status(path);
    if (!status || !S_ISDIR(status->st_mode)) {
        return false;
    }
    folders.push_back({path.native(), platform::fs::FinalLink::refuse,
                       platform::fs::FileVersion{platform::fs::identity_of(*status), std::nullopt}});
    return true;
}

bool named_bin(const fs::path& folder) {
    return text::to_ascii_lowercase(folder.filename().string()) == "bin";
}

// A program file of a tool's "bin" folder: an executable ordinary file, itself no link. Programs have
// no file name extension here, so the execute permission marks them.
bool is_bin_exe_file(const fs::path& path) {
    const auto status = own_status(path);
    return status && S_ISREG(status->st_mode) && (status->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 &&
           named_bin(path.parent_path());
}

std::string lower_name(const fs::path& path) {
    return text::to_ascii_lowercase(text::to_valid_utf8(path.filename().string()));
}

bool ends_with_tool(std::string_view stem, std::string_view name) {
    // The name must be the whole stem or follow a dash: "avr-gcc" ends with the tool "gcc",
    // "avrgcc" does not. The length test comes first since the index of the dash would wrap below
    // zero without it.
    return stem == name ||
           (stem.size() > name.size() && stem.ends_with(name) && stem[stem.size() - name.size() - 1] == '-');
}

// A compiler entry needs only its source to be an executable still, as ccache stands in for it. A
// direct tool is one file for several sources, so each source is compared again by content with
// the one it is taken from.
bool forwarder_plan_still_valid(const ForwarderPlan& plan) {
    for (const auto& [key, entry] : plan) {
        if (!is_bin_exe_file(entry.source)) {
            return false;
        }
        if (entry.form == ForwarderForm::direct_tool) {
            if (entry.sources.empty() || entry.sources.front() != entry.source) {
                return false;
            }
            for (const fs::path& source : entry.sources) {
                if (!is_bin_exe_file(source) || !files_identical(source, entry.source)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Nothing at the path is a success, as is a file that vanishes between the look and the removal,
// since fs::remove then returns false without an error. A folder is an error and stays.
Result<void> remove_shim_target(const fs::path& path) {
    const auto status = own_status(path);
    if (!status) {
        return {};
    }
    if (S_ISDIR(status->st_mode)) {
        return fail("ccache shim target is not a file: {}", path.string());
    }
    std::error_code error;
    if (!fs::remove(path, error) && error) {
        return fail("cannot remove {}: {}", path.string(), error.message());
    }
    return {};
}

bool is_tool_candidate(const fs::path& path) {
    if (classify_ccache_tool(path)) {
        return true;
    }
    const std::string stem = lower_name(path);
    // A bare "objcopy" or "objdump" is left out: "avr-objcopy" is a candidate, "objcopy" is not.
    return (stem != "objcopy" && tool_name_matches(stem, "objcopy")) ||
           (stem != "objdump" && tool_name_matches(stem, "objdump"));
}

// Both lists come from one walk. A "bin" folder without a candidate is listed too, so that a tool
// arriving there later changes a watched folder.
struct Discovery {
    std::vector<fs::path> candidates;
    std::vector<fs::path> watched_bins;
};

Discovery discover_tools(const fs::path& packages) {
    Discovery found;
    std::vector<fs::path> stack;
    for (const platform::fs::FolderEntry& package : entries_or_none(packages)) {
        if (is_real_directory(package.path / "tools")) {
            stack.push_back(package.path / "tools");
        }
    }
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        for (const platform::fs::FolderEntry& listed : entries_or_none(folder)) {
            const fs::path& entry = listed.path;
            const auto status = own_status(entry);
            // Skipping links keeps the walk from running in circles or leaving the packages.
            if (!status || S_ISLNK(status->st_mode)) {
                continue;
            }
            if (S_ISDIR(status->st_mode)) {
                stack.push_back(entry);
                if (named_bin(entry)) {
                    found.watched_bins.push_back(entry);
                }
            } else if (is_bin_exe_file(entry) && is_tool_candidate(entry)) {
                found.candidates.push_back(entry);
            }
        }
    }
    return found;
}

ForwarderPlan build_plan(std::vector<fs::path> candidates) {
    // Sorting fixes which source stands first in its group, so the order in which the disk lists
    // folders does not change the plan.
    std::ranges::sort(candidates, path_text::order_paths_ascii_folded);
    std::map<std::string, std::vector<fs::path>> groups;
    for (const fs::path& candidate : candidates) {
        const std::string name = candidate.filename().string();
        if (!text::is_valid_utf8(name) || text::to_ascii_lowercase(name) == k_managed_ccache_file_name) {
            continue;
        }
        // The key is in lower case, so "AVR-GCC" and "avr-gcc" share one entry, under the spelling
        // of the first path.
        groups[text::to_ascii_lowercase(name)].push_back(candidate);
    }
    ForwarderPlan plan;
    for (auto& [key, paths] : groups) {
        const std::string name = paths.front().filename().string();
        // Compilers of the same name need no comparison: the forwarder is ccache whatever the
        // source, and the path is kept to tell later whether the compiler is still there.
        if (classify_ccache_tool(name)) {
            plan.emplace(key, ForwarderPlanEntry{ForwarderForm::compiler, name, paths.front(), {}});
            continue;
        }
        // One name can lead to one file only, so a direct tool goes in if its sources match byte
        // for byte. With two differing "avr-objcopy" files the name gets no forwarder and a
        // warning lists both.
        const bool agree = std::ranges::all_of(
            paths, [&](const fs::path& path) { return files_identical(path, paths.front()); });
        if (!agree) {
            std::string list;
            for (const fs::path& path : paths) {
                list += (list.empty() ? "" : ", ") + path.string();
            }
            log::warn("Skipping ambiguous ccache direct-tool forwarder {}: conflicting sources {}", name,
                      list);
            continue;
        }
        plan.emplace(key, ForwarderPlanEntry{ForwarderForm::direct_tool, name, paths.front(), paths});
    }
    return plan;
}

// Every folder whose change means new tools: "packages", each package, its "tools", each tool and each
// tool version, and every "bin" seen. None when one of them is no real folder.
std::optional<WatchedFolders> stamp_watched_folders(const fs::path& packages,
                                                    const std::vector<fs::path>& watched_bins) {
    WatchedFolders stamps;
    if (!record_directory_stamp(stamps, packages)) {
        return std::nullopt;
    }
    const auto real_children = [](const fs::path& folder) -> std::optional<std::vector<fs::path>> {
        const auto listed = platform::fs::folder_entries(folder);
        if (!listed) {
            return std::nullopt;
        }
        std::vector<fs::path> children;
        for (const platform::fs::FolderEntry& entry : *listed) {
            if (is_real_directory(entry.path)) {
                children.push_back(entry.path);
            }
        }
        return children;
    };
    const auto packages_list = real_children(packages);
    if (!packages_list) {
        return std::nullopt;
    }
    for (const fs::path& package : *packages_list) {
        if (!record_directory_stamp(stamps, package)) {
            return std::nullopt;
        }
        const fs::path tools = package / "tools";
        // A package without "tools" is fine: adding that folder later changes the package folder,
        // which is already stamped. Something there that is no real folder gives up the whole set.
        if (!platform::fs::disk::entry(tools, platform::fs::disk::Links::own).exists()) {
            continue;
        }
        if (!record_directory_stamp(stamps, tools)) {
            return std::nullopt;
        }
        const auto tool_list = real_children(tools);
        if (!tool_list) {
            return std::nullopt;
        }
        for (const fs::path& tool : *tool_list) {
            const auto versions = real_children(tool);
            if (!record_directory_stamp(stamps, tool) || !versions) {
                return std::nullopt;
            }
            for (const fs::path& version : *versions) {
                if (!record_directory_stamp(stamps, version)) {
                    return std::nullopt;
                }
            }
        }
    }
    for (const fs::path& bin : watched_bins) {
        if (!record_directory_stamp(stamps, bin)) {
            return std::nullopt;
        }
    }
    return stamps;
}

// Lets two spellings of one root share a memo key; a root that cannot be resolved is used as
// given.
fs::path canonicalize_or_self(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

Result<void> refresh_managed_ccache(const fs::path& bin, const fs::path& root) {
    const fs::path source = root / "tools" / k_managed_ccache_file_name;
    const fs::path target = bin / k_managed_ccache_file_name;
    const auto status = own_status(source);
    if (!status || !S_ISREG(status->st_mode) || files_identical(source, target)) {
        return {};
    }
    const fs::path installing = bin / (std::string(k_managed_ccache_file_name) + ".installing");
    std::error_code error;
    // Clears what an interrupted run may have left, as copy_file fails on an existing file by
    // default. The copy is made under a temporary name in the same folder, so the final name
    // appears by a rename and not as a half-written file.
    fs::remove(installing, error);
    if (!fs::copy_file(source, installing, error)) {
        return fail("cannot copy {} to {}: {}", source.string(), installing.string(), error.message());
    }
    if (platform::fs::disk::entry(target, platform::fs::disk::Links::own).exists() && !fs::remove(target, error)) {
        return fail("cannot remove {}: {}", target.string(), error.message());
    }
    fs::rename(installing, target, error);
    if (error) {
        return fail("cannot rename {} to {}: {}", installing.string(), target.string(), error.message());
    }
    return {};
}

// Owned by the thread that waits and filled by the worker. A result still empty after the join
// means the worker ended by an exception.
struct SetupJob {
    fs::path root;
    std::optional<Result<CcacheShimReport>> result;
};

void* run_setup_job(void* argument) {
    auto* job = static_cast<SetupJob*>(argument);
    // Fifteen characters, the longest thread name Linux takes.
    pthread_setname_np(pthread_self(), "zarn-ccache-set");
    // An exception that leaves a thread's start function ends the program, so it is turned into an
    // empty result for the waiting thread to report.
    try {
        job->result = install_ccache_shims(job->root);
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

bool tool_name_matches(std::string_view stem, std::string_view name) {
    if (ends_with_tool(stem, name)) {
        return true;
    }
    // Catches a version after the name. For "avr-gcc-12" and "gcc" the infix "-gcc-" is found at 3
    // and the character at 3 + 5 = 8 is "1", a match; for "avr-gcc-ar" it is "a", no match.
    const std::string infix = "-" + std::string(name) + "-";
    const std::size_t position = stem.find(infix);
    return position != std::string_view::npos && position + infix.size() < stem.size() &&
           stem[position + infix.size()] >= '0' && stem[position + infix.size()] <= '9';
}

bool classify_ccache_tool(const fs::path& path_or_name) {
    const std::string name = path_or_name.filename().string();
    if (!text::is_valid_utf8(name)) {
        return false;
    }
    const std::string stem = text::to_ascii_lowercase(name);
    // Must come before the compilers: "avr-gcc-12-ar" would pass as a "gcc" with a version, though
    // it ends with the tool "ar".
    for (const std::string_view binutil : {"ar", "nm", "ranlib", "objcopy", "objdump", "size"}) {
        if (ends_with_tool(stem, binutil)) {
            return false;
        }
    }
    for (const std::string_view compiler : {"gcc", "g++", "cc", "c++", "clang", "clang++"}) {
        if (tool_name_matches(stem, compiler)) {
            return true;
        }
    }
    return false;
}

bool files_identical(const fs::path& a, const fs::path& b) {
    const auto status_a = own_status(a);
    const auto status_b = own_status(b);
    if (!status_a || !status_b || !S_ISREG(status_a->st_mode) || !S_ISREG(status_b->st_mode) ||
        status_a->st_size != status_b->st_size) {
        return false;
    }
    std::ifstream stream_a(a, std::ios::binary);
    std::ifstream stream_b(b, std::ios::binary);
    std::vector<char> chunk_a(k_compare_chunk);
    std::vector<char> chunk_b(k_compare_chunk);
    // A last short read leaves both streams at their end and stops the loop. A file of exactly
    // 65536 bytes takes a second read, which gets 0 bytes and sets the end flag.
    while (stream_a && stream_b) {
        stream_a.read(chunk_a.data(), static_cast<std::streamsize>(chunk_a.size()));
        stream_b.read(chunk_b.data(), static_cast<std::streamsize>(chunk_b.size()));
        if (stream_a.bad() || stream_b.bad() || stream_a.gcount() != stream_b.gcount() ||
            !std::equal(chunk_a.begin(), chunk_a.begin() + stream_a.gcount(), chunk_b.begin())) {
            return false;
        }
    }
    // A file that could not be opened skips the loop without reaching its end, so it counts as
    // different.
    return stream_a.eof() && stream_b.eof();
}

Result<CcacheShimReport> write_ccache_forwarders(const fs::path& bin, const fs::path& ccache,
                                                 const ForwarderPlan& plan) {
    const fs::path folder = bin / k_forwarder_folder_name;
    CcacheShimReport report;
    for (const auto& [key, entry] : plan) {
        ++(entry.form == ForwarderForm::compiler ? report.compiler_forwarders_planned
                                                 : report.direct_tools_planned);
    }
    // Direct tools are not set up on their own: a plan without a compiler empties the folder,
    // ignoring failures, and reports nothing planned.
    if (report.compiler_forwarders_planned == 0) {
        if (is_real_directory(folder)) {
            for (const platform::fs::FolderEntry& entry : entries_or_none(folder)) {
                (void)remove_shim_target(entry.path);
            }
        }
        return CcacheShimReport{};
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("cannot create {}: {}", folder.string(), error.message());
    }
    const std::vector<platform::fs::FolderEntry> listed = ZARN_TRY(platform::fs::list_folder_entries(folder));
    std::vector<fs::path> stray;
    for (const platform::fs::FolderEntry& entry : listed) {
        if (!plan.contains(lower_name(entry.path))) {
            stray.push_back(entry.path);
        }
    }
    for (const fs::path& path : stray) {
        ZARN_TRY(remove_shim_target(path));
    }
    for (const auto& [key, entry] : plan) {
        const fs::path target = folder / entry.name;
        const fs::path& source = entry.form == ForwarderForm::compiler ? ccache : entry.source;
        // A matching file is left alone, so a repeated run creates nothing. When ccache has been
        // replaced, the old links still hold the former bytes, differ here and are made anew.
        if (!files_identical(source, target)) {
            // Unlinked first, since a hard link cannot replace an existing name, and writing into
            // the old file would change every name that shares it.
            ZARN_TRY(remove_shim_target(target));
            // A copy is the fallback where linking fails, for example across file systems;
            // copy_file sets the error anew, so the message tells why the copy failed.
            fs::create_hard_link(source, target, error);
            if (!error) {
                ++report.hard_links_created;
            } else if (fs::copy_file(source, target, error)) {
                ++report.copies_created;
            } else {
                return fail("cannot copy {} to {}: {}", source.string(), target.string(), error.message());
            }
        }
        ++(entry.form == ForwarderForm::compiler ? report.compiler_forwarders_in_place
                                                 : report.direct_tools_in_place);
    }
    report.ready = report.compiler_forwarders_planned == report.compiler_forwarders_in_place &&
                   report.compiler_forwarders_planned >= 1;
    return report;
}

Result<CcacheShimReport> install_ccache_shims(const fs::path& root) {
    const fs::path bin = root / "bin";
    std::error_code error;
    fs::create_directories(bin, error);
    if (error) {
        return fail("cannot create {}: {}", bin.string(), error.message());
    }
    ZARN_TRY(refresh_managed_ccache(bin, root));
    const fs::path ccache = bin / k_managed_ccache_file_name;
    const auto status = own_status(ccache);
    if (!status || !S_ISREG(status->st_mode)) {
        return CcacheShimReport{};
    }

    const std::lock_guard writing(forwarder_writes());
    const std::string key = "ccache-forwarder-plan:" + canonicalize_or_self(root).native();
    // A kept plan saves the walk but not the writing: the folder may have changed or ccache been
    // replaced since, so the forwarders are brought in line each time.
    if (const auto kept = platform::fs::file_memo().find<ForwarderPlan>(key);
        kept && forwarder_plan_still_valid(*kept)) {
        return write_ccache_forwarders(bin, ccache, *kept);
    }
    // Taken before the first folder is read and handed to the memo with the plan, so a change made
    // during the walk falls after it.
    const std::timespec read_started = platform::fs::file_clock_now();
    const fs::path packages = root / "packages";
    Discovery discovery = discover_tools(packages);
    ForwarderPlan plan = build_plan(std::move(discovery.candidates));
    const CcacheShimReport report = ZARN_TRY(write_ccache_forwarders(bin, ccache, plan));
    if (!is_real_directory(packages)) {
        return report;
    }
    // Stamps come after the walk, as they need the "bin" folders it found. Without a full set, or
    // when a source no longer fits, the plan has served this run and is not kept.
    auto stamps = stamp_watched_folders(packages, discovery.watched_bins);
    if (stamps && forwarder_plan_still_valid(plan)) {
        platform::fs::file_memo().keep(key, std::move(*stamps), read_started, std::move(plan));
    }
    return report;
}

Result<CcacheShimReport> ensure_ccache_shims(const fs::path& root) {
    // Being set is enough, whatever the value, even an empty one.
    if (std::getenv(std::string(k_disable_ccache_setup_variable).c_str()) != nullptr) {
        return CcacheShimReport{};
    }
    // The job can live in this stack frame because pthread_join below waits for the worker before
    // the function returns.
    SetupJob job{root, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // These pthread calls return their error code instead of setting errno, so it is carried in
    // status, and the thread is created only if the stack size was accepted.
    int status = pthread_attr_setstacksize(&attributes, k_setup_stack_bytes);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(&thread, &attributes, run_setup_job, &job);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        return fail("{}", std::generic_category().message(status));
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        return fail("ccache setup worker terminated unexpectedly");
    }
    return std::move(*job.result);
}

}  // namespace zarn::engine::sysroot
