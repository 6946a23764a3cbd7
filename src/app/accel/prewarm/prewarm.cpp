/*
 * Admits warm-up requests for boards, merges those for a board already marked as queued, and
 * builds the rest on a few pool workers. A caller records the newest request in the shared compile
 * state and adds a slot to the deque; a worker later takes the slot, passes the yield checks and
 * locks, claims the newest request and hands it to the build callback. Slots, callbacks and worker
 * counts are guarded by the scheduler's own mutex, while marks, pending requests and active
 * warm-ups sit behind locks of the compile state. The code here does not hold both kinds at once.
 */
#include "app/accel/prewarm/prewarm.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "base/log/app_logger.hpp"
#include "engine/processes/build_activity.hpp"

namespace zarn::app::accel {

struct PrewarmScheduler::Queue {
    // The constructor fills this aggregate by position, so state, pool and build must stay its
    // first three members, in this order.
    std::shared_ptr<CompileAccelState> state;
    runtime::ThreadPool& pool;
    WarmupBuild build;
    // Fixed by the first admitted request; a later change of the setting takes effect after a restart.
    std::optional<std::size_t> max_workers;
    std::mutex mutex;
    // Signalled when a slot leaves the deque or the scheduler closes; callers facing a full queue
    // wait on it.
    std::condition_variable room;
    // Signalled by a worker leaving its loop; the destructor waits on it for `running` to reach
    // zero.
    std::condition_variable idle;
    std::deque<CompileWarmupRequest> requests;
    // What follows each board's queued slot, by board key.
    std::map<std::string, std::vector<std::function<void()>>> after;
    std::size_t workers = 0;  // started or about to start
    std::size_t running = 0;  // inside a worker's loop
    // Set once, by the destructor, and not reset.
    bool closed = false;
};

namespace {

using Queue = PrewarmScheduler::Queue;

constexpr std::uint64_t k_fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t k_fnv_prime = 0x100000001b3ULL;

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
    log::write(log::Level::info, k_compile_accel_log_target,
               fmt::format(format, std::forward<Args>(args)...));
}

// Foreground work or shutdown: a warm-up gives way.
bool warmup_must_yield(const CompileAccelState& state) {
    return state.warmup_shutdown_requested.load() || state.activity.board_compile_guard_count.load() != 0;
}

// Removes the listing of a finished warm-up when it is still this warm-up's.
void unlist_warmup(CompileAccelState& state, const std::string& base) {
    auto warmups = state.active_warmups.lock();
    warmups->erase(base);
}

// One dequeued request, from the tries of the shared locks to the end of its build.
void handle_request(Queue& queue, const CompileWarmupRequest& request) {
    CompileAccelState& state = *queue.state;
    const std::string base = engine::processes::board_compile_key(request.warmup.board);
    // Checked before any lock is taken, so giving way costs no waiting. The queued mark must go as
    // well, or later requests would merge into a slot that no longer exists.
    if (warmup_must_yield(state)) {
        forget_board_warmup_state(state, base);
        return;
    }
    const std::shared_lock packages(state.package_gate);
    // Cache maintenance owns the build cache while either lock is taken exclusively.
    const std::shared_lock build(state.build_lock, std::try_to_lock);
    // Both locks are tried rather than waited for, so maintenance makes the warm-up give way
    // instead of parking a worker behind it.
    const std::shared_lock compile(state.compile_lock, std::try_to_lock);
    if (!build.owns_lock() || !compile.owns_lock() || warmup_must_yield(state)) {
        forget_board_warmup_state(state, base);
        return;
    }
    // This lock is waited for, and requests arriving for the board meanwhile replace the pending
    // one. The claim therefore comes after it: with codes 0 to 9 sent during the wait, the build
    // gets 9.
    const std::shared_ptr<runtime::FairSharedMutex> board = board_compile_lock(state, base);
    const std::unique_lock board_held(*board);
    if (state.warmup_shutdown_requested.load()) {
        forget_board_warmup_state(state, base);
        return;
    }
    const std::optional<PendingWarmup> current = take_current_warmup_request(state, base, request.warmup);
    if (!current) {
        log_info("[AUTO PREWARM] Dropped stale dequeued warmup after lock acquire: {}", base);
        return;
    }
    // Nothing to forget here: the claim has removed the mark and the pending request, and an entry
    // found now would belong to a newer request.
    if (warmup_must_yield(state)) {
        return;
    }
    const runtime::CancellationToken cancel;
    {
        auto warmups = state.active_warmups.lock();
        (*warmups)[base] =
            ActiveWarmup{.fqbn = current->board.text(), .code_hint = current->code_hash, .cancel = cancel};
    }
    // The claim removed this board's mark, so a non-empty set means that some request still waits
    // its turn. The lambda refers to locals of this call and must not be kept past the build.
    const std::function<bool()> may_build_again = [&state, &cancel] {
        return state.warmup_queue.lock()->queued_boards.empty() && !warmup_must_yield(state) &&
               !cancel.is_cancelled();
    };
    if (!warmup_must_yield(state) && !cancel.is_cancelled()) {
        queue.build(request.sysroot, *current, cancel, may_build_again);
    }
    unlist_warmup(state, base);
}

// Retiring lowers `workers` under the same lock that found the deque empty. A request pushed
// afterwards sees the lower count and can start a new worker; with a gap between the two steps it
// could be left with nobody to take it.
std::optional<CompileWarmupRequest> next_or_retire(Queue& queue) {
    std::lock_guard lock(queue.mutex);
    if (queue.closed || queue.requests.empty()) {
        --queue.workers;
        return std::nullopt;
    }
    CompileWarmupRequest request = std::move(queue.requests.front());
    queue.requests.pop_front();
    queue.room.notify_all();
    return request;
}

// What waits for the handled request's board, none once the application shuts down.
std::vector<std::function<void()>> take_after(Queue& queue, const CompileWarmupRequest& request) {
    // The callbacks are moved out so that the caller runs them without this mutex. The entry is
    // erased even when shutdown discards them.
    std::lock_guard lock(queue.mutex);
    const auto found = queue.after.find(engine::processes::board_compile_key(request.warmup.board));
    if (found == queue.after.end()) {
        return {};
    }
    std::vector<std::function<void()>> after = std::move(found->second);
    queue.after.erase(found);
    if (queue.closed || queue.state->warmup_shutdown_requested.load()) {
        return {};
    }
    return after;
}

// Shares ownership because a worker the pool starts late may outlive the scheduler, whose
// destructor waits for `running` and not for `workers`.
void run_worker(const std::shared_ptr<Queue>& queue) {
    {
        std::lock_guard lock(queue->mutex);
        if (queue->closed) {
            --queue->workers;
            return;
        }
        ++queue->running;
    }
    while (auto request = next_or_retire(*queue)) {
        // The try sits inside the loop, so a failing request is logged and the worker goes on to
        // the next one.
        try {
            handle_request(*queue, *request);
            for (const std::function<void()>& then : take_after(*queue, *request)) {
                then();
            }
        } catch (const std::exception& failure) {
            log::write(log::Level::warn, k_compile_accel_log_target,
                       fmt::format("[AUTO PREWARM] Warmup worker failed: {}", failure.what()));
        }
    }
    std::lock_guard lock(queue->mutex);
    // next_or_retire has already lowered `workers`, so `running` is all that is left to settle.
    --queue->running;
    queue->idle.notify_all();
}

}  // namespace

std::string hash_warmup_code(std::string_view code) {
    std::uint64_t hash = k_fnv_offset;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Skips a CR that stands directly before an LF. A lone CR, or one at the very end, is
        // hashed like other bytes.
        if (code[i] == '\r' && i + 1 < code.size() && code[i + 1] == '\n') {
            continue;
        }
        // The cast keeps bytes above 0x7f from being sign-extended into the upper bits where char
        // is signed.
        hash ^= static_cast<unsigned char>(code[i]);
        hash *= k_fnv_prime;
    }
    return fmt::format("{:016x}", hash);
}

CompileWarmupRequest new_warmup_request(engine::sysroot::Sysroot sysroot, engine::fqbn::BoardTarget board,
                                        std::optional<std::string> code) {
    std::optional<std::string> code_hash;
    if (code) {
        code_hash = hash_warmup_code(*code);
    }
    return CompileWarmupRequest{std::move(sysroot),
                                PendingWarmup{std::move(board), std::move(code), std::move(code_hash)}};
}

void forget_board_warmup_state(CompileAccelState& state, std::string_view base) {
    const std::string key(base);
    auto queue = state.warmup_queue.lock();
    queue->queued_boards.erase(key);
    queue->pending.erase(key);
}

std::optional<PendingWarmup> take_current_warmup_request(CompileAccelState& state, std::string_view base,
                                                         PendingWarmup dequeued) {
    const std::string key(base);
    auto queue = state.warmup_queue.lock();
    // Mark and pending request go in one critical section, even for a withdrawn board, so neither
    // is left behind without the other.
    const bool queued = queue->queued_boards.erase(key) > 0;
    const auto pending = queue->pending.find(key);
    std::optional<PendingWarmup> newest;
    if (pending != queue->pending.end()) {
        newest = std::move(pending->second);
        queue->pending.erase(pending);
    }
    if (!queued) {
        return std::nullopt;
    }
    return newest ? std::move(newest) : std::optional<PendingWarmup>(std::move(dequeued));
}

PrewarmScheduler::PrewarmScheduler(std::shared_ptr<CompileAccelState> state, runtime::ThreadPool& pool,
                                   WarmupBuild build)
    : m_queue(std::make_shared<Queue>(std::move(state), pool, std::move(build))) {}

PrewarmScheduler::~PrewarmScheduler() {
    {
        std::lock_guard lock(m_queue->mutex);
        // Once this is set, blocked callers wake and give up, and workers retire after their
        // current request.
        m_queue->closed = true;
        m_queue->requests.clear();
        m_queue->after.clear();
        m_queue->room.notify_all();
    }
    signal_active_warmups(*m_queue->state);
    // The builds use what their owner lends them: none may run past this point. A worker the pool
    // dropped unstarted never counts.
    std::unique_lock lock(m_queue->mutex);
    m_queue->idle.wait(lock, [this] { return m_queue->running == 0; });
}

void PrewarmScheduler::run_board_warmup(CompileWarmupRequest request, std::function<void()> then) {
    CompileAccelState& state = *m_queue->state;
    if (state.warmup_shutdown_requested.load()) {
        log_info("{}", k_prewarm_shutdown_ignored);
        return;
    }
    const std::string base = engine::processes::board_compile_key(request.warmup.board);
    if (then) {
        // Before the slot is looked at: a slot already queued, or being handled, runs it when it ends.
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->closed) {
            return;
        }
        m_queue->after[base].push_back(std::move(then));
    }
    {
        auto queue = state.warmup_queue.lock();
        // Stored before the mark is tested, so new and merged requests alike leave the newest code
        // here. It is a copy because the request itself moves into the deque below.
        queue->pending[base] = request.warmup;
        if (!queue->queued_boards.insert(base).second) {
            // The board's queued slot builds the newest pending request.
            return;
        }
    }
    // Read before the queue's lock: the settings file is behind its own lock file.
    const std::uint32_t wanted = read_compile_accel_settings(request.sysroot.root).prewarm_concurrency;
    bool start_worker = false;
    {
        std::unique_lock lock(m_queue->mutex);
        if (!m_queue->max_workers) {
            // A setting of 0 gives 1 worker, 2 gives 2 and 9 gives 4.
            m_queue->max_workers = std::clamp<std::size_t>(wanted, 1, k_prewarm_workers_max);
        }
        // Blocks the caller while 64 slots wait. The predicate also covers closing, or the caller
        // would sleep through shutdown.
        m_queue->room.wait(
            lock, [&] { return m_queue->closed || m_queue->requests.size() < k_prewarm_queue_capacity; });
        if (m_queue->closed) {
            // Unlocked first so that the warm-up queue's lock does not nest inside this one. The
            // mark set above must go, as no slot was queued for it.
            lock.unlock();
            forget_board_warmup_state(state, base);
            log::write(log::Level::warn, k_compile_accel_log_target, "Prewarm scheduler channel closed");
            return;
        }
        m_queue->requests.push_back(std::move(request));
        // Counted under the mutex before the pool is asked, so concurrent callers cannot exceed
        // the limit. At the limit no start is needed, since workers keep taking slots until the
        // deque is empty.
        if (m_queue->workers < *m_queue->max_workers) {
            ++m_queue->workers;
            start_worker = true;
        }
    }
    if (start_worker) {
        m_queue->pool.execute([queue = m_queue] { run_worker(queue); });
    }
}

}  // namespace zarn::app::accel
