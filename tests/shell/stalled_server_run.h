#pragma once

// The HTTP server's own run standing still before it looks at its connections, as a thread
// stopped, paged out or slowed there does. Every MHD_run of the test program passes here.

#include <chrono>

namespace velmorin::test_support {

// The next run of the server, on whatever thread, first sleeps for `length`. Any thread.
void stall_next_server_run(std::chrono::milliseconds length);
// Whether a run is sleeping now.
bool server_run_stalling();

} // namespace velmorin::test_support
