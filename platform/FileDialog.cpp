/*
 * Builds zenity arguments, runs the dialog program and turns its exit status and output into paths
 * or an error text. Both dialogs go through Run, which blocks until the program ends. A cancelled
 * dialog gives neither paths nor an error.
 */
#include "platform/FileDialog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ChildProcess.h"

namespace platform {
namespace {

// Names are returned one per line; a name that itself holds a line break
// cannot be told apart and is dropped by the caller's existence check.
constexpr const char* kSeparator = "\n";

std::string DialogProgram() {
    // A variable set to nothing counts as unset.
    const char* custom = std::getenv("QUORVELLE_FILE_DIALOG");
    return custom != nullptr && *custom != '\0' ? custom : "zenity";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Empty lines are skipped: "a\n\nb\n" gives "a" and "b", with no empty entry for the
        // closing line break.
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

FileDialogResult Run(std::vector<std::string> args) {
    const std::string program = DialogProgram();
    args.insert(args.begin(), program);
    const ChildResult child = RunChildProcess(args);
    FileDialogResult result;
    // Looked at before the exit code, which only describes a program that ran.
    if (child.startError != 0) {
        result.error = child.startError == ENOENT
                           ? "The file dialog program \"" + program + "\" was not found. Please install zenity."
                           : "The file dialog program \"" + program + "\" could not be started: " +
                                 std::strerror(child.startError);
        return result;
    }
    if (child.exitCode == 0) {
        result.paths = SplitLines(child.out);
        return result;
    }
    // zenity ends with 1 both when cancelled and when it has no display.
    if (child.err.find("cannot open display") != std::string::npos) {
        // Tested ahead of the exit code, because status 1 alone would pass for a cancel.
        result.error = "The file dialog could not open a display.";
    } else if (child.exitCode != 1) {
        // Only the first line of standard error is shown; without a line break, find returns npos
        // and substr takes it all. A child ended by a signal also gets here, with code -1.
        std::string detail = child.err.substr(0, child.err.find('\n'));
        result.error = "The file dialog failed (exit code " + std::to_string(child.exitCode) + ")" +
                       (detail.empty() ? std::string(".") : ": " + detail);
    }
    return result;
}

}  // namespace

std::string ZenityFilterArgument(const FileFilter& filter) {
    // A filter named "Images" with *.jpg and *.png becomes "Images | *.jpg *.png".
    std::string argument = filter.name + " |";
    for (const std::string& p : filter.patterns) argument += " " + p;
    return argument;
}

FileDialogResult ShowOpenDialog(const FileFilter& filter, bool multiple) {
    std::vector<std::string> args = {"--file-selection"};
    if (multiple) {
        args.push_back("--multiple");
        // Must match the character SplitLines cuts at; zenity's own default is "|".
        args.push_back(std::string("--separator=") + kSeparator);
    }
    args.push_back("--file-filter=" + ZenityFilterArgument(filter));
    return Run(std::move(args));
}

FileDialogResult ShowSaveDialog(const std::string& suggestedPath, const FileFilter& filter) {
    std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite"};
    if (!suggestedPath.empty()) args.push_back("--filename=" + suggestedPath);
    if (!filter.patterns.empty()) args.push_back("--file-filter=" + ZenityFilterArgument(filter));
    FileDialogResult result = Run(std::move(args));
    // A chosen name holding a line break is split into several entries; only the first is kept.
    if (result.paths.size() > 1) result.paths.resize(1);
    return result;
}

}  // namespace platform
