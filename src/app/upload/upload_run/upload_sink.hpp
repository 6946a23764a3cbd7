#pragma once

#include <string_view>
#include <utility>

#include "app/compile/build_log/build_log.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/uploader/upload_child.hpp"

namespace zarn::app::upload {

// The one stream of an upload: the compiles of every profile, the upload's own lines and the transport
// all write through copies of it, so the page sees "build-log" and "build-progress" events of the whole
// upload and the run's compile log keeps every line. Copies share the log and the alias tracker.
class UploadSink final : public engine::orchestrator::BuildEventSink,
                         public engine::uploader::UploadEventSink {
public:
    explicit UploadSink(compile::CompileEventSink events) : m_events(std::move(events)) {}

    void log_line(std::string_view line) override { m_events.emit_compile_log_line(line); }
    void progress(float percent, std::string_view message) override {
        m_events.emit_compile_progress(percent, message);
    }
    // A transport stage without a percentage shows as 0 %.
    void progress_message(std::string_view message) override { m_events.emit_compile_progress(0, message); }

private:
    compile::CompileEventSink m_events;
};

}  // namespace zarn::app::upload
