#include <cstdio>

#include "varno_office/identity.hpp"

// The command loop is not built yet: refuse every session plainly rather than
// pretend to answer the handshake.
int main() {
  std::fputs("varno-office: the command loop is not available in this build\n", stderr);
  return 1;
}
