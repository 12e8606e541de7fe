#include "certjob/CertificateJob.h"

#include <initializer_list>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/files.h"

namespace {

// Replaces each %s of the template, from left to right, by the next value, unchanged.
std::u16string Fill(std::u16string_view format, std::initializer_list<std::u16string_view> values) {
  std::u16string text;
  auto value = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's' &&
        value != values.end()) {
      text += *value++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

// The text as a value of an X.500 name that the tool's -n reads back exactly: each character
// that the name's syntax gives a meaning to stands after a backslash.
std::u16string EscapedX500Value(std::u16string_view text) {
  std::u16string escaped;
  for (const char16_t c : text) {
    if (std::u16string_view(u",;+=\"\\<>#").find(c) != std::u16string_view::npos) escaped += u'\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::u16string Trim(std::u16string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return std::u16string(text.substr(first, last - first));
}

std::u16string WithTrailingDelimiter(std::u16string_view folder) {
  std::u16string result(folder);
  if (result.empty() || result.back() != kernel::kPathDelimiter) result += kernel::kPathDelimiter;
  return result;
}

std::u16string CommonnameFileProblem(std::u16string_view commonname) {
  const std::u16string_view advice = u" The key and certificate files are named after it: type a name that can be one.";
  if (commonname.find(u'\0') != std::u16string_view::npos)
    return u"The common name cannot be used: it holds the character U+0000, which no file name can hold." +
           std::u16string(advice);
  if (const auto at = commonname.find_first_of(kernel::kPathSeparators); at != std::u16string_view::npos)
    return u"The common name \"" + std::u16string(commonname) + u"\" cannot be used: a file name cannot hold \"" +
           commonname[at] + u"\", which separates folders." + std::u16string(advice);
  if (commonname == u"." || commonname == u"..")
    return u"The common name \"" + std::u16string(commonname) +
           u"\" cannot be used: \".\" and \"..\" stand for folders." + std::u16string(advice);
  return {};
}

CertificateJob DeriveCertificateJob(std::u16string_view cn, std::u16string_view rootstore,
                                    std::u16string_view personalstore, std::u16string_view folder) {
  CertificateJob job;
  job.Commonname = Trim(cn);
  job.Rootstorename = Trim(rootstore);
  job.Personalstorename = Trim(personalstore);
  job.Targetfolder = WithTrailingDelimiter(Trim(folder));
  const std::u16string& name = job.Commonname;
  const std::u16string& target = job.Targetfolder;
  job.Toolfile = Fill(u"%smakecert.exe", {target});
  job.Pvkfile = Fill(u"%s%s.pvk", {target, name});
  job.Cerfile = Fill(u"%s%s.cer", {target, name});
  // Every value stands in the command line so that the tool receives it exactly: the names and
  // paths in quotes, the store names in quotes when they need them.
  const std::u16string rootSubject =
      kernel::QuoteArgument(u"CN=" + EscapedX500Value(name) + u" Root Certificate");
  const std::u16string userSubject =
      kernel::QuoteArgument(u"CN=" + EscapedX500Value(name) + u" User Certificate");
  const std::u16string pvk = kernel::QuoteArgument(job.Pvkfile);
  const std::u16string cer = kernel::QuoteArgument(job.Cerfile);
  job.Rootcommand = Fill(
      u" -n %s -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv %s %s -ss %s -len 1024 -sr localMachine",
      {rootSubject, pvk, cer, kernel::ArgumentAsNeeded(job.Rootstorename)});
  job.Usercommand =
      Fill(u" -pe -n %s -ss %s -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv %s -ic %s",
           {userSubject, kernel::ArgumentAsNeeded(job.Personalstorename), pvk, cer});
  return job;
}
