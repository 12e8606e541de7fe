#pragma once
// "Copy to File...": the certificate as DER or PEM, or with its private key as PKCS#12.
#include <QWidget>
#include <filesystem>
#include <string>

#include "platform/crypto/Crypto.h"

namespace crypto::ui {

enum class ExportFormat { Der, Pem, Pkcs12 };

// Writes the certificate in `format` to `path`, replacing a file there. A PKCS#12 file holds the
// private key: it is created 0600 whatever the umask, and put in place by a rename, so no other
// user can ever read it. Raises Error (what failed, on what, why).
void ExportCertificateFile(const Certificate& certificate, ExportFormat format,
                           const std::filesystem::path& path, const std::string& password);

// The dialog that asks for the format, the file and, for PKCS#12, the password twice.
void CopyToFile(const Certificate& certificate, QWidget* parent);

}  // namespace crypto::ui
