/*
 * Takes the serial lock with one atomic exchange, so callers never wait, and ends a monitor
 * session in a fixed order.
 */
#include "engine/processes/monitor_session.hpp"

#include "base/error/error_chain.hpp"

namespace zarn::engine::processes {

Result<SerialOperationHold> try_acquire_serial_operation_lock(SerialOperationLock& lock) {
    bool expected = false;
    if (!lock.held.compare_exchange_strong(expected, true)) {
        return fail(std::string(k_serial_operation_busy_text));
    }
    return SerialOperationHold(lock);
}

Result<void> close_serial_monitor_session(SerialMonitorSession session) {
    Result<void> closed = session.monitor->close();
    // Destroyed before the hold is released, and a close error is returned only after both steps.
    session.monitor.reset();
    if (session.hold) {
        session.hold->release();
    }
    if (!closed) {
        return fail("串口关闭失败，端口释放状态无法确认：" + error_chain_text(closed.error()));
    }
    return {};
}

}  // namespace zarn::engine::processes
