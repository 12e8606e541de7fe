// One run of the tool, the same on every platform: the command line, the usage, the version,
// and the words and exit status a run ends with. The back end makes what the options ask for.
#include <cerrno>
#include <cstdio>
#include <new>

#include "tools/makecert/backend.h"
#include "tools/common/failure.h"
#include "tools/makecert/makecert.h"
#include "tools/makecert/options.h"
#include "tools/makecert/text.h"

namespace makecert {

using tools::Failure;
namespace {

RunResult Fail(const std::vector<std::string>& lines) {
  RunResult result{1, {}, false};
  for (const auto& line : lines) result.output += line + "\n";
  result.output += "Failed\n";
  return result;
}

}  // namespace

RunResult Run(std::span<const std::string> args) {
  try {
    auto usageError = [](const std::vector<std::string>& lines) {
      RunResult result = Fail(lines);
      result.exitCode = 2;
      result.usageError = true;
      return result;
    };
    if (args.empty()) return usageError({"Error: No options given; -? lists them"});
    ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.errors.empty()) return usageError(parsed.errors);
    if (parsed.options.usage) {
      RunResult result;
      for (const auto& line : UsageLines()) result.output += line + "\n";
      return result;
    }
    if (parsed.options.version) return {0, "pellivor-makecert " PELLIVOR_VERSION "\n", false};
    const std::string report = MakeCertificate(parsed.options);
    return {0, parsed.options.json ? report + "\n" : "Succeeded\n", false};
  } catch (const Failure& f) {
    return Fail({"Error: " + std::string(f.what())});
  } catch (const std::bad_alloc&) {
    return Fail({"Error: Out of memory"});
  } catch (const std::exception& e) {
    return Fail({"Error: " + Printable(e.what())});
  } catch (...) {
    return Fail({"Error: An unexpected failure ended the run"});
  }
}

int Finish(const RunResult& result, const std::function<std::string(int)>& errorText) {
  // A command line it cannot take is told on standard error, as every command does.
  if (result.usageError) {
    std::fwrite(result.output.data(), 1, result.output.size(), stderr);
    return result.exitCode;
  }
  // Output that does not arrive is a failure of the run, whatever the run did: a reader that
  // judges the run by its words would otherwise be told nothing.
  errno = 0;
  const bool written = std::fwrite(result.output.data(), 1, result.output.size(), stdout) == result.output.size() &&
                       std::fflush(stdout) == 0;
  const int error = errno;
  if (!written || std::fclose(stdout) != 0) {
    const std::string why = errorText(error != 0 ? error : errno);
    std::fprintf(stderr, "Error: Cannot write the output: %s\nFailed\n", why.c_str());
    return 1;
  }
  return result.exitCode;
}

}  // namespace makecert
