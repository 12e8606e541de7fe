// Every test program keeps the stores' copies in the system's trust and the NSS database in step,
// as every program of PELLIVOR does from its start-up (platform/elevation/Startup.h): the mirror
// is registered before main. A program that calls the start-up itself registers it once more,
// which changes nothing.
#include "features/trust/Trust.h"

namespace {

__attribute__((constructor)) void RegisterMirror() { crypto::RegisterTrustMirror(); }

}  // namespace

// Named to the linker by the support library, so that every test program carries this file.
extern "C" {
int pellivor_test_store_mirror = 0;
}
