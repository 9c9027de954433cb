// The photograph as the GPU composes it, read back from the framebuffer,
// against the preview the engine draws on the CPU: strengths 0, 37, 100
// and 200 %, the blend and the mask view, before and after a stroke and a
// whole-mask edit, both editions' network outputs (Ocelline: colour and an
// eye mask, not clamped; Venalis: colour clamped into 0..1), a preview
// smaller than the photograph (boxes, some of which clamp) and one of its
// size; shown 1:1 and shrunk as the canvas fits a photograph (each pixel
// its nearest preview pixel). Every channel within 1/255.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/GlRenderer.h"
#include "ui/Widgets.h"
#include "window/UiHarness.h"

namespace {

using uitest::FramePhase;
using uitest::TestEngine;

// The inputs of one photograph: the photograph, the network output and the
// mask, given to an engine as the render pass would leave them.
struct Inputs {
    int W, H, pw, ph, channels;
    std::vector<float> photo, network;
    std::vector<uint8_t> mask;
};

Inputs MakeInputs(int W, int H, int pw, int ph, int channels) {
    Inputs in{W, H, pw, ph, channels, {}, {}, {}};
    in.photo.resize(std::size_t(W) * H * 3);
    in.network.resize(std::size_t(W) * H * channels);
    in.mask.resize(std::size_t(W) * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y) * W + x;
            for (int c = 0; c < 3; ++c) {
                // Light areas near 1 and dark ones near 0, where a strong change clamps.
                const float v = 0.5f + 0.52f * std::sin(0.05f * x + 0.9f * c) * std::cos(0.07f * y - 0.4f * c);
                in.photo[p * 3 + c] = std::clamp(v, 0.0f, 1.0f);
                const float change = 0.35f * std::sin(0.11f * x * (c + 1) + 0.13f * y);
                float o = in.photo[p * 3 + c] + change;
                if (channels == 3) {
                    // Venalis changes only parts of the photograph and clamps its output.
                    const bool changed = (x / 20 + y / 15) % 3 != 0;
                    o = changed ? std::clamp(o, 0.0f, 1.0f) : in.photo[p * 3 + c];
                }
                in.network[p * channels + c] = o;
            }
            if (channels == 4) in.network[p * 4 + 3] = ((x / 25 + y / 20) % 2 == 0) ? 1.0f : 0.0f;
            // A full mask, a ramp and a hole.
            in.mask[p] = x < W / 3 ? 255 : (y < H / 2 ? uint8_t((x * 7 + y * 3) % 256) : (x % 40 < 10 ? 0 : 200));
        }
    }
    return in;
}

// An engine holding the inputs, its preview pw x ph.
void Give(PhotoEngine& e, const Inputs& in, std::vector<float>& network, float maxStrength) {
    e.imageHandler.sourceImage.Allocate(in.W, in.H, 3);
    std::memcpy(e.imageHandler.sourceImage.data(), in.photo.data(), in.photo.size() * sizeof(float));
    network = in.network;
    e.networkOutput = SynaptorImage{in.W, in.H, in.channels, network.data()};
    e.networkOutputChannels = in.channels;
    e.mask = std::make_unique<uint8_t[]>(in.mask.size());
    std::memcpy(e.mask.get(), in.mask.data(), in.mask.size());
    e.preview.Allocate(in.pw, in.ph, 4);
    e.previewWidth = in.pw;
    e.previewHeight = in.ph;
    e.maxStrength = maxStrength;
    e.outputValid.store(true);
}

kernels::ImageIn Overlay(const PhotoEngine& e) {
    return {e.networkOutput.data, e.networkOutput.width, e.networkOutput.height, e.networkOutput.channels};
}
kernels::ImageIn Base(const PhotoEngine& e) {
    const FloatImage& p = e.imageHandler.sourceImage;
    return {p.data(), p.width, p.height, 3};
}

// One step: a mask edit (none, a stroke's rectangle, the whole mask
// inverted), then the view.
struct Step {
    enum Edit { None, Stroke, Invert } edit;
    float strength;
    bool maskView;
};

void Edit(PhotoEngine& e, const Inputs& in, Step::Edit edit) {
    if (edit == Step::Stroke) {
        const kernels::PixelRect r{in.W / 3, in.H / 4, in.W / 3 + in.W / 5, in.H / 4 + in.H / 4};
        for (int y = r.y0; y < r.y1; ++y) {
            for (int x = r.x0; x < r.x1; ++x) e.mask[std::size_t(y) * in.W + x] = uint8_t((x * 13) % 256);
        }
        e.NoteMaskEdit(r);
    } else if (edit == Step::Invert) {
        for (std::size_t p = 0; p < in.mask.size(); ++p) e.mask[p] = uint8_t(255 - e.mask[p]);
        e.NoteMaskEdit();
    }
}

class CompositeUi : public uitest::WindowTest {};

TEST_F(CompositeUi, ShowsTheCpuPreviewWithinOneStep) {
    struct Edition {
        const char* name;
        int channels;
        float maxStrength;
    };
    struct Size {
        const char* name;
        int W, H, pw, ph;
    };
    const Edition editions[] = {{"Ocelline", 4, 200.0f}, {"Venalis", 3, 100.0f}};
    const Size sizes[] = {{"boxes of 3 x 3 and more", 301, 203, 100, 67}, {"a preview of the photograph's size", 90, 60, 90, 60}};
    std::vector<Step> steps;
    for (bool maskView : {false, true}) {
        for (float s : {0.0f, 0.37f, 1.0f, 2.0f}) steps.push_back({Step::None, s, maskView});
    }
    for (Step::Edit edit : {Step::Stroke, Step::Invert}) {
        steps.push_back({edit, 2.0f, false});
        steps.push_back({Step::None, 0.37f, false});
        steps.push_back({Step::None, 2.0f, true});
        // Edits in the mask view, the blend shown after them.
        steps.push_back({edit, 1.0f, true});
        steps.push_back({edit, 1.0f, true});
        steps.push_back({Step::None, 0.37f, false});
    }

    // How much smaller than the preview the canvas shows it (1: 1:1); 1.5
    // keeps every pixel's centre clear of a texel edge.
    const float shrinks[] = {1.0f, 1.5f};

    for (const Edition& ed : editions) {
        for (const Size& sz : sizes) {
            for (const float shrink : shrinks) {
                SCOPED_TRACE(std::string(ed.name) + ", " + sz.name + ", shown 1 : " + std::to_string(shrink));
                const Inputs in = MakeInputs(sz.W, sz.H, sz.pw, sz.ph, ed.channels);
                std::vector<float> gpuNetwork, cpuNetwork;
                TestEngine gpu, cpu;
                Give(gpu, in, gpuNetwork, ed.maxStrength);
                Give(cpu, in, cpuNetwork, ed.maxStrength);
                gpu.draw = [shrink](TestEngine& e, int width, int height) {
                    ImGui::SetNextWindowPos(ImVec2(0, 0));
                    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
                    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
                    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
                    ImGui::Begin("composite", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
                    ui::CompositeImage(e.composite, ImVec2(float(e.preview.width) / shrink, float(e.preview.height) / shrink));
                    ImGui::End();
                    ImGui::PopStyleVar(2);
                };
                std::size_t step = 0;
                int clampedBoxes = 0;
                RunWindow(gpu, [&](TestEngine& e, FramePhase phase, int frame) {
                    if (frame < 2) return true;  // the start-up pass
                    if (phase == FramePhase::BeforeEvents) {
                        e.JoinProcessing();
                        const Step& st = steps[step];
                        Edit(e, in, st.edit);
                        Edit(cpu, in, st.edit);
                        std::lock_guard lock(e.displayMutex);
                        e.RefreshComposite(Overlay(e), Base(e), st.strength, st.maskView);
                        cpu.RefreshPreview(Overlay(cpu), Base(cpu), st.strength, st.maskView);
                        if (!st.maskView && st.strength == 2.0f) clampedBoxes += int(e.previewState.clamps.pixels.size());
                    }
                    if (phase != FramePhase::AfterDraw) return true;
                    const Step& st = steps[step];
                    SCOPED_TRACE(testing::Message() << "step " << step << ": strength " << st.strength
                                                    << (st.maskView ? ", mask view" : ", blend"));
                    // Whole pixels the photograph covers.
                    const int sw = int(float(in.pw) / shrink), sh = int(float(in.ph) / shrink);
                    const std::vector<uint8_t> shown = uitest::ReadRegion(e, 0, 0, sw, sh);
                    int worst = 0, wx = 0, wy = 0;
                    for (int y = 0; y < sh; ++y) {
                        for (int x = 0; x < sw; ++x) {
                            const int px = int((float(x) + 0.5f) * shrink), py = int((float(y) + 0.5f) * shrink);
                            for (int c = 0; c < 3; ++c) {
                                const float v = cpu.preview.data()[(std::size_t(py) * in.pw + px) * 4 + c];
                                const int want = int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
                                const int d = std::abs(int(shown[(std::size_t(y) * sw + x) * 4 + c]) - want);
                                if (d > worst) {
                                    worst = d;
                                    wx = x;
                                    wy = y;
                                }
                            }
                        }
                    }
                    EXPECT_LE(worst, 1) << "at shown pixel " << wx << "," << wy;
                    return ++step < steps.size();
                });
                // The fixture has boxes that clamp, where B + strength x C is not what is shown.
                if (sz.pw < sz.W) {
                    EXPECT_GT(clampedBoxes, 0);
                }
                gpu.networkOutput = cpu.networkOutput = SynaptorImage{0, 0, 0, nullptr};
            }
        }
    }
}

TEST_F(CompositeUi, ATextureTheDriverCannotTakeIsAToast) {
    // One pixel wider than the driver takes: no silent blank, a message,
    // whether the frame sends it (small) or the loader thread makes it (large).
    for (const int rows : {1, 64}) {
        SCOPED_TRACE(rows);
        TestEngine engine;
        platform::Texture* wide = nullptr;
        std::vector<Toast> shown;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::BeforeEvents) return true;
            if (frame == 2) {
                const int limit = platform::MaxTextureSize();
                EXPECT_GT(limit, 0);
                wide = platform::Texture::CreateFromBytes(
                    limit + 1, rows, platform::Texture::Format::Rgba8,
                    std::vector<uint8_t>(std::size_t(limit + 1) * static_cast<std::size_t>(rows) * 4, 128));
                EXPECT_NE(wide, nullptr);
            }
            if (frame < 4) return true;
            for (const Toast& t : e.TakeToasts()) shown.push_back(t);
            if (shown.empty() && frame < 300) return true;
            if (wide != nullptr) wide->Release();
            return false;
        });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, ToastType::Error);
        EXPECT_EQ(shown[0].title, "Display Error");
        EXPECT_NE(shown[0].text.find("larger than the graphics driver can show"), std::string::npos) << shown[0].text;
    }
}

}  // namespace
