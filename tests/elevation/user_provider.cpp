// An OpenSSL provider module as a user could write one and name in their OPENSSL_CONF: loaded,
// it appends the ids it runs with ("uid euid fsuid", one line per load) to the file named by
// its configuration's "proof" value, and offers no algorithms.
#include <fcntl.h>
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/params.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const OSSL_DISPATCH kNothing[] = {{0, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE* handle,
                                                                       const OSSL_DISPATCH* in,
                                                                       const OSSL_DISPATCH** out, void** context) {
  OSSL_FUNC_core_get_params_fn* getParams = nullptr;
  for (; in && in->function_id != 0; ++in)
    if (in->function_id == OSSL_FUNC_CORE_GET_PARAMS) getParams = OSSL_FUNC_core_get_params(in);
  char* proof = nullptr;
  OSSL_PARAM params[] = {OSSL_PARAM_utf8_ptr("proof", &proof, 0), OSSL_PARAM_END};
  if (getParams && getParams(handle, params) && proof) {
    const std::string line = std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                             std::to_string(::setfsuid(static_cast<uid_t>(-1))) + "\n";
    const int fd = ::open(proof, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  *out = kNothing;
  *context = nullptr;
  return 1;
}
