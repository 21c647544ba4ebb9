#include "server/library_state.h"

namespace cm {

LibraryState& LibraryState::instance() {
  static LibraryState* state = new LibraryState();  // never destroyed
  return *state;
}

}  // namespace cm
