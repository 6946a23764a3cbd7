#include "engine/processes/monitor_session.hpp"

namespace zarn::engine::processes {

std::optional<SerialOperationHold> try_acquire_serial_operation_lock(SerialOperationLock& lock) {
    bool expected = false;
    if (!lock.held.compare_exchange_strong(expected, true)) {
        return std::nullopt;
    }
    return SerialOperationHold(lock);
}

Result<void> close_serial_monitor_session(SerialMonitorSession session) {
    Result<void> closed = session.monitor->close();
    session.monitor.reset();
    { SerialOperationHold released = std::move(session.hold); }
    if (!closed) {
        return fail("串口关闭失败，端口释放状态无法确认：" + closed.error().message);
    }
    return {};
}

}  // namespace zarn::engine::processes
