/*
 * Checks the engine's bookkeeping without a window: how errors collect, how textures are handed
 * over for release, and what closing an image resets. Errors go in through AddError and are read
 * back as one snapshot, first from one thread and then from eight at once. The image tests fill
 * the engine's public fields directly, call ReleaseImage and look at the fields and the release
 * queue afterwards. Each test builds its own objects, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "base/ReleaseQueue.h"
#include "engine/PhotoEngine.h"

namespace {

TEST(AddError, CollectsTextsUnderTheFirstTitle) {
    struct Step {
        std::string title, text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Rows are filled by position: here text comes before title, the reverse of Step.
        std::string text, title;
        bool pending;
    };
    // The separator depends on how the stored text ends: "x" then "y" gains a line feed, "x\n"
    // then "y" does not. An empty first text still sets the title.
    const Case cases[] = {
        {"first error has no leading line feed", {{"A", "x"}}, "x", "A", true},
        {"two errors joined, first title wins", {{"A", "x"}, {"B", "y"}}, "x\ny", "A", true},
        {"no doubled line feed", {{"A", "x\n"}, {"B", "y"}}, "x\ny", "A", true},
        {"empty text sets nothing pending", {{"A", ""}}, "", "A", false},
        {"empty text after text adds a line feed", {{"A", "x"}, {"B", ""}}, "x\n", "A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoEngine engine;
        for (const Step& s : c.steps) engine.AddError(s.title, s.text);
        const auto e = engine.GetErrorSnapshot();
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.title, c.title);
        EXPECT_EQ(e.pending, c.pending);
    }
}

TEST(AddError, ManyThreadsLoseNoText) {
    PhotoEngine engine;
    constexpr int kThreads = 8, kPerThread = 200;
    // Holds the threads back until all eight have started, so that their calls overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // The numbers cannot collide because i stays below 1000: thread 3, call 7 adds "3007".
            // A lost text therefore leaves the set short of 1600 lines.
            for (int i = 0; i < kPerThread; ++i) engine.AddError("T" + std::to_string(t), std::to_string(t * 1000 + i));
        });
    }
    for (auto& th : threads) th.join();
    const auto e = engine.GetErrorSnapshot();
    std::set<std::string> lines;
    std::size_t begin = 0;
    // The last piece has no line feed after it and ends the loop through the break.
    while (begin <= e.text.size()) {
        const std::size_t end = e.text.find('\n', begin);
        lines.insert(e.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Whichever thread comes first sets the title, so just its length is certain: "T0" to "T7".
    EXPECT_EQ(e.title.size(), 2u);
    EXPECT_TRUE(e.pending);
}

TEST(ReleaseQueue, TakesOverReferencesAndIgnoresNull) {
    ReleaseQueue queue;
    queue.Push(nullptr);
    EXPECT_EQ(queue.Size(), 0u);
    platform::Texture* t = platform::Texture::Create(2, 2, nullptr);
    ASSERT_NE(t, nullptr);
    t->AddRef();  // keep one reference of our own to observe the release
    // The queue takes the reference from Create; after ReleaseAll the one from AddRef is left.
    queue.Push(t);
    EXPECT_EQ(queue.Size(), 1u);
    queue.ReleaseAll();
    EXPECT_EQ(queue.Size(), 0u);
    t->Release();  // the last reference: frees it (ASan would flag a double free)
}

TEST(PhotoEngine, ReleaseImageWithNothingOpenIsHarmless) {
    PhotoEngine engine;
    engine.ReleaseImage();
    // The second call meets fields that are already cleared.
    engine.ReleaseImage();
    EXPECT_TRUE(engine.currentPath.empty());
    EXPECT_TRUE(engine.result.Empty());
    EXPECT_EQ(engine.resultTexture, nullptr);
    EXPECT_EQ(engine.mask, nullptr);
    EXPECT_EQ(engine.zoomTarget, 1.0f);
}

TEST(PhotoEngine, ReleaseImageQueuesTexturesAndFreesBuffers) {
    PhotoEngine engine;
    engine.resultTexture = platform::Texture::Create(1, 1, nullptr);
    engine.originalTexture = platform::Texture::Create(1, 1, nullptr);
    ASSERT_TRUE(engine.result.Allocate(4, 4, 3));
    ASSERT_TRUE(engine.preview.Allocate(2, 2, 4));
    engine.mask = std::make_unique<uint8_t[]>(16);
    engine.currentPath = L"/tmp/x.jpg";
    engine.zoomTarget = 2.5f;
    engine.ReleaseImage();
    EXPECT_EQ(engine.resultTexture, nullptr);
    EXPECT_EQ(engine.originalTexture, nullptr);
    // ReleaseImage leaves both textures waiting in the queue and clears the engine's pointers to
    // them.
    EXPECT_EQ(engine.releaseQueue.Size(), 2u);
    EXPECT_TRUE(engine.result.Empty());
    EXPECT_TRUE(engine.preview.Empty());
    EXPECT_EQ(engine.mask, nullptr);
    EXPECT_TRUE(engine.currentPath.empty());
    EXPECT_EQ(engine.zoomTarget, 1.0f);
}

TEST(PhotoEngine, ReleaseImageWaitsForTheProcessingThread) {
    PhotoEngine engine;
    std::atomic<bool> finished{false};
    std::latch running(1);
    engine.processingThread = std::thread([&] {
        running.count_down();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    // The thread is surely inside its body from here on, and its sleep makes an early return of
    // ReleaseImage show as finished still being false.
    running.wait();
    engine.ReleaseImage();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(engine.processingThread.joinable());
}

TEST(PhotoCreator, EditionValues) {
    PhotoCreator engine(true);
    EXPECT_TRUE(engine.standalone);
    EXPECT_EQ(engine.productName, "Quorvelle Ocelline");
    EXPECT_EQ(engine.registryFolder, L"Quorvelle Ocelline");
    // Stops the test before the indexing below could read past the end.
    ASSERT_EQ(engine.modelNames.size(), 2u);
    EXPECT_EQ(engine.modelNames[0], "Ocelline");
    EXPECT_EQ(engine.modelNames[1], "regression_facesize");
    EXPECT_EQ(engine.maxStrength, 200.0f);
    EXPECT_EQ(engine.scaleReferenceSize, 200);
    EXPECT_EQ(engine.modelResourceIds, (std::vector<int32_t>{120, 124}));
    EXPECT_EQ(engine.runState.load(), RunState::Running);
}

}  // namespace
