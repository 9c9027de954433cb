// Defines the engine's BuildInfoText, DrawSettingsButton and DrawSettingsPopup
// operations.
//
// The settings popup: the settings button, the popup body, the information
// table and the device choice.
//
//   1. The information text and table, "Ok" (no drawing)
//   2. The settings button and the popup body
//   3. The popup's parts: header, product panel, table, device rows
#include "ui/SettingsPopup.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>

#include "base/Settings.h"
#include "base/Text.h"
#include "engine/DeviceIndex.h"
#include "engine/PhotoEngine.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

//------------------------------------------------------------------------------
// 1. The information text and table, "Ok"
//------------------------------------------------------------------------------


InfoTable SplitInfoTable(const std::string& text) {
    InfoTable table;
    // Trimming drops the line break that BuildInfoText puts at either end, which would otherwise
    // become an empty row.
    const std::string trimmed = ui::TrimWhitespace(text);
    if (trimmed.empty()) return table;
    for (const std::string& row : ui::SplitString(trimmed, '\n')) table.rows.push_back(ui::SplitString(row, '\t'));
    // The first row decides the column count for the whole table, up to kMaxInfoColumns.
    const std::size_t cells = table.rows.front().size();
    table.columns = static_cast<int>(cells < kMaxInfoColumns ? cells : kMaxInfoColumns);
    // Short rows gain empty cells and long ones lose their tail. DisplayStringAsTable indexes the
    // cells without a check and depends on this.
    for (std::vector<std::string>& row : table.rows) row.resize(static_cast<std::size_t>(table.columns));
    return table;
}

std::string DeviceInformationCells(const char* buffer, std::size_t size) {
    // Stops at the first zero byte or at size, so a buffer filled to the end without a terminator
    // is not read past.
    std::string text(buffer, strnlen(buffer, size));
    std::string cells;
    cells.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A colon followed by a blank separates a name from its value; other colons stay. "Memory:
        // 8:1" becomes "Memory", a tab and "8:1".
        if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ' ') {
            cells += '\t';
            // Skips the blank too, so the value does not start with it.
            ++i;
        } else {
            cells += text[i];
        }
    }
    return cells;
}

std::string PhotoEngine::BuildInfoText() {
    // Both helpers accept an index past the end or an empty slot, giving null or a size of 0, so
    // the text can be built with no model loaded.
    auto binding = [this](std::size_t i) -> SynaptorBinding* { return i < bindings.size() ? bindings[i].get() : nullptr; };
    auto modelSize = [this](std::size_t i) { return i < modelBytes.size() ? modelBytes[i].size() : 0; };

    // Stays in place as the answer when no binding can be asked.
    char device[SYNAPTOR_ENGINE_INFO_SIZE] = "No data";
    // One binding is enough to describe the device; the second is asked when the first is absent.
    SynaptorBinding* source = binding(0) != nullptr ? binding(0) : binding(1);
    // The library function and its context must both exist before the call.
    if (source != nullptr && source->getNNEngineInformation != nullptr && source->context != nullptr) {
        int deviceCount = 0;
        source->getNNEngineInformation(source->context, productName.c_str(), device, &deviceCount);
    }
    // Names and values are parted by tabs and rows by line breaks, as SplitInfoTable expects. This
    // row comes first and so sets the columns: a device text of "A: B" makes three cells, and the
    // rows below get an empty third one if the column limit allows it.
    std::string text = "\nDevice used\t" + DeviceInformationCells(device, sizeof device) + "\n";

    const std::string mainModel = binding(0) != nullptr ? binding(0)->GetModelInformation(productName.c_str(), 0)
                                                         : std::string("No data");
    text += "Model memory\t" + std::to_string(modelSize(0)) + " (" + mainModel + ")\n";
    // The first model has a row even without a binding; the second is listed when it exists.
    if (binding(1) != nullptr) {
        text += "Model2 memory\t" + std::to_string(modelSize(1)) + " (" +
                binding(1)->GetModelInformation(productName.c_str(), 0) + ")\n";
    }
    // The stored index as start-up reads it: the one the next start uses.
    text += "GPU device index\t" + std::to_string(ReadRegistryInt(registryFolder, "gpuIndex", 0, false)) + "\n";
    return text;
}

bool StoreSettingsChoice(PhotoEngine& engine) {
    bool written = false;
    const int stored = ReadRegistryInt(engine.registryFolder, "gpuIndex", 0, true);
    // With an empty device list no index is in range, so the stored one is left as it is.
    const bool indexValid = DeviceIndexInRange(engine.gpuIndex, static_cast<int64_t>(engine.deviceNames.size()));
    if (indexValid && engine.gpuIndex != stored) {
        WriteRegistryString(engine.registryFolder, "gpuIndex", std::to_string(engine.gpuIndex));
        written = true;
    } else {
        // The stored value is the reverse of useGpu: with the GPU in use 0 is wanted, otherwise 1.
        // It is compared when no new index was written.
        const int wanted = engine.useGpu ? 0 : 1;
        const int storedDisable = ReadRegistryInt(engine.registryFolder, "DISABLE_GPU", 0, true);
        if (wanted != storedDisable) {
            WriteRegistryString(engine.registryFolder, "DISABLE_GPU", std::to_string(wanted));
            written = true;
        }
    }
    // The choice goes to the registry and not to the running engine, hence the request to restart;
    // an unchanged choice gives no toast.
    if (written) engine.AddToast(4000, ToastType::Notice, "Please restart the program to implement changes", "");
    return written;
}

//------------------------------------------------------------------------------
// 2. The settings button and the popup body
//------------------------------------------------------------------------------

bool PhotoEngine::DrawSettingsButton() {
    if (!showSettingsButton) return false;
    const float s = ui::StyleScale();
    // Measured from the window's bottom: 44 less the button's height of 28 leaves 16 below it,
    // times the scale.
    ImGui::SetCursorPos(ImVec2(12 * s, ImGui::GetWindowHeight() - 44 * s));
    if (ui::ImageTextButton(icons[Icon::Settings], "##settings", ImVec2(20 * s, 20 * s), ImVec2(0, 0),
                            ImVec2(36 * s, 28 * s), static_cast<int>(ImGui::GetStyle().FrameRounding),
                            ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1))) {
        // Built once per opening and kept, so the frames that draw the popup do not query the
        // library or the registry again.
        infoText = BuildInfoText();
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("##Settings");
    }
    return false;
}

void PhotoEngine::DrawSettingsPopup() {
    // The caller has begun the popup; this body ends it, so it must run just when that begin
    // succeeded.
    const float s = ui::StyleScale();
    const float width = 520 * s;
    // At scale 1 the header gets 556 and puts its close button at 556 - 28 - 12 = 516, so the
    // button ends at 544, the right edge of the 520 wide content after a left margin of 24.
    DrawPopupHeader(ui::GetFont(*this, ui::FontRole::Title), "Settings", icons[Icon::Close],
                    static_cast<int>(36 * s + width), [] { ImGui::CloseCurrentPopup(); }, 12 * s);
    AboutForm(width, productName, WideToUtf8(version), ui::GetFont(*this, ui::FontRole::Title),
              ui::GetFont(*this, ui::FontRole::Bold));
    ImGui::Dummy(ImVec2(0, ImGui::GetStyle().WindowPadding.y / s));
    // The callback holds width by reference, which is fine because it runs within this call.
    DisplayStringAsTable(infoText, width, [this, &width](int row) { DrawDeviceRows(*this, &width, row); });

    // Right-aligned with the content: at scale 1 the button runs from 478 to 544.
    ImGui::SetCursorPosX(24 * s + width - 66 * s);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::kAccentBlueHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::kAccentBlueHover);
    if (ui::SizedButton("Ok", ImVec2(66 * s, 36 * s))) {
        // The device list has already set gpuIndex in the engine; Ok is what stores it. The
        // header's close button closes without storing.
        StoreSettingsChoice(*this);
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor(3);
    ImGui::EndPopup();
}

//------------------------------------------------------------------------------
// 3. The popup's parts
//------------------------------------------------------------------------------

void DrawPopupHeader(ImFont* font, const std::string& title, platform::Texture* closeIcon, int width,
                     const std::function<void()>& onClose, float y) {
    // Nothing would be drawn, and leaving before the first push keeps the font and colour stacks
    // even.
    if (ImGui::GetCurrentWindow()->SkipItems) return;
    const float s = ui::StyleScale();
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::SetCursorPosY(y);
    ImGui::TextUnformatted(title.c_str());
    ImGui::SameLine(static_cast<float>(width) - 28 * s - y);
    // The close button's bottom on the title's bottom.
    ImGui::SetCursorPosY(y + ImGui::CalcTextSize("A").y - 28 * s);
    // Popped after the height was measured, because that height must be the title font's. With y
    // 12, a title 32 high and scale 1, the button starts at 16 and both end at 44.
    if (font != nullptr) ImGui::PopFont();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
    // The title makes the button's ID differ between popups with different titles.
    const std::string label = "##CANCELCLOSE" + title;
    // An empty callback is allowed: the press then does nothing.
    if (ui::ImageTextButton(closeIcon, label.c_str(), ImVec2(20 * s, 20 * s), ImVec2(0, 0), ImVec2(28 * s, 28 * s), -1,
                            ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1)) &&
        onClose) {
        onClose();
    }
    ImGui::PopStyleColor(3);
    ImGui::Dummy(ImVec2(0, 12));
}

void AboutForm(float width, std::string name, std::string version, ImFont* titleFont, ImFont* smallFont) {
    const float s = ui::StyleScale();
    constexpr const char* kFamily = "Quorvelle";
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::Rgba(16, 16, 16));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12 * s);
    ImGui::BeginChild("##AboutForm", ImVec2(width, 153 * s), false, 0);
    // Taken inside the child, so it is the middle of the panel rather than of the popup.
    const float cx = ImGui::GetWindowWidth() / 2;
    ImGui::Dummy(ImVec2(0, ImGui::GetStyle().WindowPadding.y));
    ImGui::SetCursorPosX(cx - ImGui::CalcTextSize(kFamily).x / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::Rgba(153, 153, 153));
    ImGui::TextUnformatted(kFamily);
    ImGui::PopStyleColor();

    // The product name without the family word, one character at a time in
    // a gradient from (2, 63, 156) to (39, 168, 235).
    const std::size_t blank = name.find(' ');
    // Drops everything up to the first blank: "A B C" shows "B C", and a name without a blank is
    // shown whole.
    const std::string shown = blank == std::string::npos ? name : name.substr(blank + 1);
    std::vector<unsigned int> characters;
    // Decodes UTF-8 into characters first, since the gradient needs their number and a character
    // may take several bytes.
    for (const char* p = shown.c_str(); *p != '\0';) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, p, nullptr);
        if (length <= 0) break;
        characters.push_back(c);
        p += length;
    }
    if (titleFont != nullptr) ImGui::PushFont(titleFont);
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // Measured with the title font and no wrapping, to centre the name before its characters are
    // placed by hand.
    const ImVec2 textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.c_str());
    ImGui::SetCursorPosX(cx - textSize.x / 2);
    ImVec2 pen = ImGui::GetCursorScreenPos();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float glyphScale = size / font->FontSize;
    const std::size_t n = characters.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The middle of the character's share of the name: four characters give 0.125, 0.375,
        // 0.625 and 0.875, and a single one gives 0.5, which is the colour (20, 115, 195).
        const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        const ImU32 colour = IM_COL32(static_cast<int>(2 + 37 * t), static_cast<int>(63 + 105 * t),
                                      static_cast<int>(156 + 79 * t), 255);
        // The pen moves by the width of the character before, so the first one is drawn where the
        // pen starts.
        const ImFontGlyph* previous = font->FindGlyph(static_cast<ImWchar>(characters[i == 0 ? 0 : i - 1]));
        if (previous == nullptr) continue;
        if (i > 0) pen.x += previous->AdvanceX * glyphScale;
        font->RenderChar(drawList, size, pen, colour, static_cast<ImWchar>(characters[i]));
    }
    if (titleFont != nullptr) ImGui::PopFont();
    // Characters drawn straight into the draw list do not move the cursor; the Dummy below
    // reserves their room so the version goes underneath.
    const ImVec2 reserved = ImGui::CalcTextSize(shown.c_str());
    ImGui::Dummy(ImVec2(reserved.x, reserved.y + 2 * ImGui::GetStyle().ItemSpacing.y));

    if (smallFont != nullptr) ImGui::PushFont(smallFont);
    ImGui::SetWindowFontScale(0.75f);
    ImGui::SetCursorPosX(cx - ImGui::CalcTextSize(version.c_str()).x / 2);
    ImGui::TextUnformatted(version.c_str());
    if (smallFont != nullptr) ImGui::PopFont();
    // Set back so that the smaller scale stays with the version line.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    // Needed whatever BeginChild returned, unlike the popup and table calls.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void DisplayStringAsTable(const std::string& text, float width, const std::function<void(int row)>& onRow) {
    const InfoTable table = SplitInfoTable(text);
    // ImGui cannot begin a table without columns.
    if (table.rows.empty()) return;
    // The table keeps the popup's width: the first column fits its names,
    // the others share the rest and wrap long library texts, which would
    // otherwise widen the self-sizing popup past the window.
    if (!ImGui::BeginTable("##DisplayStringAsTable", table.columns, 0, ImVec2(width, 0), width)) return;
    ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthFixed);
    for (int j = 1; j < table.columns; ++j) ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        // Called before the row is begun, so the callback can put rows of its own ahead of it;
        // DrawDeviceRows does so before row 0.
        if (onRow) onRow(static_cast<int>(i));
        ImGui::TableNextRow();
        for (int j = 0; j < table.columns; ++j) {
            ImGui::TableSetColumnIndex(j);
            // Names keep one line (a fitted column would shrink to a wrapped one).
            if (j > 0) ImGui::PushTextWrapPos(0.0f);
            // Drawn unformatted, so a percent sign in a library's text is shown as it is.
            ImGui::TextUnformatted(table.rows[i][static_cast<std::size_t>(j)].c_str());
            if (j > 0) ImGui::PopTextWrapPos();
        }
    }
    ImGui::EndTable();
}

void DrawDeviceRows(PhotoEngine& engine, const float* width, int row) {
    // The device choice goes above the first information row and nowhere else.
    if (row != 0) return;
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::Dummy(ImVec2(0, style.FramePadding.y));
    ImGui::TextUnformatted("Device");
    // The first column's width, which the combo box must leave free. With a width of 520, a column
    // of 110 and a frame padding of 4, the box is 402 wide.
    const int column = static_cast<int>(ImGui::GetContentRegionAvail().x);
    ImGui::TableSetColumnIndex(1);

    const auto count = static_cast<int64_t>(engine.deviceNames.size());
    auto name = [&](int64_t i) {
        // Callers pass an index already known to be in range; a null name is shown as empty text.
        const char* text = engine.deviceNames[static_cast<std::size_t>(i)];
        return text != nullptr ? text : "";
    };
    // Shown for an index out of range too, not just for an empty list.
    const char* preview = DeviceIndexInRange(engine.gpuIndex, count) ? name(engine.gpuIndex) : "No devices";
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
    if (ui::ComboWithWidth("##GPUcombo", preview,
                           ImVec2(*width - static_cast<float>(column) - 2 * style.FramePadding.x, 28 * s), 0)) {
        for (int64_t i = 0; i < count; ++i) {
            const bool selected = i == engine.gpuIndex;
            // Two devices may have the same name; the index keeps their IDs apart.
            ImGui::PushID(static_cast<int>(i));
            // Changes the engine's index at once, while the registry waits for Ok.
            if (ImGui::Selectable(name(i), selected)) engine.gpuIndex = static_cast<int32_t>(i);
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 12 * s));
    // This row stays empty, as the table begins another for its own text, and separates the choice
    // from the information.
    ImGui::TableNextRow();
}
