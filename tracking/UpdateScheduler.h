#pragma once

#include <cstddef>
#include <functional>

// Runs task(0, ...) ... task(count - 1, ...) on up to `threads` threads with the outcome of running
// them one after another: a task starts only when every earlier task it conflicts with (see
// conflicts(i, j), i > j) has finished, and otherwise as soon as a thread is free, the earliest
// ready task first. The second argument of task tells whether it runs on the calling thread.
// Once a task has thrown no further task starts; the exception of the earliest failed task is
// rethrown when every started task has finished. The helper threads are kept for the calling
// thread's next run, so a run per frame starts none. No more threads run than the order leaves
// work for: the tasks over the longest chain of conflicting tasks, rounded up.
void runInOrderOfConflicts(std::size_t count, unsigned threads,
                           const std::function<bool(std::size_t, std::size_t)>& conflicts,
                           const std::function<void(std::size_t, bool)>& task);

// Below this many detections or tracks per thread, a thread's share of a frame takes less time
// than waking it (8 ants at 1/1, about 700 detections: a sixth faster on two or four threads).
constexpr std::size_t kDetectionsPerThread = 200;
constexpr std::size_t kTracksPerThread = 2;
// With two CPUs or fewer, decoding the next frame takes one of them: there a thread pays only for
// a larger share (8 ants at 1/1 on two CPUs ran a twentieth slower on two threads; 1280 x 720 at
// 1/2, about 5,000 detections, a fifth faster).
constexpr std::size_t kDetectionsPerThreadOnFewCpus = 2500;
// More threads wait more for one another, for the frame's earlier updates they conflict with and
// for a CPU on a shared machine: 150 ants at 1/2 on 15 CPUs ran 94, 134, 170, 150 and 141 frames
// per second on 1, 2, 4, 8 and 15 threads.
constexpr std::size_t kMostUpdateThreads = 4;

// The threads worth sharing the live tracks' updates of a frame with this many detections and
// tracks among (see above), at most kMostUpdateThreads and `allotted`, at least one.
unsigned updateThreadsFor(std::size_t detections, std::size_t tracks, std::size_t allotted);

// The threads for a frame's live track updates: `option` when set (above 0), else
// updateThreadsFor with the CPUs the process is allotted (allottedThreadsOfProcess).
unsigned updateThreads(int option, std::size_t detections, std::size_t tracks);
