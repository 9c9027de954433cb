#include "ThreadPool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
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

// How long a thread that is out of work keeps looking for more before it
// sleeps. A tile shared by rows hands its threads a loop per layer, each a
// few tens of microseconds apart: sleeping between them costs two context
// switches per thread and layer, more than the layers' work on small ones.
constexpr std::chrono::microseconds kSpin{50};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpin has passed; true when ready() held.
template <typename Ready>
bool SpinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
        if (ready()) return true;
        CpuRelax();
        // The clock is read every few dozen turns: it costs more than a turn.
        if (i % 32 == 31 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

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
            generation_.fetch_add(1);
        }
        wake_.notify_all();
        t_insideLoop = true;
        Work(job);
        t_insideLoop = false;
        SpinFor([&] { return pending_.load() == 0 && active_.load() == 0; });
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
            // Only the last chunk takes the lock: the waiter reads the count
            // under it, so the notification cannot slip past its check.
            if (pending_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    void WorkerLoop() {
        t_insideLoop = true;
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!stop_ && generation_.load() == seen) {
                // The next loop usually follows at once: look for it a
                // while before sleeping on the condition.
                lock.unlock();
                SpinFor([&] { return stopping_.load() || generation_.load() != seen; });
                lock.lock();
            }
            wake_.wait(lock, [&] { return stop_ || generation_.load() != seen; });
            if (stop_) return;
            seen = generation_.load();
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
        stopping_.store(false);
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    }

    void StopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            stopping_.store(true);
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        stopping_.store(false);
    }

    std::mutex submitMutex_;  // one loop at a time
    int requested_ = 0;
    int available_ = 0;  // processors found, 0 until read

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
    // Written under mutex_; atomic so that a spinning thread may read them
    // without it.
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long long> generation_{0};
    Job job_;
    std::atomic<int> next_{0};
    std::atomic<int> pending_{0};
    std::atomic<int> active_{0};
    std::exception_ptr error_;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

int ThreadCount() { return ThePool().Threads(); }

bool InsideLoop() { return t_insideLoop; }

void SetThreadCount(int count) { ThePool().SetThreads(count); }

void ParallelRows(int rows, const std::function<void(int, int)>& body) { ThePool().Run(rows, 0, body); }

void ParallelTasks(int count, const std::function<void(int)>& body) {
    ThePool().Run(count, count, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) body(i);
    });
}

}  // namespace synaptor
