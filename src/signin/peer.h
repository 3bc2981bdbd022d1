// Who is on the other end of a loopback connection. The sign-in address
// (with the callback's port and state) can be read by every user of the
// computer from the browser's arguments, so the callback server answers
// only connections made by a program of the user running the app.
#pragma once

namespace tavrin::signin::detail {

// True when the TCP connection `fd`, accepted on 127.0.0.1, was opened by a
// program running as this process's user. False when it was not, or when
// that cannot be found out.
bool PeerIsThisUser(int fd);

}  // namespace tavrin::signin::detail
