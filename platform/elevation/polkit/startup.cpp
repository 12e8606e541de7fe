// Start-up on Linux: privileges separated (Elevation.h), and the system's trust and the NSS
// database registered as the mirror of the stores (features/trust). This is the one place below
// the programs that puts the platform and PELLIVOR's own features together.
#include "platform/elevation/Startup.h"

#include "features/trust/Trust.h"
#include "platform/elevation/polkit/Elevation.h"

namespace elevation {

void StartPlatform(const char* program, Privileges privileges) {
  if (privileges == Privileges::Separate) crypto::SeparatePrivileges(program);
  crypto::RegisterTrustMirror();
}

}  // namespace elevation
