#include "ThreadPool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace synaptor {

namespace {

// Set on the pool's workers, and on a caller while it works on its own loop.
// Initial-exec: the flag lives in the static TLS block instead of one that
// glibc allocates per thread on first use. Besides sparing a call on every
// access, that keeps the block away from the address sanitizer of GCC 12,
// which misreads such a small heap block as a glibc 2.19 TLS header when it
// lands 16 bytes past a page boundary, and then crashes its leak checker.
[[gnu::tls_model("initial-exec")]] thread_local bool t_insideLoop = false;

class Pool {
public:
    ~Pool() { StopWorkers(); }

    int Threads() {
        std::lock_guard<std::mutex> submit(submitMutex_);
        return Wanted();
    }

    void SetThreads(int count) {
        std::lock_guard<std::mutex> submit(submitMutex_);
        requested_ = std::max(0, count);
        available_ = 0;  // read the processors again
    }

    // chunks 0: a few per thread.
    void Run(int rows, int chunks, const std::function<void(int, int)>& body) {
        if (rows <= 0) return;
        if (t_insideLoop) {
            body(0, rows);
            return;
        }
        std::lock_guard<std::mutex> submit(submitMutex_);
        const int threads = Wanted();
        if (threads == 1 || rows == 1) {
            t_insideLoop = true;
            try {
                body(0, rows);
            } catch (...) {
                t_insideLoop = false;
                throw;
            }
            t_insideLoop = false;
            return;
        }
        if (static_cast<int>(workers_.size()) != threads - 1) {
            StopWorkers();
            StartWorkers(threads - 1);
        }
        // A few chunks per thread keep the threads busy when rows differ in cost.
        const Job job{&body, rows, std::min(rows, chunks > 0 ? chunks : threads * 4)};
        {
            // A worker that woke late for the previous loop must be done with
            // the chunk counter before it is reset.
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return active_ == 0; });
            job_ = job;
            next_.store(0);
            pending_ = job.chunks;
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        t_insideLoop = true;
        Work(job);
        t_insideLoop = false;
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0 && active_ == 0; });
        job_ = Job{};
        if (error_) {
            std::exception_ptr e = error_;
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    // Reading the processor count opens a file under /sys and asks for the
    // affinity mask: once per pool, not once per loop (a retouch runs thousands).
    int Wanted() {
        if (requested_ > 0) return requested_;
        if (available_ == 0) available_ = Available();
        return available_;
    }

    static int Available() {
        unsigned hw = std::thread::hardware_concurrency();
#ifdef __linux__
        // The processors this process may run on, when it is limited to fewer.
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            hw = std::min(hw == 0 ? 256u : hw, static_cast<unsigned>(CPU_COUNT(&set)));
#endif
        return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
    }

    struct Job {
        const std::function<void(int, int)>* body = nullptr;
        int rows = 0;
        int chunks = 0;
    };

    // Takes chunks until none are left; run by the caller and every worker.
    void Work(const Job& job) {
        for (;;) {
            const int chunk = next_.fetch_add(1);
            if (chunk >= job.chunks) return;
            const int begin = static_cast<int>(static_cast<long long>(job.rows) * chunk / job.chunks);
            const int end = static_cast<int>(static_cast<long long>(job.rows) * (chunk + 1) / job.chunks);
            try {
                (*job.body)(begin, end);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) error_ = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        }
    }

    void WorkerLoop() {
        t_insideLoop = true;
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            ++active_;
            const Job job = job_;
            lock.unlock();
            Work(job);
            lock.lock();
            if (--active_ == 0) done_.notify_all();
        }
    }

    void StartWorkers(int count) {
        stop_ = false;
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    }

    void StopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    std::mutex submitMutex_;  // one loop at a time
    int requested_ = 0;
    int available_ = 0;  // processors found, 0 until read

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
    unsigned long long generation_ = 0;
    Job job_;
    std::atomic<int> next_{0};
    int pending_ = 0;
    int active_ = 0;
    std::exception_ptr error_;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

int ThreadCount() { return ThePool().Threads(); }

void SetThreadCount(int count) { ThePool().SetThreads(count); }

void ParallelRows(int rows, const std::function<void(int, int)>& body) { ThePool().Run(rows, 0, body); }

void ParallelTasks(int count, const std::function<void(int)>& body) {
    ThePool().Run(count, count, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) body(i);
    });
}

}  // namespace synaptor
