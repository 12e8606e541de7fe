// The start-up face (platform/elevation/Startup.h) on Linux: privileges separated
// (platform/elevation/polkit), then the system's trust and the NSS database registered as the
// mirror of the stores (features/trust). It sits with the features, above the platform, since it
// puts the two together.
#include "platform/elevation/Startup.h"

#include "features/trust/Trust.h"
#include "platform/elevation/polkit/Elevation.h"

namespace elevation {

void StartPlatform(const char* program, Privileges privileges) {
  if (privileges == Privileges::Separate) crypto::SeparatePrivileges(program);
  crypto::RegisterTrustMirror();
}

}  // namespace elevation
