#pragma once
// What each platform's back end does with a command line that parsed: make the keys and the
// certificate, write the run's files and install it, or throw Failure and take back what it
// did. Returns the run's report for --json (empty without it). The OpenSSL back end is in
// openssl/, the CryptoAPI one in windows/.
#include <string>

#include "tools/makecert/options.h"

namespace makecert {

std::string MakeCertificate(const Options& options);

}  // namespace makecert
