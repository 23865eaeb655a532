#pragma once

// Pseudo-terminals, as a user's terminal stands behind standard error.

#include "fd.h"

namespace hestrum::test {

// A pseudo-terminal in raw mode, so that a line feed stays one byte: the
// reader's end and the side a program writes to.
struct Terminal {
    Fd reader, side;
};
Terminal open_terminal();

} // namespace hestrum::test
