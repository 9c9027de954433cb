// The program's main: creates the one engine of the run, brings up the
// inference library, reads the command line, then runs the batch tool or the
// interface. Both programs run this unchanged; only the edition differs.
#pragma once

#include <string>
#include <vector>

class PhotoEngine;

// Defined by each edition: a new engine of the edition class.
PhotoEngine* CreateEditionEngine(bool standalone);

// argv[0] is the program itself. Returns the exit code.
int RunApplication(int argc, wchar_t** argv);

// The entry point's part: turns the narrow (UTF-8) arguments into wide ones
// and runs the application. Returns the exit code.
int ProgramMain(int argc, char** argv);
