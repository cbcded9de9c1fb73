#pragma once

namespace velmorin {

// The program's start-up: shared state, the shell (bridge, windows, tray, single instance),
// the setup hook, then the main loop. Returns only for a second launch (0); fatal start-up
// errors end the process with 101.
int run(int argc, char** argv);

} // namespace velmorin
