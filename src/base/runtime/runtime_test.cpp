/*
 * Exercises the runtime's locks, channels, timers, pools and thread helpers with real threads.
 * Where a test depends on an interleaving, it mostly forces it with latches, joins or polling
 * until a waiter is queued, instead of trusting sleeps. Deadlines of `Clock::now()` turn a timed
 * wait into a poll. Several tests have no timeout of their own, so a broken primitive can show up
 * as a hang as well as a failed expectation.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include "base/runtime/allocator_arenas.hpp"
#include "base/runtime/bounded_channel.hpp"
#include "base/runtime/cancellation_token.hpp"
#include "base/runtime/detached_thread.hpp"
#include "base/runtime/fair_mutex.hpp"
#include "base/runtime/fair_shared_mutex.hpp"
#include "base/runtime/one_shot.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/processors.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/runtime/thread_pool.hpp"
#include "base/runtime/timer_queue.hpp"
#include "base/runtime/watch.hpp"

namespace zarn::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Watch, ReceiverSeesEachChangeOnceAndThenTheClose) {
    // Held by pointer so that the test can destroy the sender while its receivers live on.
    auto sender = std::make_unique<WatchSender<int>>(0);
    WatchReceiver<int> receiver = sender->subscribe();
    EXPECT_EQ(receiver.wait_changed_until(Clock::now()), WatchWait::timed_out);

    std::thread writer([&] { sender->send(7); });
    EXPECT_EQ(receiver.wait_changed(), WatchWait::changed);
    writer.join();
    EXPECT_EQ(receiver.current(), 7);
    // The wait above used up the change, so the same value is not reported a second time.
    EXPECT_EQ(receiver.wait_changed_until(Clock::now()), WatchWait::timed_out);

    // A receiver made after a change does not see that change as new.
    WatchReceiver<int> late = sender->subscribe();
    EXPECT_EQ(late.wait_changed_until(Clock::now()), WatchWait::timed_out);

    // Closing is reported by a wait without a deadline, and the last value stays readable
    // afterwards.
    sender.reset();
    EXPECT_EQ(receiver.wait_changed(), WatchWait::closed);
    EXPECT_EQ(receiver.current(), 7);
}

TEST(Watch, ListenerRunsOnEverySendUntilRemoved) {
    WatchSender<bool> sender(false);
    int calls = 0;
    {
        WatchListener listener = sender.subscribe().on_change([&] { ++calls; });
        sender.send(true);
        // Sends the value already held: the listener is expected to run per send, not per
        // different value.
        sender.send(true);
    }
    // The listener went out of scope with the block, so this send must leave the count at 2.
    sender.send(false);
    EXPECT_EQ(calls, 2);
}

TEST(CancellationToken, CopiesShareOneOneWayFlag) {
    CancellationToken token;
    CancellationToken copy = token;
    // Subscribed through the copy but cancelled through the original, which shows that both reach
    // the same state.
    WatchReceiver<bool> receiver = copy.subscribe();
    EXPECT_FALSE(copy.is_cancelled());
    EXPECT_TRUE(token.cancel());
    // Only the call that sets the flag returns true; a repeated cancel reports that nothing
    // changed.
    EXPECT_FALSE(copy.cancel());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_EQ(receiver.wait_changed_until(Clock::now()), WatchWait::changed);
}

TEST(OneShot, DeliversTheValueOrReportsTheDroppedSender) {
    auto [sender, receiver] = make_one_shot<std::string>();
    // The lambda's sender is destroyed after sending, yet the value survives: `send` empties the
    // sender's state pointer, so its destructor finds nothing to finish.
    std::thread([sender = std::move(sender)]() mutable { sender.send("done"); }).join();
    EXPECT_EQ(receiver.take(), "done");

    // The receiver has no default constructor, so an optional lets it be moved out of the block
    // and outlive the sender dropped there.
    std::optional<OneShotReceiver<int>> orphan;
    {
        auto [dropped, receiver2] = make_one_shot<int>();
        orphan.emplace(std::move(receiver2));
    }
    // A dropped sender counts as an outcome, so the wait succeeds even with a deadline of now and
    // without a value.
    EXPECT_TRUE(orphan->wait_until(Clock::now()));
    EXPECT_EQ(orphan->take(), std::nullopt);
}

TEST(FairSharedMutex, AWaitingExclusiveRequestHoldsBackLaterSharedOnesUntilItGivesUp) {
    FairSharedMutex mutex;
    std::shared_lock reader(mutex);
    // With no request queued, a second shared hold fits beside the first.
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();

    std::stop_source stop;
    // Starts as true, so the false checked at the end can only come from the writer's own attempt.
    std::atomic<bool> writer_got{true};
    std::thread writer([&] {
        // The first reader keeps its hold to the end of the test and the deadline is never
        // reached, so only the stop request can end this wait.
        writer_got = mutex.try_lock_until(FairSharedMutex::Clock::time_point::max(), stop.get_token());
    });
    // Waits for the writer to be queued; before that, the attempt below would succeed beside the
    // first reader.
    ASSERT_TRUE(zarn::testing::eventually([&] { return mutex.waiting() == 1; }));
    EXPECT_FALSE(mutex.try_lock_shared());
    std::atomic<bool> late_reader{false};
    std::thread reader_behind([&] {
        std::shared_lock late(mutex);
        late_reader = true;
    });
    // Both requests have to be queued before the stop, or the late reader could simply arrive
    // after the writer had left and prove nothing about moving up.
    ASSERT_TRUE(zarn::testing::eventually([&] { return mutex.waiting() == 2; }));
    EXPECT_FALSE(late_reader.load());
    // The writer gives up: the reader queued behind it moves up beside the first.
    stop.request_stop();
    writer.join();
    reader_behind.join();
    EXPECT_FALSE(writer_got.load());
    EXPECT_TRUE(late_reader.load());
    EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(FairSharedMutex, ServesWaitersInArrivalOrderAndTimesOut) {
    FairSharedMutex mutex;
    std::unique_lock first(mutex);
    // The exclusive holder outlasts the 20 ms, so the attempt times out and removes its entry; the
    // queue is empty again when the loop starts counting.
    EXPECT_FALSE(mutex.try_lock_shared_for(20ms));
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    for (int index = 0; index < 3; ++index) {
        waiters.emplace_back([&, index] {
            if (index == 1) {
                std::unique_lock exclusive(mutex);
                std::lock_guard lock(order_mutex);
                order.push_back(index);
            } else {
                std::shared_lock shared(mutex);
                std::lock_guard lock(order_mutex);
                order.push_back(index);
            }
        });
        // Starts the next thread only when this one is queued, so arrival order equals index
        // order: 1, 2, then 3 waiting.
        ASSERT_TRUE(zarn::testing::eventually(
            [&] { return mutex.waiting() == static_cast<std::size_t>(index + 1); }));
    }
    // Grants only index 0. The exclusive request at index 1 needs the shared count back at 0, and
    // index 2 stays behind it although it is shared as well.
    first.unlock();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    // Each thread records its index before it releases the lock, because its guards are destroyed
    // in reverse order, so the vector shows the order of the grants.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ParallelTasks, WorkerCountFollowsTheMachineAndTheTasks) {
    // The smallest limit wins: one task needs one thread, 1000 tasks on 16 processors stop at 8,
    // an unknown count of 0 is taken as 4, and 2 processors give 2.
    EXPECT_EQ(parallel_worker_count(16, 1), 1u);
    EXPECT_EQ(parallel_worker_count(16, 1000), 8u);
    EXPECT_EQ(parallel_worker_count(0, 1000), 4u);
    EXPECT_EQ(parallel_worker_count(2, 1000), 2u);
}

// A thread pinned to one processor counts one, however many the machine has (taskset, a CPU set).
TEST(ParallelTasks, AvailableProcessorsFollowThePin) {
    unsigned pinned = 0;
    // Pins a thread of its own, so the affinity of the thread running the tests stays as it was.
    std::thread probe([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // The processor the thread is running on is one it may use; a fixed number could lie
        // outside the allowed set.
        CPU_SET(sched_getcpu(), &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) {
            // Stays 0 when pinning fails, so the expectation of 1 below also catches that.
            pinned = available_processors();
        }
    });
    probe.join();
    EXPECT_EQ(pinned, 1u);
    EXPECT_GE(available_processors(), 1u);
}

TEST(ParallelTasks, EveryTaskRunsOnceAndHasEndedWhenTheRunReturns) {
    // Covers the early return for 0, a run without helpers for 1, fewer tasks than the thread
    // limit for 3 and far more for 64.
    for (const std::size_t count : {0u, 1u, 3u, 64u}) {
        std::vector<std::atomic<int>> runs(count);
        std::atomic<std::size_t> ended{0};
        EXPECT_TRUE(run_in_parallel(count, [&](std::size_t index) {
            // Sleeps of 0, 1 or 2 ms make tasks end out of order, so a run that returned early
            // would likely be caught with tasks still going.
            std::this_thread::sleep_for(std::chrono::milliseconds(index % 3));
            ++runs[index];
            ++ended;
            return true;
        }));
        // Read straight after the return: the sum matches only if the run waited for tasks that
        // helpers had taken.
        EXPECT_EQ(ended.load(), count);
        for (const std::atomic<int>& run : runs) {
            EXPECT_EQ(run.load(), 1);
        }
    }
}

TEST(ParallelTasks, RunsFromSeveralThreadsAndRunsInsideTasksAllEnd) {
    // The helpers are shared by every run: runs at once, and a run inside a task of another, each get
    // every task run once and end, whether a helper is parked, busy or new.
    constexpr std::size_t k_callers = 4;
    constexpr std::size_t k_runs = 40;
    std::atomic<std::size_t> inner_tasks{0};
    std::vector<std::thread> callers;
    for (std::size_t caller = 0; caller < k_callers; ++caller) {
        callers.emplace_back([&] {
            for (std::size_t run = 0; run < k_runs; ++run) {
                std::vector<std::atomic<int>> runs(16);
                EXPECT_TRUE(run_in_parallel(runs.size(), [&](std::size_t index) {
                    ++runs[index];
                    // The inner run starts on a thread that is busy with an outer task. It ends
                    // even when no helper is free, because the calling thread takes tasks itself.
                    return run_in_parallel(4, [&](std::size_t) {
                        ++inner_tasks;
                        return true;
                    });
                }));
                for (const std::atomic<int>& ran : runs) {
                    EXPECT_EQ(ran.load(), 1);
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // 4 callers times 40 runs times 16 outer tasks times 4 inner tasks makes 10240.
    EXPECT_EQ(inner_tasks.load(), k_callers * k_runs * 16 * 4);
}

TEST(ParallelTasks, AFailingOrThrowingTaskFailsTheRunAndLaterTasksDoNotStart) {
    // A returned false and a thrown exception must have the same effect on the run; the streamed
    // flag tells which of the two failed.
    for (const bool throws : {false, true}) {
        std::atomic<std::size_t> started{0};
        EXPECT_FALSE(run_in_parallel(10'000, [&](std::size_t index) {
            // Counts before the task can fail, so the failing task is included.
            ++started;
            if (index == 0) {
                if (throws) {
                    throw std::runtime_error("boom");
                }
                return false;
            }
            // Slows the other tasks down, so that index 0 has failed long before the remaining
            // indexes are used up. After that the run still steps through them, but without
            // calling the task.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return true;
        })) << throws;
        EXPECT_LT(started.load(), 10'000u) << throws;
    }
}

TEST(ThreadPool, ReturnsValuesAndTurnsExceptionsIntoFailures) {
    ThreadPool pool("test-pool", 2);
    auto value = pool.spawn([] { return 41 + 1; });
    auto failure = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
    // A task without a result still gives a handle whose outcome can be checked.
    auto nothing = pool.spawn([] {});
    EXPECT_EQ(value.join(), 42);
    ASSERT_FALSE(failure.join().has_value());
    // The text of the exception is expected behind a fixed prefix.
    EXPECT_EQ(pool.spawn([]() -> int { throw std::runtime_error("boom"); }).join().error().message,
              "task failed: boom");
    EXPECT_TRUE(nothing.join().has_value());
}

TEST(ThreadPool, GrowsSoBlockingTasksNeverWaitForEachOther) {
    constexpr int k_tasks = 8;
    ThreadPool pool("test-blocking", 64);
    // The latch opens only at the eighth arrival. A pool that ran at most seven tasks at once
    // would hang here instead of failing an expectation.
    std::latch all_running(k_tasks);
    std::vector<TaskHandle<void>> handles;
    for (int i = 0; i < k_tasks; ++i) {
        // Each task blocks until all of them run at once: only a pool that grows can finish.
        handles.push_back(pool.spawn([&] { all_running.arrive_and_wait(); }));
    }
    for (auto& handle : handles) {
        EXPECT_TRUE(handle.join().has_value());
    }
}

TEST(ThreadPool, JobsQueuedBehindAnIdleWorkerStillGetTheirOwn) {
    ThreadPool pool("test-warm", 64);
    // Joining a first task makes sure the pool has already run something before the pair is
    // spawned.
    ASSERT_TRUE(pool.spawn([] {}).join().has_value());
    // One worker is idle now; two tasks that wait for each other must still both run.
    std::latch both_running(2);
    // If both tasks were left to the one idle worker, the first would wait on the latch for a
    // second that could not start.
    auto first = pool.spawn([&] { both_running.arrive_and_wait(); });
    auto second = pool.spawn([&] { both_running.arrive_and_wait(); });
    EXPECT_TRUE(first.join().has_value());
    EXPECT_TRUE(second.join().has_value());
}

TEST(ThreadPool, DroppedQueuedTaskReportsItNeverRan) {
    // Declared outside the block so that the handle outlives the pool and can be joined after the
    // pool is gone.
    std::optional<TaskHandle<int>> queued;
    std::latch release(1);
    {
        ThreadPool pool("test-drop", 1);
        // Held on the latch until the second task has been spawned, so that one has to wait behind
        // it.
        auto blocker = pool.spawn([&] { release.wait(); });
        queued.emplace(pool.spawn([] { return 1; }));
        // Releases the blocker before the pool is destroyed. From here the queued task races with
        // the pool's destruction, which is why two outcomes are accepted.
        release.count_down();
        blocker.join();
    }
    // Either it ran before the pool went away or it reports that it was dropped; it never hangs.
    const auto outcome = queued->join();
    EXPECT_TRUE(outcome.has_value() || outcome.error().message == "task was dropped before it ran");
}

TEST(TimerQueue, FiresScheduledCallbacksAndSkipsCancelledOnes) {
    TimerQueue timers;
    std::atomic<int> cancelled_fired = 0;
    auto [sender, receiver] = make_one_shot<int>();
    const auto cancelled = timers.schedule_after(1ms, [&] { ++cancelled_fired; });
    EXPECT_TRUE(timers.cancel(cancelled));
    // The sender can only be moved, which would make a lambda that owns it move-only too; a shared
    // pointer keeps the callback copyable.
    auto shared = std::make_shared<OneShotSender<int>>(std::move(sender));
    // Due after the cancelled timer, so once this value arrives the other one has had its time to
    // fire and the count of 0 means something.
    const auto fired = timers.schedule_after(2ms, [shared] { shared->send(5); });
    EXPECT_EQ(receiver.take(), 5);
    // A timer that has already fired can no longer be cancelled.
    EXPECT_FALSE(timers.cancel(fired));
    EXPECT_EQ(cancelled_fired, 0);
}

// The queue waits for its earliest timer while a cancel erases it; the sanitized build sees a wait that
// kept the erased entry's deadline. The queue is busy with a callback when the far timer becomes its
// earliest, so it is most often waiting for that one when the cancel comes.
TEST(TimerQueue, ATimerCancelledWhileTheQueueWaitsForItEndsTheWaitSoundly) {
    TimerQueue timers;
    // Schedules a timer that is due at once and blocks until its callback has sent the value, so
    // the queue has just been busy when this returns.
    const auto fire_now = [&timers](int value) {
        auto [sender, receiver] = make_one_shot<int>();
        auto shared = std::make_shared<OneShotSender<int>>(std::move(sender));
        timers.schedule_after(0ms, [shared, value] { shared->send(value); });
        // If the callback were discarded unrun, its sender would be dropped and this would give an
        // empty optional, so the comparison fails instead of hanging.
        return receiver.take();
    };
    // Which wait the cancel interrupts depends on timing, so many rounds are run to hit the wanted
    // one.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const auto far = timers.schedule_after(1h, [] {});
        EXPECT_EQ(fire_now(round), round);
        EXPECT_TRUE(timers.cancel(far));
        // Shows that the queue still serves new timers after the cancel; the negated value tells
        // this reply from the earlier one in every round but 0.
        EXPECT_EQ(fire_now(-round), -round);
    }
}

TEST(FairMutex, TimedWaiterGivesUpWithoutBlockingTheNextOne) {
    FairMutex mutex;
    mutex.lock();
    // The main thread holds the lock throughout, so the attempt has to time out and take its entry
    // off the queue.
    std::thread impatient([&] { EXPECT_FALSE(mutex.try_lock_for(5ms)); });
    impatient.join();
    std::atomic<bool> acquired = false;
    std::thread patient([&] {
        std::unique_lock lock(mutex);
        acquired = true;
    });
    EXPECT_FALSE(mutex.try_lock());
    // Works whether or not the patient thread is queued yet: the lock is either handed to it or
    // left free for it to take.
    mutex.unlock();
    patient.join();
    EXPECT_TRUE(acquired);
    // Succeeds only if the patient thread's release left the lock free, with no grant stuck on the
    // waiter that gave up.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FairMutex, EveryWaiterGetsTheLockExactlyOnce) {
    FairMutex mutex;
    // A plain int on purpose: only the mutex keeps the increments apart, so two holders at once
    // could lose some and end below 8 times 200.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                std::unique_lock lock(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 1600);
}

TEST(PoisonMutex, ExceptionInsideMarksTheLockDamagedForGood) {
    PoisonMutex<int> mutex(1);
    {
        // Leaving this block normally must not mark the mutex as damaged.
        auto guard = mutex.lock();
        *guard = 2;
    }
    EXPECT_FALSE(mutex.damaged());
    try {
        auto guard = mutex.lock();
        // The guard is destroyed while the exception unwinds, when one more exception is in flight
        // than at its construction; that difference sets the mark.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // Locking again works because unwinding released the mutex. The value is still the 2 written
    // by the first holder.
    auto guard = mutex.lock();
    EXPECT_TRUE(guard.damaged());
    EXPECT_EQ(*guard, 2);
}

TEST(DetachedThread, RunsTheBodyOnANamedThreadWithTheAskedStack) {
    auto [sender, receiver] = make_one_shot<std::pair<std::string, std::size_t>>();
    // The name is longer than the limit, so the expected one below is its first 15 characters; the
    // stack asked for is 16 MiB.
    ASSERT_TRUE(spawn_detached_thread("zarn-a-rather-long-thread-name", 16 << 20,
                                      [sender = std::move(sender)]() mutable {
                                          // Room for 15 characters and the terminating zero.
                                          char name[16] = {};
                                          pthread_getname_np(pthread_self(), name, sizeof name);
                                          pthread_attr_t attributes;
                                          std::size_t stack = 0;
                                          // Reads the attributes of the running thread, so the
                                          // size is the one it really got; the filled object has
                                          // to be destroyed again.
                                          pthread_getattr_np(pthread_self(), &attributes);
                                          pthread_attr_getstacksize(&attributes, &stack);
                                          pthread_attr_destroy(&attributes);
                                          sender.send({name, stack});
                                      }));
    // Blocks until the detached thread has sent, as there is no handle to join. A body dropped
    // unrun would give an empty result.
    const auto seen = receiver.take();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->first, "zarn-a-rather-l");
    // The system may round the stack size up, so only a lower bound is checked.
    EXPECT_GE(seen->second, std::size_t{16} << 20);
}

TEST(DetachedThread, AThreadThatCannotStartReleasesItsBodyHere) {
    auto witness = std::make_shared<int>(0);
    // The pointer is moved into the body below, which becomes its only owner, so this weak pointer
    // expires exactly when the body is destroyed.
    std::weak_ptr<int> watch = witness;
    // No address space holds this stack, so the system refuses the thread.
    const auto started =
        spawn_detached_thread("zarn-too-big", std::size_t{1} << 62, [witness = std::move(witness)] {});
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message.find("(os error "), std::string::npos);
    // Checked right after the call returned, so the body must have been released by then and not
    // at some later time.
    EXPECT_TRUE(watch.expired());
}

TEST(BoundedChannel, TrySendDropsWhenFullAndEndsWithTheSenders) {
    auto [sender, receiver] = make_bounded_channel<int>(1);
    EXPECT_TRUE(sender.try_send(1));
    // The one slot is taken, so the new value is refused; the 1 already queued is what the
    // receiver gets below.
    EXPECT_FALSE(sender.try_send(2));
    {
        ChannelSender<int> copy = sender;
        // Needs the slot that the receive below frees, so it completes whichever of the two
        // threads gets there first.
        std::thread blocked([&] { EXPECT_TRUE(copy.send(3)); });
        EXPECT_EQ(receiver.receive(), 1);
        blocked.join();
    }
    EXPECT_EQ(receiver.receive(), 3);
    // Empty here means only that nothing is queued by the deadline, as a sender still exists.
    EXPECT_EQ(receiver.receive_until(Clock::now()), std::nullopt);
    { auto gone = std::move(sender); }
    // The copy ended with its block and the original was just dropped, so the receive ends with
    // nothing instead of blocking.
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(BoundedChannel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_bounded_channel<int>(1);
    { auto gone = std::move(receiver); }
    // The channel is empty, so the refusal comes from the missing receiver and not from a lack of
    // room.
    EXPECT_FALSE(sender.try_send(1));
    EXPECT_FALSE(sender.send(1));
}

// The allocator's arenas, as its own report counts them.
std::size_t allocator_arena_count() {
    char* report = nullptr;
    std::size_t size = 0;
    FILE* stream = ::open_memstream(&report, &size);
    ::malloc_info(0, stream);
    // The stream has to be closed before `report` and `size` are read, since they are only current
    // after a flush or close.
    std::fclose(stream);
    const std::string text(report, size);
    // The buffer was allocated by the stream and belongs to the caller.
    std::free(report);
    std::size_t count = 0;
    // The report opens each arena with a numbered heap element, so counting these openings counts
    // the arenas.
    for (std::size_t at = text.find("<heap nr="); at != std::string::npos; at = text.find("<heap nr=", at + 1)) {
        ++count;
    }
    return count;
}

// Threads that allocate side by side, round after round, share the bounded arenas instead of taking
// one each.
TEST(AllocatorArenas, ThreadsThatComeAndGoShareABoundedSetOfArenas) {
    // Set before the threads start, as the limit has to be in place when they first allocate.
    bound_allocator_arenas();
    // More threads at once than the bound: each would have had an arena of its own.
    const auto thread_count = static_cast<std::ptrdiff_t>(allocator_arena_bound() + 4);
    for (int round = 0; round < 4; ++round) {
        std::latch all_allocated(thread_count);
        std::vector<std::thread> threads;
        for (std::ptrdiff_t index = 0; index < thread_count; ++index) {
            threads.emplace_back([&all_allocated] {
                std::vector<std::string> blocks;
                for (int block = 0; block < 64; ++block) {
                    // Strings of 1024 characters are too long to be stored inside the string
                    // object, so each one reaches the allocator.
                    blocks.emplace_back(1024, 'x');
                }
                // Keeps every thread alive, with its blocks, until all have allocated; otherwise
                // early threads could end and leave their arenas to later ones.
                all_allocated.arrive_and_wait();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_LE(allocator_arena_count(), allocator_arena_bound());
}

}  // namespace
}  // namespace zarn::runtime
