// What cmake --install puts in place for people at a terminal, installed into a temporary
// DESTDIR: the manual pages, rendered by man, say what each command's --help says; the bash
// completion, loaded by bash (through bash-completion's own loader where it is installed),
// completes the commands, their options and the names in the stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The text with every run of white space made one blank.
std::string Collapsed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    destination_ = new testsupport::TempDir;
    ScopedEnv destdir("DESTDIR", destination_->path().string());
    const auto run = testsupport::RunProgram({"cmake", "--install", BUILD_FOLDER});
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  static void TearDownTestSuite() {
    delete destination_;
    destination_ = nullptr;
  }
  static fs::path Under(const std::string& absolute) { return destination_->path() / fs::path(absolute).relative_path(); }

  static testsupport::TempDir* destination_;
};
testsupport::TempDir* Installed::destination_ = nullptr;

TEST_F(Installed, ManualPagesRenderAndSayWhatTheHelpSays) {
  if (std::string(HELP2MAN_PATH).empty() || std::string(HELP2MAN_PATH).find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "help2man is not installed (scripts/bootstrap installs it)";
  const struct {
    const char* page;
    const char* program;
  } commands[] = {
      {"pellivor", PELLIVOR_PROGRAM}, {"pellivor-makecert", MAKECERT_TOOL}, {"pellivor-store", PELLIVOR_STORE_TOOL}};
  // Plain text, wide lines, no hyphens added where a word is broken.
  ScopedEnv locale("LC_ALL", "C"), width("MANWIDTH", "120"), hyphens("MANROFFOPT", "-rHY=0");
  ScopedEnv platform("QT_QPA_PLATFORM", "no-such-display");
  for (const auto& command : commands) {
    SCOPED_TRACE(command.page);
    const fs::path page = Under(MAN_FOLDER) / "man1" / (std::string(command.page) + ".1");
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    const auto rendered = testsupport::RunProgram({"man", "-l", page.string()});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    const std::string man = Collapsed(rendered.output);
    EXPECT_NE(man.find("NAME " + std::string(command.page) + " - "), std::string::npos) << man.substr(0, 200);
    const auto help = testsupport::RunProgram({command.program, "--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
      std::string text = Collapsed(line);
      if (text.rfind("Usage: ", 0) == 0) text = text.substr(7);  // the page's SYNOPSIS
      if (text.empty() || (text.back() == ':' && text.find(' ') == std::string::npos)) continue;  // headings
      EXPECT_NE(man.find(text), std::string::npos) << "not in the page: " << text;
    }
    const auto version = testsupport::RunProgram({command.program, "--version"});
    EXPECT_NE(rendered.output.find("PELLIVOR"), std::string::npos);
    EXPECT_EQ(version.output, std::string(command.page) + " " PELLIVOR_VERSION "\n");
  }
}

// A word in single quotes for bash.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The words bash completes for the command line `words`, as bash splits it (the last word is
// the one being completed; quotes stay in the words), with the completion loaded by `load`.
std::vector<std::string> Completions(const std::string& load, const std::vector<std::string>& words) {
  std::string array;
  for (const auto& word : words) array += " " + Quoted(word);
  const std::string script = load + "\nCOMP_WORDS=(" + array + ")\n" +
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "spec=$(complete -p \"${COMP_WORDS[0]}\") || exit 3\n"
                             "function=${spec##*-F }; function=${function%% *}\n"
                             "\"$function\" \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const auto run = testsupport::RunProgram({"/bin/bash", "-c", script});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> completed;
  std::istringstream in(run.output);
  for (std::string word; std::getline(in, word);)
    if (!word.empty()) completed.push_back(word);
  return completed;
}

TEST_F(Installed, BashCompletesTheCommandsOptionsAndStoreNames) {
  testsupport::ScopedStoreRoot stores;
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My Store");
  const std::string thumbprint =
      store->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Completed"}).get())).Sha1Thumbprint();
  testsupport::TempDir bin;
  fs::create_symlink(PELLIVOR_STORE_TOOL, bin / "pellivor-store");
  ScopedEnv path("PATH", (bin.path()).string() + ":/usr/bin:/bin");

  const fs::path completions = Under(DATA_FOLDER) / "bash-completion" / "completions";
  for (const char* command : {"pellivor", "pellivor-makecert", "pellivor-store"})
    EXPECT_TRUE(fs::is_regular_file(completions / command)) << command;
  std::vector<std::string> loads = {"source " + Quoted((completions / "pellivor-store").string()) + "; source " +
                                    Quoted((completions / "pellivor-makecert").string())};
  // bash-completion finds a command's completion by its name in XDG_DATA_DIRS.
  if (fs::exists("/usr/share/bash-completion/bash_completion"))
    loads.push_back("XDG_DATA_DIRS=" + Quoted(Under(DATA_FOLDER).string()) +
                    "; source /usr/share/bash-completion/bash_completion"
                    "; __load_completion pellivor-store; __load_completion pellivor-makecert");
  using Words = std::vector<std::string>;
  for (const std::string& load : loads) {
    SCOPED_TRACE(load);
    EXPECT_EQ(Completions(load, {"pellivor-store", "li"}), Words{"list"});
    EXPECT_EQ(Completions(load, {"pellivor-store", "list", "--exp"}), (Words{"--expired", "--expiring"}));
    EXPECT_EQ(Completions(load, {"pellivor-store", "export", "My", "--format", "p"}), (Words{"pem", "pfx"}));
    EXPECT_EQ(Completions(load, {"pellivor-store", "show", "My"}), Words{"My Store"});
    EXPECT_EQ(Completions(load, {"pellivor-store", "delete", "'My Store'", ""}), Words{thumbprint});
    EXPECT_EQ(Completions(load, {"pellivor-store", "--machine", "delete", "My\\ Store", ""}), Words{});
    EXPECT_EQ(Completions(load, {"pellivor-store", "show", "My\\ Store", ""}), Words{thumbprint});
    EXPECT_EQ(Completions(load, {"pellivor-makecert", "-sky", "e"}), Words{"exchange"});
    EXPECT_EQ(Completions(load, {"pellivor-makecert", "--ver"}), Words{"--version"});
  }
}

}  // namespace
