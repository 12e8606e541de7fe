/*
 * Builds throwaway certificates with OpenSSL and plays the person in front of the certificate
 * dialogs. MakePair is the entry point for certificates: it makes a self-signed root, has a key
 * container generate the user's key, signs the user certificate with the root's key and stores the
 * results as DER. A failed check throws and so ends the setup at once. DialogPerson::Answer is
 * handed one modal widget at a time, copies what it shows into the person's lists and then closes
 * it, so a test reads those lists after the dialog has returned.
 */
#include "tests/dialogs/TestCertificates.h"

#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <stdexcept>

#include "platform/kernel/text.h"

namespace testcerts {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Builds the extension from OpenSSL's textual syntax, e.g. "critical,CA:TRUE". The context lets
// values such as "hash" read the certificate itself. X509_add_ext stores a copy, so the local
// extension is freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

crypto::EvpPkeyPtr NewRsaKey(int bits) {
  crypto::EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Check(key != nullptr, "key");
  return key;
}

crypto::X509Ptr MakeCertificate(const std::string& subjectCn, const std::string& issuerCn,
                                EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, bool ca,
                                const Validity& validity, long serial) {
  crypto::X509Ptr certificate(X509_new());
  Check(certificate != nullptr, "new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  const auto name = [](const std::string& cn) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return n;
  };
  X509_NAME* subject = name(subjectCn);
  X509_NAME* issuer = name(issuerCn);
  X509_set_subject_name(certificate.get(), subject);
  X509_set_issuer_name(certificate.get(), issuer);
  // The setters above copied both names, so these two still belong to this function.
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  Check(ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), validity.notBefore.c_str()) == 1,
        "notBefore");
  Check(ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), validity.notAfter.c_str()) == 1,
        "notAfter");
  // Must come before the extensions: the "hash" subject key identifier below is computed from the
  // public key already in the certificate.
  X509_set_pubkey(certificate.get(), subjectKey);
  AddExtension(certificate.get(), certificate.get(), NID_basic_constraints,
               ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(certificate.get(), certificate.get(), NID_key_usage,
               ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature");
  AddExtension(certificate.get(), certificate.get(), NID_ext_key_usage, "codeSigning");
  AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, or 0 on failure.
  Check(X509_sign(certificate.get(), issuerKey, EVP_sha1()) > 0, "sign");
  return certificate;
}

Pair MakePair(const PairOptions& options) {
  const std::string rootCn = options.commonName + " Root Certificate";
  const std::string userCn = options.commonName + " User Certificate";
  crypto::EvpPkeyPtr rootKey = NewRsaKey();
  // Subject and issuer share one name and one key, which makes the root self-signed. The empty
  // braces take the default validity.
  crypto::X509Ptr root = MakeCertificate(rootCn, rootCn, rootKey.get(), rootKey.get(), true, {}, 1);

  // The container generates the user's key and only the public half is fetched for the
  // certificate. The root's key lives only in this function, so nothing more can be signed with it
  // after the return.
  crypto::KeyContainer container = crypto::KeyContainer::CreateUnique();
  container.GenerateKey(crypto::KeySpec::Signature, 1024, options.exportable);
  crypto::EvpPkeyPtr userPublic = container.PublicKey(crypto::KeySpec::Signature);
  crypto::X509Ptr user = MakeCertificate(userCn, rootCn, userPublic.get(), rootKey.get(), false,
                                         options.userValidity, 2);
  if (options.breakUserSignature) {
    // Flip a bit of the signature; only the signed part's encoding is cached, so the DER
    // written below carries the broken signature.
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, user.get());
    auto* bytes = const_cast<unsigned char*>(ASN1_STRING_get0_data(signature));
    // The root's 1024-bit key gives a 128-byte signature, so this flips the lowest bit of byte 64.
    // The length and the signed fields stay as they were.
    bytes[ASN1_STRING_length(signature) / 2] ^= 0x01;
  }

  // The first i2d_X509 call only measures, the second writes. The second also advances the pointer
  // it is given, hence the separate variable.
  const auto der = [](X509* certificate) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
    unsigned char* out = bytes.data();
    i2d_X509(certificate, &out);
    return bytes;
  };
  crypto::CertProperties properties;
  properties.friendlyName = options.friendlyName;
  properties.keyProvInfo = crypto::KeyProvInfo{container.Name(), crypto::PROV_RSA_FULL,
                                               crypto::KeySpec::Signature};

  std::optional<crypto::Certificate> rootStored;
  if (options.installRoot)
    rootStored = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Add(der(root.get()));
  else
    rootStored = crypto::Certificate::FromDer(der(root.get()));
  crypto::Certificate userStored =
      crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, options.userStore)
          ->Add(der(user.get()), properties);
  return Pair{*rootStored, userStored, container.Name()};
}

// Tells dialogs apart by type, then by object name. The message box test must come first, since a
// QMessageBox is also a QDialog and would otherwise be rejected at the end without its text being
// recorded.
void DialogPerson::Answer(QWidget* modal) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    messages << box->text();
    if (QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
      button->click();
    return;
  }
  auto* dialog = qobject_cast<QDialog*>(modal);
  if (!dialog) {
    modal->close();
    return;
  }
  if (dialog->objectName() == QLatin1String("selectCertificateDialog")) {
    Selection seen;
    seen.title = dialog->windowTitle();
    seen.parent = dialog->parentWidget();
    seen.modal = dialog->isModal();
    if (auto* text = dialog->findChild<QLabel*>(QStringLiteral("displayText"))) seen.displayText = text->text();
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("certificateList"));
    QTreeWidgetItem* chosen = nullptr;
    // A missing list leaves no rows and no choice, which leads to Cancel. If several rows carry
    // the picked name, the last one wins.
    for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      QStringList row;
      for (int c = 0; c < list->columnCount(); ++c) row << item->text(c);
      seen.rows.push_back(row);
      seen.issuedTo << item->text(0);
      if (!pick.isEmpty() && item->text(0) == pick) chosen = item;
    }
    // Recorded before either button is clicked, while the dialog is still open.
    selections.push_back(seen);
    if (chosen) {
      list->setCurrentItem(chosen);
      chosen->setSelected(true);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    } else {
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    }
    return;
  }
  if (dialog->objectName() == QLatin1String("certificateDetailsDialog")) {
    Details seen;
    seen.title = dialog->windowTitle();
    seen.parent = dialog->parentWidget();
    seen.modal = dialog->isModal();
    // A label the dialog lacks gets no entry in the map, so a test can tell it from one that is
    // empty.
    for (const char* name : {"issuedTo", "issuedBy", "validFrom", "validTo", "purposes"})
      if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
        seen.labels[QString::fromLatin1(name)] = label->text();
    if (auto* key = dialog->findChild<QLabel*>(QStringLiteral("privateKey"))) {
      seen.privateKeyLine = true;
      seen.privateKeyText = key->text();
    }
    if (auto* status = dialog->findChild<QLabel*>(QStringLiteral("chainStatus"))) {
      seen.chainStatus = status->text();
      seen.chainStatusWords = status->property("chainStatusWords").toString();
    }
    if (auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("chainTree"))) {
      // Follows the first child at each level, as a path has one certificate per level. An empty
      // tree has no top item and leaves the chain empty.
      for (QTreeWidgetItem* item = tree->topLevelItem(0); item;
           item = item->childCount() ? item->child(0) : nullptr)
        seen.chain << item->text(0);
    }
    if (auto* fields = dialog->findChild<QTreeWidget*>(QStringLiteral("detailsList"))) {
      for (int i = 0; i < fields->topLevelItemCount(); ++i)
        seen.fields[fields->topLevelItem(i)->text(0)] =
            fields->topLevelItem(i)->data(1, Qt::UserRole).toString();
    }
    details.push_back(seen);
    dialog->accept();
    return;
  }
  // Unrecognised dialogs are rejected without a record, so they do not keep the test waiting.
  dialog->reject();
}

}  // namespace testcerts
