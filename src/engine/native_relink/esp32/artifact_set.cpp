/*
 * Prepares and then verifies the files derived from a freshly linked ESP32 ELF.
 * esp32_source_elf_artifacts runs first: it checks the ELF, deletes outputs that must be produced
 * anew and records the ELF's modification time. Once the images have been generated,
 * esp32_flash_args_artifacts uses that record to reject missing, empty or outdated files and to
 * check which images flash_args names. Both calls need the same PartitionImages value, as it
 * decides whether the bootloader and partition images are deleted and whether their age counts.
 */
#include "engine/native_relink/esp32/artifact_set.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {

namespace fs = std::filesystem;

namespace {

// flash_args lists a handful of images and offsets; anything larger is not the platform's file.
constexpr std::size_t k_flash_args_max_bytes = 1024 * 1024;

std::string display(const fs::path& path) {
    return path_text::path_to_text(path);
}

// Strict order with nanoseconds as the tie-breaker: 100 s 5 ns is older than 100 s 7 ns, while
// equal times are not older, so a file written in the same clock tick as the ELF passes.
bool is_older(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Result<void> remove_stale(const fs::path& path) {
    std::error_code error;
    // A missing file sets no error, so there need not be anything to remove.
    fs::remove(path, error);
    if (error) {
        return fail_with_cause("failed to remove stale ESP32 artifact " + display(path),
                               Error{error.message()});
    }
    return {};
}

// The runs of text between Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    // start marks where the current word begins. In "0x1000 a.bin" the space at offset 6 ends the
    // word "0x1000" and start moves to 7.
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        // An invalid byte never separates words; it stays part of the word around it.
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            // False for a second space in a row, which keeps empty words out of the list.
            if (offset > start) {
                words.push_back(text.substr(start, offset - start));
            }
            start = offset + step.length;
        }
        offset += step.length;
    }
    // The last word has no white space after it, so the loop has not stored it.
    if (text.size() > start) {
        words.push_back(text.substr(start));
    }
    return words;
}

// The file names of the ".bin" images flash_args names; offsets and options are skipped.
std::vector<std::string> referenced_images(std::string_view content) {
    std::vector<std::string> names;
    for (const std::string_view word : words_of(content)) {
        const std::string_view token = text::trim_byte(text::trim_byte(word, '"'), '\'');
        // Only the suffix test ignores case. A name such as App.BIN is collected as spelled, and
        // the exact comparisons made later will not take it for App.bin.
        if (!text::to_ascii_lowercase(token).ends_with(".bin")) {
            continue;
        }
        // Both separators count, so /out/app.bin and C:\out\app.bin each give app.bin.
        const std::size_t separator = token.find_last_of("/\\");
        names.emplace_back(separator == std::string_view::npos ? token : token.substr(separator + 1));
    }
    return names;
}

}  // namespace

Result<Esp32NativeArtifactSet> esp32_source_elf_artifacts(const fs::path& build_dir,
                                                          std::string_view project_name,
                                                          PartitionImages partition_images) {
    const std::string name(project_name);
    const fs::path elf = build_dir / (name + ".elf");
    // The link itself is examined, so a symbolic link to an ELF fails the regular-file test below.
    auto status = platform::fs::stat_no_follow(elf);
    if (!status) {
        return fail_with_cause("ESP32 source ELF is missing: " + display(elf), std::move(status.error()));
    }
    if (!S_ISREG(status->st_mode)) {
        return fail("ESP32 source ELF is not a regular file: " + display(elf));
    }
    if (status->st_size == 0) {
        return fail("ESP32 source ELF is empty: " + display(elf));
    }
    // Paths only; the images may not exist yet. The ELF's time is kept as the lower bound for the
    // files generated from it.
    Esp32NativeArtifactSet set{name,
                               build_dir / (name + ".bootloader.bin"),
                               build_dir / (name + ".partitions.bin"),
                               build_dir / (name + ".bin"),
                               build_dir / "flash_args",
                               status->st_mtim};
    // Deletion starts only after the ELF has passed its checks, so a bad ELF leaves the earlier
    // images alone. If the partition images are not regenerated, the existing two stay for reuse.
    if (partition_images == PartitionImages::regenerate) {
        ZARN_TRY(remove_stale(set.bootloader_image));
        ZARN_TRY(remove_stale(set.partition_image));
    }
    // These two depend on the new ELF in either mode, so old copies must not pass for fresh
    // output.
    ZARN_TRY(remove_stale(set.application_image));
    ZARN_TRY(remove_stale(set.flash_args_path));
    return set;
}

Result<void> check_esp32_artifact_file(const fs::path& path, std::string_view label,
                                       std::optional<std::timespec> not_older_than) {
    auto status = platform::fs::stat_no_follow(path);
    if (!status) {
        return fail_with_cause(fmt::format("{} was not generated: {}", label, display(path)),
                               std::move(status.error()));
    }
    if (!S_ISREG(status->st_mode)) {
        return fail("{} is not a regular file: {}", label, display(path));
    }
    if (status->st_size == 0) {
        return fail("{} is empty: {}", label, display(path));
    }
    // Without a bound the age is ignored. With one, a file left over from an earlier build is
    // caught even though it is regular and not empty.
    if (not_older_than && is_older(status->st_mtim, *not_older_than)) {
        return fail("{} predates the current Fast Relink ELF: {}", label, display(path));
    }
    return {};
}

Result<void> esp32_flash_args_artifacts(const Esp32NativeArtifactSet& set, PartitionImages partition_images) {
    const std::optional<std::timespec> elf = set.elf_modified;
    // Reused bootloader and partition images may rightly be older than the ELF, so their age check
    // is switched off.
    const std::optional<std::timespec> partitions_elf =
        partition_images == PartitionImages::regenerate ? elf : std::nullopt;
    ZARN_TRY(check_esp32_artifact_file(set.bootloader_image, "ESP32 bootloader artifact", partitions_elf));
    ZARN_TRY(check_esp32_artifact_file(set.partition_image, "ESP32 partition artifact", partitions_elf));
    ZARN_TRY(check_esp32_artifact_file(set.application_image, "ESP32 application artifact", elf));
    ZARN_TRY(check_esp32_artifact_file(set.flash_args_path, "ESP32 flash_args", elf));
    ZARN_TRY(build_services::require_path_parts(set.flash_args_path, "flash_args"));
    auto content =
        platform::fs::read_file_following_links_bounded(set.flash_args_path, k_flash_args_max_bytes);
    if (!content) {
        return fail_with_cause("failed to read " + display(set.flash_args_path), std::move(content.error()));
    }
    std::vector<std::string> names = referenced_images(*content);
    for (const std::string& expected : {set.project_name + ".bootloader.bin",
                                        set.project_name + ".partitions.bin", set.project_name + ".bin"}) {
        // Whole names are compared, so app.bootloader.bin does not count as app.bin. Zero means
        // that the image would not be flashed, and two that the list is ambiguous.
        if (std::ranges::count(names, expected) != 1) {
            return fail("ESP32 flash_args must reference the current {} exactly once", expected);
        }
    }
    // This name does not depend on the project, and only its mention in flash_args is checked
    // here, not a file on disk.
    if (std::ranges::count(names, "boot_app0.bin") != 1) {
        return fail("ESP32 flash_args must reference boot_app0.bin exactly once");
    }
    // The four expected names have been counted, so what remains after this is an image that the
    // relink does not know how to handle. It is reported by name.
    std::erase_if(names, [&](const std::string& name) {
        return name == "boot_app0.bin" || name == set.project_name + ".bootloader.bin" ||
               name == set.project_name + ".partitions.bin" || name == set.project_name + ".bin";
    });
    if (!names.empty()) {
        return fail("ESP32 flash_args contains unsupported extra binary artifacts: {}",
                    fmt::join(names, ", "));
    }
    return {};
}

}  // namespace zarn::engine::native_relink::esp32
