// The command line: options, the photographs they name, and the batch loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class PhotoEngine;

// Settings the options give; written by ParseCommandLine, read by the batch.
extern std::vector<std::wstring> commandLineFiles;
extern std::wstring inputPath;
extern std::wstring outputPath;
extern std::string extensionFilter;
extern bool filterByExtension;
extern bool maskedOutput;
extern float depth;
extern int highResolution;

// Exit code of a batch in which one or more photographs were not written.
constexpr int kExitPhotographsNotWritten = 2;

// Back to the initial values (tests run several command lines in one process).
void ResetCommandLineSettings();

// 0 to go on with the batch, 1 to end with exit code 1.
int ParseCommandLine(int argc, wchar_t** argv);

// Extension with its dot, already lower-cased.
bool IsSupportedInputExtension(const std::string& extension);

// Runs the batch over commandLineFiles and, while no argument was handled,
// the argument fallback. Returns true when the run ends here, with exitCode
// (0; kExitPhotographsNotWritten when a photograph was not written; -1 when
// the retouching model cannot be loaded), false to go on with the start-up
// sequence. Every failure is printed on standard output.
bool RunBatch(PhotoEngine& engine, int argc, wchar_t** argv, int& exitCode);

// Reads one character from standard input when it is a terminal; returns at
// once otherwise.
void WaitForKey();

namespace batch_testing {
// Lanes of the batches that follow, whatever the processors (0: as they give).
void SetLanes(std::size_t lanes);
// Called on a lane with a photograph's index just before it waits for its
// naming turn; set while no batch runs.
void SetNamingHook(std::function<void(std::size_t index)> hook);
}  // namespace batch_testing
