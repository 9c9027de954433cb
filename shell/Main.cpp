/*
 * Passes the process arguments unchanged to ProgramMain and returns its result as the exit code.
 */
#include "shell/App.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
