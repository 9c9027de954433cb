// Defines the engine's DrawNotHappyButton, DrawNotHappyPopup, OpenLicencePage,
// StartFeedbackUpload and TakeUploadReply operations.
//
// The "Not happy?" button and popup: advice, the licence link, and "Send
// photo", which starts a feedback upload whose reply becomes a toast.
#include <imgui.h>

#include <optional>
#include <string>

#include "base/Text.h"
#include "engine/PhotoEngine.h"
#include "feedback/FeedbackUpload.h"
#include "platform/WebPage.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

const ImVec4 kAdviceGrey{168 / 255.0f, 168 / 255.0f, 168 / 255.0f, 1.0f};
const ImVec4 kTransparent{0, 0, 0, 0};

// Pushes three colours, which the caller must pop; a pressed button looks like a hovered one.
void PushButtonColours(const ImVec4& normal, const ImVec4& hovered) {
    ImGui::PushStyleColor(ImGuiCol_Button, normal);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, hovered);
}

}  // namespace

void PhotoEngine::DrawNotHappyButton() {
    const float s = ui::StyleScale();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, kAdviceGrey);
    // The suffix gives the button an ID of its own, apart from the popup, which is opened and
    // begun under the bare title.
    if (ui::SizedButton((notHappyTitle + "##button").c_str(), ImVec2(0, 36 * s))) {
        ImGui::SetWindowFocus();
        // Applies to the next window begun; the pivot of one half puts the popup's middle, not its
        // corner, on the viewport's centre.
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup(notHappyTitle.c_str());
    }
    ImGui::PopStyleColor(2);
    ImGui::SameLine();
}

void PhotoEngine::DrawNotHappyPopup() {
    const float s = ui::StyleScale();
    // Asked before the popup is begun and whether or not it is open, so a reply becomes a toast in
    // either case.
    const bool replied = TakeUploadReply();
    // Window padding and rounding are read when the popup begins, so they are pushed ahead of it
    // and popped at the end even if it is closed.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * s, 24 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12 * s);
    // The width is fixed and the zero height lets the popup fit its content.
    ImGui::SetNextWindowSize(ImVec2(600 * s, 0));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(notHappyTitle.c_str(), nullptr, kFlags)) {
        // Closing takes effect after this frame: the rest of the body is still drawn and must
        // still reach EndPopup.
        if (replied) ImGui::CloseCurrentPopup();
        // While an upload runs nothing in the popup answers, its close button
        // included: the reply closes it.
        const bool running = uploads.Running();
        if (running) ImGui::BeginDisabled();

        ImFont* title = ui::GetFont(*this, ui::FontRole::Title);
        ImGui::PushFont(title);
        ImGui::TextUnformatted("Not happy?");
        ImGui::PopFont();
        // The popup's width less the right padding and the button's own width: 548 at scale 1.
        ImGui::SameLine(600 * s - 28 * s - 24 * s);
        PushButtonColours(kTransparent, kTransparent);
        if (ui::ImageTextButton(icons[Icon::Close], "##CANCELCLOSE", ImVec2(20 * s, 20 * s), ImVec2(0, 0),
                                ImVec2(28 * s, 28 * s), -1, kTransparent, ImVec4(1, 1, 1, 1))) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopStyleColor(3);

        ImGui::Dummy(ImVec2(0, 12));
        ImGui::SetWindowFontScale(0.9f);
        ImGui::PushStyleColor(ImGuiCol_Text, kAdviceGrey);
        ImGui::TextUnformatted("For better result, you can change the portrait scale at the bottom of the window.");
        ImGui::TextUnformatted(
            "If you are still unhappy with the result, please send us the photo so we could improve our ");
        constexpr const char* kLastLine = "neural net. By submitting the photo you are agreeing to our ";
        ImGui::TextUnformatted(kLastLine);
        ImGui::PopStyleColor();
        // Measured while the 0.9 font scale is in force, so the link lands just behind the text as
        // drawn.
        ImGui::SameLine(ImGui::CalcTextSize(kLastLine).x + 3 * ImGui::GetStyle().ItemSpacing.x);
        // Without frame padding the link's text sits on the same line as the sentence it ends.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::kAccentBlue);
        PushButtonColours(kTransparent, kTransparent);
        if (ui::SizedButton("end-user license agreement.")) OpenLicencePage();
        // The link's text colour and the three button colours.
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar();
        ReleaseMouseIfHovered();
        ImGui::SetWindowFontScale(1.0f);

        ImGui::Dummy(ImVec2(0, 12));
        // Half the popup less half the button, 240 at scale 1, which centres the button.
        ImGui::SetCursorPosX(300 * s - 60 * s);
        PushButtonColours(ui::kAccentBlue, ui::kAccentBlueHover);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 18 * s);
        if (ui::SizedButton(running ? "Sending..." : "Send photo", ImVec2(120 * s, 36 * s)) && !running) {
            StartFeedbackUpload();
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);

        // Uses the value read before the widgets. Send photo may have started an upload since, and
        // asking again would then end a disabled block that was not begun.
        if (running) ImGui::EndDisabled();
        ImGui::EndPopup();
        // Asks afresh, so the spinner can appear in the very frame that started the upload.
        if (uploads.Running()) ui::DrawBusySpinner("nothappy");
    }
    ImGui::PopStyleVar(2);
}

void PhotoEngine::OpenLicencePage() {
    // The settings are read at the click, so a changed page address needs no restart. An empty
    // result means the page was opened.
    const std::string error = platform::OpenWebPage(ReadFeedbackSettings(registryFolder).licencePage);
    if (!error.empty()) AddToast(10000, ToastType::Error, error, productName + " Error: Can't open the web page");
}

void PhotoEngine::StartFeedbackUpload() {
    // One upload at a time: a second request is dropped without a message.
    if (uploads.Running()) return;
    const FeedbackSettings settings = ReadFeedbackSettings(registryFolder);
    UploadJob job;
    job.product = WideToUtf8(registryFolder);
    job.endpoint = settings.endpoint;
    job.supportAddress = settings.supportAddress;
    // Copied here, on the interface thread: opening another photograph while
    // the upload runs can never free what the thread reads.
    job.photo = MakeUploadPhoto(imageHandler.sourceImage, settings.supportAddress);
    // The job, its copied photograph included, is moved to the uploader and must not be used here
    // afterwards.
    uploads.Start(std::move(job));
}

bool PhotoEngine::TakeUploadReply() {
    const std::optional<std::string> reply = uploads.TakeReply();
    // No reply yet, so the popup stays open. A failed upload returns true as well as a successful
    // one: the popup closes and the toast tells which it was.
    if (!reply) return false;
    if (UploadReplyIsSuccess(*reply)) {
        AddToast(5000, ToastType::Success, "Thank you!", "Your photo has been uploaded");
    } else {
        // The reply itself is the message shown, for longer than the thanks.
        AddToast(30000, ToastType::Error, *reply, productName + " Error: Can't upload file");
    }
    return true;
}
