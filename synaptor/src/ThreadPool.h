// The library's worker threads: one pool per process, used for every row loop.
//
// A loop over n rows is cut into chunks that the workers and the calling
// thread take in turn. Each row is computed by exactly one thread in a fixed
// order of operations, so results never depend on the number of threads.
#pragma once

#include <functional>

namespace synaptor {

// Threads used by ParallelRows, the calling thread included (at least 1).
int ThreadCount();

// 0 means one per hardware thread. Takes effect for the next loop.
void SetThreadCount(int count);

// Calls body(begin, end) over disjoint ranges covering [0, rows). Loops from
// several threads run one after the other. The first exception thrown by the
// body is rethrown on the calling thread after all chunks have finished.
void ParallelRows(int rows, const std::function<void(int, int)>& body);

// Calls body(i) once for every i in [0, count), one task at a time per thread.
void ParallelTasks(int count, const std::function<void(int)>& body);

// A loop started from inside a loop body runs on the calling thread alone.
// True on such a thread (a worker inside a loop, or a caller inside its own).
bool InsideLoop();

}  // namespace synaptor
