// The option parser's own start-up, put off until a command line is parsed. CLI11 builds a set of
// objects of its own and the C++ standard streams in every program that includes it, before
// main; a run without arguments, the board's own job, uses neither, and that start-up was more
// than its whole margin over the least a durable run must do (bench/). So the build that ships
// moves the option parser's initialisers out of the list the C library runs at start, into a
// list of their own that this runs.
#pragma once

#include <cstddef>

namespace palvex::cli {

/// Runs the put-off initialisers, the first time it is called; later calls do nothing.
void runDeferredInitialisers();

/// How many initialisers the build put off: none where it puts off nothing.
std::size_t deferredInitialisers();

/// Whether runDeferredInitialisers has been called.
bool deferredInitialisersRun();

}  // namespace palvex::cli
