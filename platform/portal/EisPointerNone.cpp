#include <unistd.h>

#include "EisPointer.h"

namespace quiverly {

// Built without libei: the portal's Notify calls carry the pointer, and no
// socket is ever asked for.
bool EisPointer::Built() { return false; }

std::unique_ptr<EisPointer> EisPointer::Connect(int socket, Ended /*ended*/) {
  close(socket);
  return nullptr;
}

}  // namespace quiverly
