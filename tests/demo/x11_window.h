// Asks an X client to close one of its windows, as a window manager's close
// button does (a WM_DELETE_WINDOW client message), for tests on Xvfb.
#pragma once

#include <string>

namespace demo_test {

// Sends the close request to the first window on `display` whose name
// begins with `namePrefix`; false when there is none.
bool closeWindowNamed(const std::string& display, const std::string& namePrefix);

}  // namespace demo_test
