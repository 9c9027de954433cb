// Dropped files and the navigation keys, through real SDL events.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/Text.h"
#include "engine/PhotoOpening.h"
#include "platform/MonitorProfile.h"
#include "ui/Style.h"
#include "ui/Window.h"
#include "window/UiHarness.h"

namespace {

using uitest::FramePhase;
using uitest::TestEngine;

// Records what a drop or a key asked for instead of loading photographs (a
// photograph opened in the window is recorded by the open thread's hook).
struct RecordingEngine : TestEngine {
    std::vector<std::wstring> loaded;
    // Holds the raw text of each request, so rejected parameters are listed here too.
    std::vector<std::string> applied;
    std::vector<int> steps;
    // Only the path matters to the tests, and the false result reports that no photograph was
    // loaded.
    bool LoadImage(const std::wstring& path) override {
        loaded.push_back(path);
        return false;
    }
    // The text is noted before the engine's own parsing runs, so invalid JSON counts as one
    // application and still yields its real error message.
    int ApplyParametersJson(const std::string& json) override {
        applied.push_back(json);
        return PhotoEngine::ApplyParametersJson(json);
    }
    void OpenNeighbourImage(int step) override { steps.push_back(step); }
    bool LoadBatchPreview(BatchItem&) override { return true; }  // keeps every entry
    // Counts requests for a pass; none runs, so a case sees exactly how often one was asked for.
    int starts = 0;
    void StartProcessing(bool) override { ++starts; }
};

class Input : public uitest::WindowTest {};

// Each case drops paths on a fresh window and checks where they went: to the photograph loader, to
// the parameters, to the batch list, or nowhere with a message.
TEST_F(Input, DropsOpenApplyOrAreRefused) {
    const std::filesystem::path dir = config_.path();
    // No file is written under this name: the test looks only at which path reached the opening
    // code.
    const std::string photo = (dir / "a.jpg").string();
    const std::string params = (dir / "p.json").string();
    const std::string badParams = (dir / "bad.json").string();
    const std::string capitals = (dir / "P.JSON").string();
    const std::string fifo = (dir / "fifo.json").string();
    std::ofstream(params) << R"({"Alpha1": 0.5})";
    std::ofstream(badParams) << "{not json";
    // The content is valid parameters, so the capital extension alone makes this drop a
    // photograph.
    std::ofstream(capitals) << R"({"Alpha1": 0.5})";
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The drop
    // must therefore find out that it is not a regular file without waiting on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::vector<std::string> drop;
        bool saving;
        // Paths from both routes, LoadImage and the open thread's hook, in one list.
        std::vector<std::string> loaded;
        int applied;
        const char* errorPart;  // in the collected error, or null for none
        bool toast;
        std::size_t listed = 0;  // entries of the batch list after the drop
        bool photograph = false;  // a photograph is open
        // Passes started after the drop, without those from the window's start.
        int rerenders = 0;
    };
    const Case cases[] = {
        {"one photograph opens", {photo}, false, {photo}, 0, nullptr, false},
        {"a parameter file applies", {params}, false, {}, 1, nullptr, false},
        {"capital extension is a photograph", {capitals}, false, {capitals}, 0, nullptr, false},
        {"invalid parameters are reported", {badParams}, false, {}, 1, "not valid JSON", false},
        {"a FIFO does not hang", {fifo}, false, {}, 0, "not a regular file", false},
        {"several go to the batch list", {params, photo, capitals}, false, {}, 0, nullptr, false, 3},
        {"refused while saving", {photo}, true, {}, 0, nullptr, true},
        {"a folder goes to the loader", {dir.string()}, false, {dir.string()}, 0, nullptr, false},
        {"applied parameters re-render", {params}, false, {}, 1, nullptr, false, 0, true, 1},
        {"rejected parameters do not", {badParams}, false, {}, 1, "not valid JSON", false, 0, true, 0},
    };
    // The hook appends on the open thread while the test clears and reads the list on its own, so
    // each access to it takes this lock.
    std::mutex readMutex;
    std::vector<std::wstring> read;
    // The hook outlives a single case and refers to the two locals above, so it must be taken out
    // again before they go out of scope.
    opening_testing::SetStageHook([&](const std::wstring& path) {
        std::lock_guard lock(readMutex);
        read.push_back(path);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(readMutex);
            read.clear();
        }
        RecordingEngine engine;
        engine.savePending = c.saving;
        // An allocated source image is what makes a photograph count as open. Applied parameters
        // start a pass only then: the same drop without it expects 0.
        if (c.photograph) engine.imageHandler.sourceImage.Allocate(4, 4, 3);
        bool toasted = false;
        std::size_t listed = 0;
        int startsBeforeDrop = 0;
        std::string errorToasts;  // the main window shows collected errors as error toasts
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) {
                // The window may ask for passes while it starts, so the count is taken just before
                // the drop and subtracted at the end.
                startsBeforeDrop = engine.starts;
                uitest::PushDrop(c.drop);
            }
            if (phase == FramePhase::BeforeEvents && frame == 2) {
                e.savePending = false;  // no real save runs
                // Taking the toasts empties the queue, so they are sorted here in one go: error
                // toasts are kept as text, and any other kind counts as the refusal notice.
                for (const Toast& t : e.TakeToasts()) {
                    if (t.type == ToastType::Error) {
                        errorToasts += t.text;
                    } else {
                        toasted = true;
                    }
                }
                // The batch list is read under its own mutex, as for any reader outside the
                // engine.
                std::lock_guard lock(e.batchList.listMutex);
                listed = e.batchList.batchItems.size();
            }
            // Three frames are enough for the drop itself, but an opening still under way keeps
            // the window running; otherwise the list could be read before the hook had recorded
            // the path.
            return frame < 3 || e.opening;
        });
        std::vector<std::string> loaded;
        for (const std::wstring& p : engine.loaded) loaded.push_back(WideToUtf8(p));
        {
            std::lock_guard lock(readMutex);
            for (const std::wstring& p : read) loaded.push_back(WideToUtf8(p));
        }
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(static_cast<int>(engine.applied.size()), c.applied);
        const PhotoEngine::ErrorSnapshot error = engine.GetErrorSnapshot();
        EXPECT_EQ(listed, c.listed);
        if (c.errorPart != nullptr) {
            // The message may still be pending in the engine or may already have become a toast,
            // so both places are searched together.
            EXPECT_NE((error.text + errorToasts).find(c.errorPart), std::string::npos) << error.text << errorToasts;
        } else if (c.loaded.empty()) {
            // Checked only where nothing was to be opened: the paths that are opened hold no
            // photograph, so an error there proves nothing about the drop.
            EXPECT_FALSE(error.pending) << error.text;
            EXPECT_EQ(errorToasts, "");
        }
        EXPECT_EQ(toasted, c.toast);
        EXPECT_EQ(engine.starts - startsBeforeDrop, c.rerenders);
    }
    opening_testing::SetStageHook({});
}

// Navigation needs both left-hand modifiers, no batch list and no text field in use. One press
// gives one step, -1 for left and 1 for right, and a held arrow repeats.
TEST_F(Input, NavigationKeysNeedLeftAltAndLeftShift) {
    struct Case {
        const char* name;
        std::vector<int> held;
        int arrow;
        bool batch;
        bool typing;
        int holdFrames;
        std::vector<int> steps;  // expected, or {} for none
        bool repeats;            // more than one step expected
    };
    const Case cases[] = {
        {"left keys step back", {SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_LEFT, false, false, 1, {-1}, false},
        {"left keys step forward", {SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_RIGHT, false, false, 1, {1}, false},
        {"right-hand keys do nothing", {SDL_SCANCODE_RALT, SDL_SCANCODE_RSHIFT}, SDL_SCANCODE_LEFT, false, false, 1, {}, false},
        {"alt alone does nothing", {SDL_SCANCODE_LALT}, SDL_SCANCODE_LEFT, false, false, 1, {}, false},
        {"not with a batch list", {SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_LEFT, true, false, 1, {}, false},
        {"not while typing", {SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_LEFT, false, true, 1, {}, false},
        {"held arrow repeats", {SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_LEFT, false, false, 60, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        // The state alone marks a batch as present; the list itself stays empty.
        if (c.batch) engine.batchList.batchState = BatchState::Stopped;
        // ImGui edits this buffer across frames, so it lives outside the draw callback.
        char text[32] = "";
        engine.draw = [&](TestEngine&, int, int) {
            ImGui::Begin("typing");
            // This focuses the next widget, so it must come before the input field. It is called
            // each frame to keep the keyboard there.
            if (c.typing) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", text, sizeof(text));
            ImGui::End();
        };
        // The modifiers go down at frame 1, so they are already held when the arrow follows at
        // frame 3.
        const int pressFrame = 3;
        RunWindow(engine, [&](TestEngine&, FramePhase phase, int frame) {
            if (phase != FramePhase::AfterBackendNewFrame) return true;
            // ImGui's key repeat counts frame time, not wall time. With a fixed step, 60 held
            // frames are one second on a machine of any speed.
            uitest::SetFrameTime(1.0f / 60.0f);
            for (int key : c.held) uitest::SetKey(key, frame >= 1);
            // The arrow is down for holdFrames frames: only frame 3 for a single press, frames 3
            // to 62 for the held one.
            uitest::SetKey(c.arrow, frame >= pressFrame && frame < pressFrame + c.holdFrames);
            return frame < pressFrame + c.holdFrames + 2;
        });
        if (c.repeats) {
            // The exact number depends on the repeat delay and rate, so only a clear repetition is
            // asked for.
            EXPECT_GT(engine.steps.size(), 3u);
        } else {
            EXPECT_EQ(engine.steps, c.steps);
        }
    }
}

// After a display change the profile is reloaded only if its identity differs, and the style takes
// the new scale while the window runs.
TEST_F(Input, AMoveToAnotherDisplayFollowsItsProfileAndScale) {
    struct Case {
        const char* name;
        bool otherProfile;
        const char* scale;
        int updates;
        float styleScale;
    };
    const Case cases[] = {{"same display", false, "1", 0, 1.0f},
                          {"other profile", true, "1", 1, 1.0f},
                          {"other scale", false, "2", 0, 2.0f}};
    // The contents only have to differ, so that the two profiles get different identities.
    const std::vector<unsigned char> first = {1, 2, 3}, second = {4, 5, 6, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts at scale 1, and the hook changes the variable while the window is open.
        testsupport::ScopedEnv scale("QUORVELLE_SCALE", "1");
        platform::OverrideMonitorProfile("first", first);
        struct FollowingEngine : TestEngine {
            int updates = 0;
            void UpdateMonitorProfile() override { ++updates; }
        } engine;
        // The engine starts as if it already used the first profile. Without this the unchanged
        // display would look like a new profile, and the expected 0 updates would fail.
        engine.imageHandler.monitorProfilePath = platform::MonitorProfileIdentity("first", first);
        float styleScale = 0.0f, fontSize = 0.0f;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 2) {
                // Profile and scale are changed before the event is queued, so its handler already
                // finds the new values.
                if (c.otherProfile) platform::OverrideMonitorProfile("second", second);
                setenv("QUORVELLE_SCALE", c.scale, 1);
                SDL_Event event{};
                event.type = SDL_WINDOWEVENT;
                event.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
                // The event names this window as its target, as a real display change would.
                event.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(e.window));
                SDL_PushEvent(&event);
            }
            if (phase == FramePhase::AfterDraw && frame == 3) {
                // One frame after the event, while the window and its fonts still exist, the
                // results are copied out for the checks below.
                styleScale = ui::StyleScale();
                fontSize = e.fonts.empty() ? 0.0f : e.fonts[0]->FontSize;
                return false;
            }
            return true;
        });
        // The override is not tied to the engine, so it is taken back before the next case or
        // test.
        platform::ClearMonitorProfileOverride();
        EXPECT_EQ(engine.updates, c.updates);
        EXPECT_FLOAT_EQ(styleScale, c.styleScale);
        EXPECT_FLOAT_EQ(fontSize, 18.0f);  // the fonts keep the size they were built with
    }
}

}  // namespace
