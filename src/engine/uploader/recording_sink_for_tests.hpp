#pragma once

// Test-only: an upload event sink that keeps everything it is given.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/cancellation_token.hpp"
#include "engine/uploader/upload_child.hpp"

namespace zarn::engine::uploader {

// Records an upload's log lines, progress steps and stage messages; cancels `token` when a log line
// containing `cancel_on` arrives.
class RecordingSink final : public UploadEventSink {
public:
    void log_line(std::string_view line) override {
        lines.emplace_back(line);
        if (cancel_on && line.find(*cancel_on) != std::string_view::npos) {
            token.cancel();
        }
    }
    void progress(float percent, std::string_view message) override {
        steps.push_back({percent, std::string(message)});
    }
    void progress_message(std::string_view message) override { messages.emplace_back(message); }

    std::string text() const { return text_since(0); }
    // The lines from the `first` on, joined.
    std::string text_since(std::size_t first) const {
        std::string all;
        for (std::size_t at = first; at < lines.size(); ++at) {
            all += lines[at];
        }
        return all;
    }
    bool has_step(std::string_view message) const {
        return std::ranges::any_of(steps,
                                   [&](const UploadProgressStep& step) { return step.message == message; });
    }

    std::vector<std::string> lines;
    std::vector<UploadProgressStep> steps;
    std::vector<std::string> messages;
    std::optional<std::string> cancel_on;
    runtime::CancellationToken token;
};

}  // namespace zarn::engine::uploader
