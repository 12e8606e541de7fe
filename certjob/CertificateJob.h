#pragma once
// One certificate job: the four values a creation run takes from the window's fields, and the
// paths and tool command lines derived from them.
#include <string>
#include <string_view>

struct CertificateJob {
  std::u16string Commonname;
  std::u16string Rootstorename;
  std::u16string Personalstorename;
  std::u16string Targetfolder;  // ends in exactly one path delimiter ('/'; on Windows '\\')
  std::u16string Toolfile;
  std::u16string Pvkfile;
  std::u16string Cerfile;
  std::u16string Rootcommand;
  std::u16string Usercommand;
};

// Removes every character whose code is 32 or less from both ends.
std::u16string Trim(std::u16string_view text);

// The folder with the platform's path delimiter appended unless its last character already is
// one; "" gives the delimiter alone.
std::u16string WithTrailingDelimiter(std::u16string_view folder);

// Why the common name cannot name the key and certificate files in the target folder (it holds
// a character that separates folders, or U+0000, or is "." or ".."), as a sentence for the user;
// empty when it can.
std::u16string CommonnameFileProblem(std::u16string_view commonname);

// Derives every field of a job from the texts of the fields Cn, rootstore, Personalstore and
// Folder. No side effects; any four texts give a job.
CertificateJob DeriveCertificateJob(std::u16string_view cn, std::u16string_view rootstore,
                                    std::u16string_view personalstore, std::u16string_view folder);
