#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "base/runtime/thread_pool.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// Background warm-up builds of boards: requests are admitted, merged per board (the newest wins) and
// queued; workers build them only while nothing more important uses the build cache.
namespace zarn::app::accel {

inline constexpr std::size_t k_prewarm_queue_capacity = 64;
inline constexpr std::size_t k_prewarm_workers_max = 4;
inline constexpr std::string_view k_prewarm_shutdown_ignored =
    "[AUTO PREWARM] Ignored warmup request during application shutdown";

// One requested warm-up and the toolchain root it builds against.
struct CompileWarmupRequest {
    engine::sysroot::Sysroot sysroot;
    PendingWarmup warmup;
};

// FNV-1a 64-bit over the code with CRLF turned into LF, as lower-case hexadecimal text.
std::string hash_warmup_code(std::string_view code);

// A request for `board`, with the code's hash when code is given.
CompileWarmupRequest new_warmup_request(engine::sysroot::Sysroot sysroot, engine::fqbn::BoardTarget board,
                                        std::optional<std::string> code);

// Drops the queued mark and the pending request of one board.
void forget_board_warmup_state(CompileAccelState& state, std::string_view base);

// Claims the board's queued slot: the newest pending request of the board, or the dequeued one when
// none is pending; none when the board was withdrawn meanwhile (the dequeued request is stale).
std::optional<PendingWarmup> take_current_warmup_request(CompileAccelState& state, std::string_view base,
                                                         PendingWarmup dequeued);

// Builds one claimed warm-up until it ends or `cancel` turns true. Failures are its own to log. A
// second profile may follow the first only while `may_build_again` answers true: no other board waits,
// nothing more important runs and the warm-up was not cancelled.
using WarmupBuild = std::function<void(const engine::sysroot::Sysroot& sysroot, const PendingWarmup& warmup,
                                       runtime::CancellationToken cancel,
                                       const std::function<bool()>& may_build_again)>;

// The prewarm queue and its workers. Workers run on the given pool while requests wait and end when
// the queue is empty, so none idles through shutdown. At most `prewarm_concurrency` of them (1 to 4),
// as the settings of the first admitted request's toolchain root say. Dropping the scheduler empties
// the queue, stops the running warm-ups and waits until no worker runs.
class PrewarmScheduler {
public:
    PrewarmScheduler(std::shared_ptr<CompileAccelState> state, runtime::ThreadPool& pool, WarmupBuild build);
    ~PrewarmScheduler();
    PrewarmScheduler(const PrewarmScheduler&) = delete;
    PrewarmScheduler& operator=(const PrewarmScheduler&) = delete;

    // Admits and queues a request: refused during shutdown, merged into the board's queued slot when
    // the board already waits, otherwise queued (waiting while the queue is full). `then`, when given,
    // runs on the worker that handles the board's slot once that warm-up has given the board's folder
    // back, whether it built or gave way; never for a refused request, nor once the scheduler ends.
    void run_board_warmup(CompileWarmupRequest request, std::function<void()> then = {});

    struct Queue;

private:
    std::shared_ptr<Queue> m_queue;
};

}  // namespace zarn::app::accel
