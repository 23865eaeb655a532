#include "terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

namespace hestrum::test {

Terminal open_terminal() {
    Terminal t{Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), {}};
    if (t.reader.get() < 0 || ::grantpt(t.reader.get()) != 0 || ::unlockpt(t.reader.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "pseudo-terminal");
    t.side = open_file(::ptsname(t.reader.get()), O_RDWR | O_NOCTTY);
    termios raw{};
    if (::tcgetattr(t.side.get(), &raw) != 0)
        throw std::system_error(errno, std::generic_category(), "tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(t.side.get(), TCSANOW, &raw) != 0)
        throw std::system_error(errno, std::generic_category(), "tcsetattr");
    return t;
}

} // namespace hestrum::test
