// The platform's file dialogs: zenity's file selection, run as a child
// process. QUORVELLE_FILE_DIALOG names another program to run in its place
// (tests give one that answers at once); it receives zenity's arguments.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;                   // shown in the dialog
    std::vector<std::string> patterns;  // glob patterns such as "*.jpg"
};

struct FileDialogResult {
    std::vector<std::string> paths;  // UTF-8 paths; empty when cancelled
    std::string error;               // why no dialog could be shown; empty otherwise
};

// Existing files; several when multiple is set.
FileDialogResult ShowOpenDialog(const FileFilter& filter, bool multiple);

// One file to write, starting at suggestedPath; the dialog asks before it
// names an existing file.
FileDialogResult ShowSaveDialog(const std::string& suggestedPath, const FileFilter& filter);

// The zenity arguments for a filter: "name | pattern pattern ...".
std::string ZenityFilterArgument(const FileFilter& filter);

}  // namespace platform
