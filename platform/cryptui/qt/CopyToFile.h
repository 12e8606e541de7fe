#pragma once
// "Copy to File...": the certificate as DER or PEM, or with its private key as PKCS#12.
#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace cryptui::qt {
using namespace ::crypto;

enum class ExportFormat { Der, Pem, Pkcs12 };

// Writes the certificate in `format` to `path`, replacing a file there. A PKCS#12 file holds the
// private key: it is created 0600 whatever the umask, and put in place by a rename, so no other
// user can ever read it. Raises Error (what failed, on what, why).
void ExportCertificateFile(const Certificate& certificate, ExportFormat format,
                           const std::filesystem::path& path, const std::string& password);

// The file name ending of each format: ".cer", ".pem", ".pfx".
QString FormatExtension(ExportFormat format);

// The subject's common name (its display name), made fit to be one file name, with the format's
// ending: "ROVava User Certificate.cer".
QString SuggestedFileName(const Certificate& certificate, ExportFormat format);

// `name` with the format's ending added when its file name has no ending of its own ("picked"
// becomes "picked.cer"; "picked.der" and "notes.txt" stay as they are).
QString WithExtension(const QString& name, ExportFormat format);

// The dialog that asks for the format, the file and, for PKCS#12, the password twice. The name
// starts as the suggested name in the current folder, shown with its whole path; a name typed
// without a folder goes into that folder, and the message after the copy names the whole path.
void CopyToFile(const Certificate& certificate, QWidget* parent);

}  // namespace cryptui::qt
