// Background threads: the batch policy on the thread that asks for it and on
// the threads it starts, never on the thread that started it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ThreadPriority.h"

TEST(ThreadPriority, ABackgroundThreadAndTheThreadsItStartsOnly) {
    bool lowered = false, background = false, child = false;
    std::thread t([&] {
        lowered = platform::RunAsBackgroundThread();
        background = platform::ThreadIsBackground();
        std::thread inner([&] { child = platform::ThreadIsBackground(); });
        inner.join();
    });
    t.join();
    EXPECT_TRUE(lowered);
    EXPECT_TRUE(background);
    EXPECT_TRUE(child);
    EXPECT_FALSE(platform::ThreadIsBackground());
}
