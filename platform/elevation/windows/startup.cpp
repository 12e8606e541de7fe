// The start-up on Windows: the manifest asks for administrator rights when the program starts
// (requireAdministrator), so there is nothing to separate, and the system's stores are the
// system's trust, so there is nothing to mirror.
#include "platform/elevation/Startup.h"

namespace elevation {

void StartPlatform(const char* /*program*/, Privileges /*privileges*/) {}

}  // namespace elevation
