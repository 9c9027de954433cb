// Where the interface saves a photograph, and when two paths are one file.
#pragma once

#include <functional>
#include <string>

// The title of a save's error messages and toasts.
inline constexpr const char* kSaveErrorTitle = "Saving Image Error";

// The name a retouched photograph is written under: "<name>_retouched.<ext>"
// (the stem and extension as the file system splits them, so "a.b.png" gives
// "a.b_retouched.png" and ".png" gives ".png_retouched").
std::wstring RetouchedFileName(const std::wstring& photograph);

// "<folder>/<name>_retouched.<ext>" beside the photograph.
std::wstring RetouchedPathFor(const std::wstring& photograph);

// Whether the two paths name the same file: by identity when both exist,
// else by their normalised absolute form. False when either is empty.
bool SameFile(const std::wstring& a, const std::wstring& b);

// Tests: a function the save thread calls with the step it is about to run
// (to hold it there, or to make a step slow); empty: none.
namespace save_testing {
void SetStepHook(std::function<void(int step)> hook);
}  // namespace save_testing
