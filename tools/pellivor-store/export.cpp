// export: a certificate written to a file as DER or PEM, or with its private key as PKCS#12.
#include <iostream>
#include <span>

#include "platform/kernel/text.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/export.h"
#include "tools/pellivor-store/password.h"

namespace storetool {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--format", "der|pem|pfx", "the file's format (default: from FILE's ending, else der)", "der pem pfx"},
    {"--password-file", "PATH", "read the PKCS#12 password from the first line of PATH (\"-\": standard input) instead of asking for it twice"},
};

// An explicit --format wins over FILE's ending and must be given in lower case, with p12 taken as
// another name for pfx. The ending counts in any case and an unknown one is no error:
// "site.old.PEM" gives pem, "site.cer" and a bare "site" give der.
std::string FormatFor(const Invocation& invocation, const std::string& file) {
  if (const std::string* given = invocation.Value("--format")) {
    std::string f = *given;
    if (f == "p12") f = "pfx";
    if (f != "der" && f != "pem" && f != "pfx")
      throw UsageError("unknown format \"" + *given + "\" (der, pem or pfx)");
    return f;
  }
  auto dot = file.rfind('.');
  const std::string ending = kernel::AsciiLower(dot == std::string::npos ? "" : file.substr(dot + 1));
  if (ending == "pem" || ending == "crt") return "pem";
  if (ending == "pfx" || ending == "p12") return "pfx";
  return "der";
}

// `secret` only chooses the mode of a file that is created; on standard output it has no effect.
void WriteOut(const std::string& file, const void* data, std::size_t size, bool secret) {
  if (file == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The bytes may still sit in the stream's buffer; flushing here turns a failed write into a
    // Failure of the export.
    FlushOutput();
    return;
  }
  crypto::SaveExportedFile(file,
                           std::span(static_cast<const std::uint8_t*>(data), size),
                           secret ? crypto::PrivateFileMode : crypto::PublicFileMode);
}

int Export(const Invocation& invocation) {
  const std::string& file = invocation.arguments[2];
  // Settled before the store is opened, so a wrong --format is reported as wrong usage even when
  // the store does not exist.
  const std::string format = FormatFor(invocation, file);
  auto store = ExistingStore(invocation.location, invocation.arguments[0]);
  auto c = FindIn(*store, Thumbprint(invocation.arguments[1]));
  if (format == "pem") {
    std::string pem = c.Pem();
    WriteOut(file, pem.data(), pem.size(), false);
  } else if (format == "der") {
    auto der = c.Der();
    WriteOut(file, der.data(), der.size(), false);
  } else {
    // "-" has no ending and so defaults to der; this is reached only when --format asks for pfx or
    // p12. It stands before WritePkcs12, so no password is asked for in vain.
    if (file == "-") throw UsageError("a PKCS#12 file is not written to standard output");
    const std::string* passwordFile = invocation.Value("--password-file");
    WritePkcs12(c, file, passwordFile ? std::optional<std::string>(*passwordFile) : std::nullopt);
  }
  // Goes to standard error, which leaves standard output to the exported bytes.
  if (file != "-") std::cerr << "Wrote " << Shown(file) << " (" << format << ")\n";
  return kOk;
}

}  // namespace

// Each key state but Exportable throws, so past the switch the key is known to be there and free
// to leave, and a refusal leaves no file behind. The switch has no default: a state added to
// KeyState needs a case here, or it would run on into the export.
void WritePkcs12(const crypto::Certificate& c, const std::string& file, const std::optional<std::string>& passwordFile) {
  // Before the password is asked for: a key that is not there or may not leave fails at once.
  const auto& info = c.Properties().keyProvInfo;
  const std::string container = info ? " (in the key container " + QuotedName(info->containerName) + ")" : "";
  switch (crypto::PrivateKeyState(c)) {
    case crypto::KeyState::NotLinked:
      throw Failure("the certificate " + c.Sha1Thumbprint() + " is not linked to a private key");
    case crypto::KeyState::Missing:
      throw Failure("the private key of " + c.Sha1Thumbprint() + container + " is missing");
    case crypto::KeyState::Foreign:
      throw Failure("the private key of " + c.Sha1Thumbprint() + container +
                    " is missing: the container holds another key than this certificate's");
    // Present means the container does hold this certificate's key but does not let it out, unlike
    // Foreign, where it holds another one.
    case crypto::KeyState::Present:
      throw Failure("the private key of " + c.Sha1Thumbprint() + container + " is not exportable");
    case crypto::KeyState::Exportable:
      break;
  }
  Secret password = Password(passwordFile);
  auto p12 = crypto::ExportPkcs12(c, password.text);
  // The file carries the private key, hence the private file mode.
  WriteOut(file, p12.data(), p12.size(), true);
}

// A const object is local to its file unless declared extern, and the command table needs to reach
// this one. Export indexes arguments 0 to 2 unchecked and relies on both limits being 3, which
// CheckFits enforces before run is called.
extern const Command kExportCommand = {
    .name = "export",
    .arguments = "STORE THUMBPRINT FILE",
    .help = "write the certificate to FILE (\"-\": standard output, for der and pem); pfx adds its private key when that is exportable, protected by a password asked for at the terminal or read from the first line of a file",
    .options = kOptions,
    .minArguments = 3,
    .maxArguments = 3,
    .run = Export,
    .argumentKinds = "store thumbprint file",
};

}  // namespace storetool
