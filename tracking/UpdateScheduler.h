#pragma once

#include <cstddef>
#include <functional>

// Runs task(0, ...) ... task(count - 1, ...) on up to `threads` threads with the outcome of running
// them one after another: a task starts only when every earlier task it conflicts with (see
// conflicts(i, j), i > j) has finished, and otherwise as soon as a thread is free, the earliest
// ready task first. The second argument of task tells whether it runs on the calling thread.
// Once a task has thrown no further task starts; the exception of the earliest failed task is
// rethrown when every started task has finished.
void runInOrderOfConflicts(std::size_t count, unsigned threads,
                           const std::function<bool(std::size_t, std::size_t)>& conflicts,
                           const std::function<void(std::size_t, bool)>& task);

// The threads for the live tracks' updates of a frame with this many detections: `option` when
// set (above 0), else one per allotted CPU (allottedThreadsOfProcess) for a frame with enough work
// to share.
unsigned updateThreads(int option, std::size_t detections);
