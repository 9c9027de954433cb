// The open-file dialog of the engine's Open command.
#pragma once

#include <string>
#include <vector>

#include "engine/PhotoEngine.h"

// Full paths of the photographs chosen, in the dialog's order; empty when the
// dialog was cancelled or could not be shown (then *error, when given, says
// why). The patterns ("*.jpg; *.png") are offered in both letter cases.
std::vector<std::wstring> ShowOpenFileDialog(std::wstring description, std::wstring patterns, WindowHandle owner,
                                             std::string* error = nullptr);
