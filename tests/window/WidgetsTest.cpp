// The interface's own widgets, style and fonts, on the real library.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <lodepng.h>

#include <cmath>

#include "ui/Style.h"
#include "ui/Widgets.h"
#include "window/UiHarness.h"

namespace {

using uitest::FramePhase;
using uitest::TestEngine;

// One frame of a context without a window, inside a window "w".
class HeadlessFrame {
public:
    // Leaves the context in the middle of a frame with a window open, so a test can call widgets
    // straight away; the destructor closes what is opened here. The default mouse position of -1,
    // -1 lies outside the window at 0, 0, so no widget is hovered unless a test passes a position.
    explicit HeadlessFrame(ImVec2 mouse = ImVec2(-1.0f, -1.0f)) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame needs when no back
        // end has done so. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("w");
    }
    ~HeadlessFrame() {
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext(context_);
    }

private:
    ImGuiContext* context_;
};

// Empty pieces are kept, so n delimiters give n + 1 pieces: two commas alone give three, and an
// empty text gives one empty piece.
TEST(WidgetText, SplitString) {
    const struct {
        std::string text;
        char delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a\tb\t", '\t', {"a", "b", ""}},
        {"", '\t', {""}},
        {"no delimiter", ',', {"no delimiter"}},
        {",,", ',', {"", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::SplitString(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(WidgetText, TrimWhitespace) {
    const struct {
        std::string text, trimmed;
    } cases[] = {
        {"  a b \r\n", "a b"},
        {"\t \n", ""},
        {"", ""},
        {"x", "x"},
        {"\tin\tside\t", "in\tside"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::TrimWhitespace(c.text), c.trimmed) << c.text;
}

// The dots count towards the room: with room for two letters and three dots, eight letters become
// two and the dots. When not even the dots fit, they are returned all the same, so the result can
// be wider than the room.
TEST(WidgetText, FitTextCutsWholeCharactersToTheRoom) {
    HeadlessFrame frame;
    const float dot = ImGui::CalcTextSize(".").x, a = ImGui::CalcTextSize("a").x;
    const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC";  // six two-byte letters
    const struct {
        std::string text;
        float room;
        std::string fitted;
    } cases[] = {
        {"aaaa", 4 * a, "aaaa"},                   // fits exactly
        {"aaaaaaaa", 2 * a + 3 * dot, "aa..."},   // cut
        {"aaaa", dot, "..."},                      // no room even for the dots
        {"", 0.0f, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::FitText(c.text, c.room), c.fitted) << c.text << " in " << c.room;
    // A letter of several bytes is never split.
    const std::string cut = ui::FitText(umlauts, ImGui::CalcTextSize(umlauts.c_str()).x - 1.0f);
    // The room was one pixel short of the whole text, so a cut is certain. The check also keeps
    // size() - 3 below from wrapping round.
    ASSERT_GE(cut.size(), 3u);
    // Drops the three dots. Each letter takes two bytes, so an odd remainder would mean a letter
    // cut in half.
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(kept.size() % 2, 0u) << cut;
    EXPECT_EQ(umlauts.compare(0, kept.size(), kept), 0) << cut;
    EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, ImGui::CalcTextSize(umlauts.c_str()).x - 1.0f);
}

// A rectangle from 10 with size 5 takes in 10 to 15, both edges included, so 15 is inside and 16
// is not.
TEST(Widgets, IsMouseInRectCountsTheEdges) {
    const struct {
        float mx, my;
        bool inside;
    } cases[] = {{15.0f, 15.0f, true}, {16.0f, 15.0f, false}, {10.0f, 10.0f, true}, {9.0f, 12.0f, false}};
    // The library rounds the mouse position down to whole pixels.
    for (const auto& c : cases) {
        HeadlessFrame frame(ImVec2(c.mx, c.my));
        EXPECT_EQ(ui::IsMouseInRect(10, 10, 5, 5), c.inside) << c.mx << "," << c.my;
    }
}

// Expected sizes are built from the style, not fixed. With padding 8 an image of 20 gives 20 + 2 *
// 8 = 36 plus the rounding in width. An image side of 0 takes the other side's value. A minimum
// label height of 30 beats the image's 20, and 30 + 2 * 4 = 38. A button size that is set
// overrides the contents.
TEST(Widgets, ImageTextButtonGeometry) {
    HeadlessFrame frame;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    const ImVec4 none(0, 0, 0, 0);
    struct Case {
        const char* name;
        const char* label;
        ImVec2 image, minLabel, button;
        int padding;
        ImVec2 size;
    };
    const float labelW = ImGui::CalcTextSize("Save").x;
    const Case cases[] = {
        {"image alone", "##icon", {20, 20}, {0, 0}, {0, 0}, 8, {36 + style.FrameRounding, std::max(20.0f, font) + 16}},
        {"square from one side", "##sq", {0, 20}, {0, 0}, {0, 0}, 8, {36 + style.FrameRounding, std::max(20.0f, font) + 16}},
        {"label and image", "Save", {20, 20}, {0, 0}, {0, 0}, 4,
         {labelW + 20 + 4 + 4 + 8 + style.FrameRounding, std::max(20.0f, font) + 8}},
        {"minimum label size", "Save", {20, 20}, {100, 30}, {0, 0}, 4, {100 + 20 + 4 + 4 + 8 + style.FrameRounding, 38}},
        {"fixed button size", "Save", {20, 20}, {0, 0}, {200, 50}, 4, {200, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ImageTextButton(nullptr, c.label, c.image, c.minLabel, c.button, c.padding, none, ImVec4(1, 1, 1, 1));
        const ImVec2 size = ImGui::GetItemRectSize();
        EXPECT_FLOAT_EQ(size.x, c.size.x);
        EXPECT_FLOAT_EQ(size.y, c.size.y);
    }
}

// The item's rectangle is the frame, the inner spacing and the label together. A width of 10 is
// too small to be used, so the pushed item width of 123 takes its place; without a preview the
// frame shrinks to the arrow and the width passed does not count.
TEST(Widgets, ComboWidthFallsBackToTheItemWidth) {
    HeadlessFrame frame;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float label = ImGui::CalcTextSize("Model").x;
    const struct {
        float width;
        int flags;
        float frameWidth;
    } cases[] = {
        {400.0f, 0, 400.0f},
        {10.0f, 0, 123.0f},
        {400.0f, ImGuiComboFlags_NoPreview, ImGui::GetFrameHeight() + style.FramePadding.x},
    };
    ImGui::PushItemWidth(123.0f);
    for (const auto& c : cases) {
        EXPECT_FALSE(ui::ComboWithWidth("Model", "first", ImVec2(c.width, 0), c.flags));
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, c.frameWidth + style.ItemInnerSpacing.x + label) << c.width;
    }
    ImGui::PopItemWidth();
}

// The result carries a sign: in the last case it is -20 * sin(1.5), about -19.95.
TEST(Widgets, SpinnerRadius) {
    EXPECT_FLOAT_EQ(ui::SpinnerRadius(1.0f, 20.0f, 0), 20.0f);
    EXPECT_FLOAT_EQ(ui::SpinnerRadius(1.0f, 20.0f, 2), 20.0f);
    EXPECT_FLOAT_EQ(ui::SpinnerRadius(0.5f, 20.0f, 4), -20.0f * std::sin(1.5f));
}

class WidgetWindow : public uitest::WindowTest {};

// The draw function records where the widgets landed and the hook of a later frame aims the mouse
// there, so the first two frames run with the mouse far outside.
TEST_F(WidgetWindow, ButtonsClickAndShowThePalette) {
    TestEngine engine;
    int presses = 0, comboOpenFrames = 0;
    ImRect button, combo;
    engine.draw = [&](TestEngine&, int, int) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::SetCursorPos(ImVec2(100, 100));
        if (ui::SizedButton("Press", ImVec2(120, 40))) ++presses;
        button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::SetCursorPos(ImVec2(100, 200));
        if (ui::ComboWithWidth("##combo", "one", ImVec2(200, 40))) {
            ++comboOpenFrames;
            ImGui::Selectable("one");
            ImGui::EndCombo();
        }
        combo = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ui::DrawBusySpinner("busy");
        ImGui::End();
    };
    uitest::Rgba idle, hovered, comboFill;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::AfterBackendNewFrame) {
            // Frames 3-4: a click on the button; 6-7: a click on the combo.
            const bool onButton = frame >= 2 && frame <= 5;
            const ImVec2 at = onButton ? button.GetCenter() : combo.GetCenter();
            // The button is held in frame 3 and released in frame 4, still over it, and the combo
            // gets the same in frames 7 and 8. ImGui buttons fire on release by default, so the
            // pointer has to stay until then.
            uitest::SetMouse(frame >= 2 ? at.x : -100.0f, frame >= 2 ? at.y : -100.0f, frame == 3 || frame == 7);
        }
        // Read four pixels in from the corner, to hit the fill and not the text in the middle.
        // Frame 1 has the mouse away and frame 2 has it on the button but not yet pressed.
        if (phase == FramePhase::AfterDraw && frame == 1) idle = uitest::PixelAt(e, int(button.Min.x) + 4, int(button.Min.y) + 4);
        if (phase == FramePhase::AfterDraw && frame == 2) hovered = uitest::PixelAt(e, int(button.Min.x) + 4, int(button.Min.y) + 4);
        if (phase == FramePhase::AfterDraw && frame == 1) comboFill = uitest::PixelAt(e, int(combo.Min.x) + 4, int(combo.Min.y) + 4);
        return frame < 10;
    });
    EXPECT_EQ(presses, 1);
    EXPECT_GT(comboOpenFrames, 0);
    EXPECT_TRUE(uitest::Near(idle, 65, 65, 65)) << int(idle.r);
    EXPECT_TRUE(uitest::Near(hovered, 87, 87, 87)) << int(hovered.r);
    EXPECT_TRUE(uitest::Near(comboFill, 65, 65, 65)) << int(comboFill.r);
}

TEST_F(WidgetWindow, FontsFollowTheScaleAndStyleKeepsItsColours) {
    struct Case {
        const char* scale;
        float regular, title, styleScale;
    };
    // Sizes follow the scale from 18 and 32: 1.5 gives 27 and 48. At 0.75 the fonts shrink but the
    // style stays at 1. Zero and nan count as 1.
    for (const Case c : {Case{"1.5", 27.0f, 48.0f, 1.5f}, Case{"0.75", 13.5f, 24.0f, 1.0f}, Case{"0", 18.0f, 32.0f, 1.0f},
                         Case{"nan", 18.0f, 32.0f, 1.0f}}) {
        SCOPED_TRACE(c.scale);
        testsupport::ScopedEnv scale("QUORVELLE_SCALE", c.scale);
        TestEngine engine;
        std::vector<float> sizes;
        bool iconGlyph = false;
        float header = 0.0f, rounding = 0.0f, scaledRounding = 0.0f, headerAfter = 0.0f;
        std::size_t fontsAfterReload = 0;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::AfterDraw) return true;
            for (ImFont* f : e.fonts) sizes.push_back(f->FontSize);
            iconGlyph = e.fonts.size() == 3 && e.fonts[2]->FindGlyphNoFallback(0xF00E) != nullptr;
            header = ImGui::GetStyle().Colors[ImGuiCol_TableHeaderBg].x;
            rounding = ImGui::GetStyle().FrameRounding;
            // A second load must not add to the fonts; the count stays at three.
            e.LoadTextures();
            fontsAfterReload = e.fonts.size();
            // Scaling starts from the unscaled style: 3.5 * 2 = 7 in each case. Doubling the
            // rounding of the 1.5 case, already floored from 5.25 to 5, would give 10.
            ApplyDpiScale(&e, 2.0f);
            scaledRounding = ImGui::GetStyle().FrameRounding;
            headerAfter = ImGui::GetStyle().Colors[ImGuiCol_TableHeaderBg].x;
            return false;
        });
        ASSERT_EQ(sizes.size(), 3u);
        EXPECT_FLOAT_EQ(sizes[0], c.regular);
        EXPECT_FLOAT_EQ(sizes[1], c.regular);
        EXPECT_FLOAT_EQ(sizes[2], c.title);
        EXPECT_TRUE(iconGlyph);
        EXPECT_FLOAT_EQ(header, 165 / 255.0f);
        // The library rounds scaled sizes down to whole pixels.
        EXPECT_FLOAT_EQ(rounding, std::floor(3.5f * c.styleScale));
        EXPECT_EQ(fontsAfterReload, 3u);
        EXPECT_FLOAT_EQ(scaledRounding, 7.0f);
        EXPECT_FLOAT_EQ(headerAfter, 165 / 255.0f);
    }
}

TEST_F(WidgetWindow, IconsComeFromTheResourceTable) {
    TestEngine engine;
    struct Sized {
        Icon icon;
        int size;
    };
    const Sized sized[] = {{Icon::PanZoom, 36}, {Icon::Invert, 36},    {Icon::Drop, 96},
                           {Icon::Batch, 64},   {Icon::ToastInfo, 36}, {Icon::GrabCursor, 36}};
    std::vector<int> sizes;
    std::vector<bool> drawable;
    std::vector<Icon> missing;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int) {
        if (phase != FramePhase::AfterDraw) return true;
        for (const Sized& s : sized) {
            platform::Texture* t = e.icons[s.icon];
            // A missing icon is stored as 0, which keeps the lists in step with sized.
            sizes.push_back(t != nullptr ? t->width() : 0);
            drawable.push_back(t != nullptr && t->handle() != 0);
        }
        // Every icon of the set has a resource behind it.
        for (const IconResource& r : kIcons)
            if (e.icons[r.icon] == nullptr) missing.push_back(r.icon);
        return false;
    });
    for (std::size_t i = 0; i < std::size(sized); ++i) {
        EXPECT_EQ(sizes[i], sized[i].size) << i;
        EXPECT_TRUE(drawable[i]) << i;
    }
    // The message is evaluated just on failure, so front() is not called on an empty list.
    EXPECT_TRUE(missing.empty()) << "first missing: " << static_cast<int>(missing.front());
    // The window's end gave every icon's reference back.
    for (const IconResource& r : kIcons) EXPECT_EQ(engine.icons[r.icon], nullptr) << static_cast<int>(r.icon);
}

TEST(Textures, PngResourcesBecomeFloatTextures) {
    PhotoEngine engine;
    int fakeDevice = 0;
    engine.device = &fakeDevice;  // textures are made; nothing uploads them here
    std::vector<unsigned char> png;
    const std::vector<unsigned char> rgba = {255, 0, 51, 255};
    ASSERT_EQ(lodepng::encode(png, rgba, 1, 1), 0u);
    platform::Texture* slot = nullptr;
    engine.CreateTextureFromPng(png.data(), png.size(), &slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->width(), 1);
    // Bytes become floats divided by 255, so 51 turns into 0.2.
    EXPECT_EQ(slot->pendingPixels(), (std::vector<float>{1.0f, 0.0f, 0.2f, 1.0f}));
    platform::Texture* before = slot;
    const unsigned char junk[] = {1, 2, 3};
    engine.CreateTextureFromPng(junk, sizeof(junk), &slot);
    EXPECT_EQ(slot, before);  // an undecodable picture leaves the slot alone
    engine.LoadResourceTexture(9999, &slot);
    EXPECT_EQ(slot, before);
    engine.ReleaseTextures();
    // fakeDevice is declared after the engine and so dies first; the pointer is cleared before the
    // engine's destructor can see it.
    engine.device = nullptr;
}

}  // namespace
