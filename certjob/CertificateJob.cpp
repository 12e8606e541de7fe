#include "certjob/CertificateJob.h"

#include <initializer_list>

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
  if (result.empty() || result.back() != u'/') result += u'/';
  return result;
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
  job.Rootcommand = Fill(
      u" -n \"CN=%s Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"%s%s.pvk\" "
      u"\"%s%s.cer\" -ss %s -len 1024 -sr localMachine",
      {name, target, name, target, name, job.Rootstorename});
  job.Usercommand = Fill(
      u" -pe -n \"CN=%s User Certificate\" -ss %s -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"%s%s.pvk\" "
      u"-ic \"%s%s.cer\"",
      {name, job.Personalstorename, target, name, target, name});
  return job;
}
