// The command line: options, the photographs they name, and the batch loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PhotoEngine;

// What the options ask for: written by ParseCommandLine, handed to the batch
// and to the start-up sequence that follows it.
struct CommandLineOptions {
    std::vector<std::wstring> files;  // the photographs of the batch, in input order
    std::wstring inputPath;           // the folder of the last -i
    std::wstring outputPath;          // -o: a folder ends in '/', else the first photograph's file
    std::string extensionFilter;      // "-i folder/*.png": ".png"
    bool filterByExtension = false;
    bool maskedOutput = false;                 // -m yes
    float strength = 1.0f;                     // -d, as the fraction SetAlpha1 takes (1 is 100 %)
    int32_t portraitScale = 0;                 // -h: a PortraitScale for ChangePortraitScale (0 Auto)
    bool startInterface = true;                // false with -i: the run ends after the batch
    bool argumentsHandled = false;             // an option (or no argument at all) was given
};

// Exit code of a batch in which one or more photographs were not written.
constexpr int kExitPhotographsNotWritten = 2;

// Fills options from the arguments. 0 to go on with the batch, 1 to end
// with exit code 1 (the reason was printed).
int ParseCommandLine(int argc, wchar_t** argv, CommandLineOptions& options);

// Extension with its dot, already lower-cased.
bool IsSupportedInputExtension(const std::string& extension);

// Runs the batch over options.files and, while no argument was handled,
// the argument fallback (an argument that opens as a photograph is shown by
// the interface). Returns true when the run ends here, with exitCode
// (0; kExitPhotographsNotWritten when a photograph was not written; -1 when
// the retouching model cannot be loaded), false to go on with the start-up
// sequence. Every failure is printed on standard output.
bool RunBatch(PhotoEngine& engine, const CommandLineOptions& options, int argc, wchar_t** argv, int& exitCode);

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
