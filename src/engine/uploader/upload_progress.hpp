#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::engine::uploader {

// One flash image of an ESP32 build, as its flash_args names it; a list of them plans an upload's progress.
struct UploadFlashSegment {
    std::string file_name;
    std::string name;  // shown in progress: "引导", "分区", "文件系统", "应用" or "地址"
    std::uint64_t address = 0;
    std::uint64_t size = 1;
    bool size_known = false;

    friend bool operator==(const UploadFlashSegment&, const UploadFlashSegment&) = default;
};

// Where an esptool upload stands across the segments of its plan; only ever moves forward.
struct UploadProgressTracker {
    std::vector<UploadFlashSegment> segments;  // by address, one per address
    std::uint64_t total = 1;
    std::optional<std::size_t> current_segment;
    std::optional<std::uint64_t> last_address;
    float last_percent = 5.0F;
    bool last_was_segment = false;
    std::size_t last_segment = 0;
};

struct UploadProgressUpdate {
    std::string segment_name;
    std::uint64_t address = 0;
    float overall_percent = 0;
    float raw_percent = 0;
};

// One progress step for the bar: percent and message.
struct UploadProgressStep {
    float percent = 0;
    std::string message;

    friend bool operator==(const UploadProgressStep&, const UploadProgressStep&) = default;
};

// Sorted by address (stable), the first entry of each address kept.
UploadProgressTracker new_upload_progress_tracker(std::vector<UploadFlashSegment> plan);

// The overall position an esptool line reports, if it reports one that moves the bar.
std::optional<UploadProgressUpdate> parse_upload_progress(UploadProgressTracker& tracker,
                                                          std::string_view line);

// The first percentage in the line ("50 %", "(12.5%)"), when it lies in 0..100.
std::optional<float> parse_upload_percentage(std::string_view line);

// The progress step one line of an upload tool's output gives, if any.
std::optional<UploadProgressStep> upload_progress_step(UploadProgressTracker* tracker, std::string_view line);

// The sum of max(size, 1) over the segments, saturating.
std::uint64_t upload_plan_weight(const std::vector<UploadFlashSegment>& segments);

}  // namespace zarn::engine::uploader
