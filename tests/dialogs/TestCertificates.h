#pragma once
// Certificates made in-process for the store browser's and the dialogs' tests, and a person
// who answers the selection and details dialogs.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace testcerts {

// Times as OpenSSL writes them: "YYYYMMDDHHMMSSZ".
struct Validity {
  std::string notBefore = "20240101000000Z";
  std::string notAfter = "20391231235959Z";
};

// A certificate for `subjectKey`, signed with `issuerKey` (SHA-1, as the tool signs).
crypto::X509Ptr MakeCertificate(const std::string& subjectCn, const std::string& issuerCn,
                                EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, bool ca,
                                const Validity& validity = {}, long serial = 1);
crypto::EvpPkeyPtr NewRsaKey(int bits = 1024);

struct PairOptions {
  std::string commonName = "ROVava";
  std::u16string userStore = u"My";         // the current user's store for the user certificate
  bool installRoot = true;                  // into the local machine's "Root"
  bool exportable = true;
  std::u16string friendlyName = u"ROVava signing";
  Validity userValidity;
  bool breakUserSignature = false;          // flips a bit of the user certificate's signature
};

struct Pair {
  crypto::Certificate root;
  crypto::Certificate user;
  std::u16string keyContainer;  // holds the user certificate's private key
};

// A root and a user certificate issued by it, the user's key in a fresh key container that the
// user certificate's properties link, installed as the options say.
Pair MakePair(const PairOptions& options = {});

// What a person saw in the dialogs, and how they answer.
struct DialogPerson {
  explicit DialogPerson(QString pickRow = {}) : pick(std::move(pickRow)) {}
  // The "Issued to" text of the row to pick in the selection dialog; empty: press Cancel.
  QString pick;

  struct Selection {
    QString title;
    QWidget* parent = nullptr;  // the window that owns the dialog
    bool modal = false;
    QString displayText;
    QStringList issuedTo;
    std::vector<QStringList> rows;  // every column of every row, as shown
  };
  struct Details {
    QString title;
    QWidget* parent = nullptr;
    bool modal = false;
    std::map<QString, QString> labels;  // by object name: issuedTo, issuedBy, validFrom, ...
    bool privateKeyLine = false;
    QString privateKeyText;
    QString chainStatus;
    QString chainStatusWords;
    QStringList chain;  // root first
    std::map<QString, QString> fields;  // the Details page: field -> whole value
  };
  std::vector<Selection> selections;
  std::vector<Details> details;
  QStringList messages;

  // For testsupport::ModalAnswerer.
  void Answer(QWidget* modal);
};

}  // namespace testcerts
