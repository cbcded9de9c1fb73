#pragma once

// A watch of a socket added to an epoll set that fails, as when the user's epoll watches have run
// out, for code that must cope with it. Every epoll_ctl of the test program passes here once
// this is linked in, the HTTP server's too.

namespace velmorin::test_support {

// The next socket added to any epoll set is refused with ENOSPC. Any thread.
void fail_next_socket_watch();
// Whether the watch armed with fail_next_socket_watch() has been refused.
bool socket_watch_refused();

} // namespace velmorin::test_support
