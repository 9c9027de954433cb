// ErrorLog: adding, taking and looking at the collected errors.
#include "engine/ErrorLog.h"

#include <algorithm>

namespace {

// The line break goes in before the new lines, not after them: "a" and then "b" gives "a\nb", and
// so does "a\n" and then "b".
void AppendLines(std::string& text, const std::string& lines) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += lines;
}

}  // namespace

void ErrorLog::Add(std::string title, std::string text) {
    std::lock_guard lock(errorMutex);
    // Groups part only when both have a title and text and the titles differ. "Load" then "Save"
    // then "Load" holds the first two, so one title can be held twice until TakePending merges.
    const bool otherKind = errorPending && !text.empty() && !errorText.empty() && !errorTitle.empty() &&
                           !title.empty() && title != errorTitle;
    if (otherKind) {
        heldErrors.push_back({std::move(errorTitle), std::move(errorText)});
        errorTitle.clear();
        errorText.clear();
    }
    AppendLines(errorText, text);
    // The first title stays. A title passed with empty text can name the group but does not make
    // it pending.
    if (errorTitle.empty()) errorTitle = std::move(title);
    if (!text.empty()) errorPending = true;
}

ErrorLog::Snapshot ErrorLog::GetSnapshot() {
    std::lock_guard lock(errorMutex);
    if (heldErrors.empty()) return {errorPending, errorText, errorTitle};
    std::string text;
    for (const TitledError& held : heldErrors) AppendLines(text, held.text);
    AppendLines(text, errorText);
    return {errorPending, text, heldErrors.front().title};
}

std::vector<ErrorLog::TitledError> ErrorLog::TakePending() {
    std::vector<TitledError> taken;
    {
        std::lock_guard lock(errorMutex);
        // Text that is not pending stays collected; TakeText or Clear can still remove it.
        if (!errorPending) return taken;
        errorPending = false;
        taken.swap(heldErrors);
        taken.push_back({std::move(errorTitle), std::move(errorText)});
        // A moved-from string has no certain value, and Add relies on these being empty.
        errorTitle.clear();
        errorText.clear();
    }
    // One toast per title however the kinds alternated (a batch's load and
    // save failures), in the order each title first came.
    std::vector<TitledError> merged;
    for (TitledError& group : taken) {
        // Report or SetPending can leave an error pending with no text, which makes no entry.
        if (group.text.empty()) continue;
        // Load "a", Save "b", Load "c" comes out as Load "a\nc", then Save "b".
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const TitledError& m) { return m.title == group.title; });
        if (same != merged.end()) {
            AppendLines(same->text, group.text);
        } else {
            merged.push_back(std::move(group));
        }
    }
    return merged;
}

std::string ErrorLog::TakeText() {
    std::string text;
    std::lock_guard lock(errorMutex);
    for (const TitledError& held : heldErrors) {
        text += held.text;
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    heldErrors.clear();
    text += errorText;
    errorText.clear();
    errorTitle.clear();
    errorPending = false;
    return text;
}

void ErrorLog::Clear() {
    std::lock_guard lock(errorMutex);
    heldErrors.clear();
    errorText.clear();
    errorTitle.clear();
    errorPending = false;
}

void ErrorLog::SetTitle(std::string title) {
    std::lock_guard lock(errorMutex);
    errorTitle = std::move(title);
}

void ErrorLog::SetPending(bool pending) {
    std::lock_guard lock(errorMutex);
    errorPending = pending;
}

bool ErrorLog::ReplaceUnlessPending(std::string text) {
    std::lock_guard lock(errorMutex);
    // Test and write share one lock, so no Add can come between them.
    if (errorPending) return false;
    errorText = std::move(text);
    return true;
}

void ErrorLog::Report(std::string message) {
    std::lock_guard lock(errorMutex);
    errorPending = true;
    errorText = std::move(message);
}
