// The fault a test build of the library carries (none in the real one),
// defined in Fault.cpp, which each build compiles with its own
// SYNAPTOR_FAULT. The entry points are then compiled once for every build.
// The two missing-entry faults are made at link time, by hiding the entry
// point from the library's symbols.
#pragma once

namespace synaptor {

enum class Fault {
    None,
    WrongVersion,  // reports a version the program refuses
    MissingEntry,  // lacks the getSynaptorVersion entry point
    ContextError,  // createContext fails with an error text
    ContextNull,   // createContext fails without an error text
    NoDevices,     // lists no computing device
    NoRegions,     // lacks the predictRegionsByTilesImageFloat entry point
};

extern const Fault kFault;

}  // namespace synaptor
