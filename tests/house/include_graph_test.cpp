// The house's seams, read from the sources' own #include lines: the program's code reaches the
// platform only through its faces, the faces reach nothing but other faces, nothing under
// platform/ reaches PELLIVOR's own features or tools, and the folders include one another one
// way only, with no circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_FOLDER;

struct Include {
  std::string from;  // the including file, relative to the source folder
  std::string to;    // the quoted include, as written
  int line;
};

bool IsSource(const fs::path& path) {
  const auto ext = path.extension();
  return ext == ".h" || ext == ".cpp";
}

// Every quoted include of every source below `folders`, skipping generated and build folders.
std::vector<Include> QuotedIncludes(const std::vector<std::string>& folders) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> found;
  for (const auto& folder : folders) {
    if (!fs::exists(kSource / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string text;
      int line = 0;
      while (std::getline(in, text)) {
        ++line;
        std::smatch m;
        if (std::regex_search(text, m, include))
          found.push_back({fs::relative(entry.path(), kSource).generic_string(), m[1], line});
      }
    }
  }
  return found;
}

// The folder a file sits in: "platform/kernel/posix/fd.h" -> "platform/kernel/posix".
std::string FolderOf(const std::string& file) { return fs::path(file).parent_path().generic_string(); }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A face: a header at the top of one of platform/'s rooms, such as platform/vcl/Controls.h.
bool IsFace(const std::string& file) {
  const fs::path path(file);
  if (path.extension() != ".h") return false;
  const auto parts = std::vector<fs::path>(path.begin(), path.end());
  return parts.size() == 3 && parts[0] == "platform";
}

bool IsProgram(const std::string& file) {
  return StartsWith(file, "app/") || StartsWith(file, "certjob/") || StartsWith(file, "store/");
}

std::string Where(const Include& include) {
  return include.from + ":" + std::to_string(include.line) + " includes \"" + include.to + "\"";
}

TEST(House, TheProgramReachesThePlatformOnlyThroughItsFaces) {
  for (const auto& include : QuotedIncludes({"app", "certjob", "store"})) {
    EXPECT_TRUE(IsProgram(include.to) || IsFace(include.to)) << Where(include);
    EXPECT_TRUE(fs::exists(kSource / include.to)) << Where(include);
  }
}

TEST(House, FacesReachNothingButOtherFaces) {
  for (const auto& include : QuotedIncludes({"platform"}))
    if (IsFace(include.from)) EXPECT_TRUE(IsFace(include.to)) << Where(include);
}

TEST(House, ThePlatformReachesNeitherFeaturesNorToolsNorTheProgram) {
  for (const auto& include : QuotedIncludes({"platform"})) {
    EXPECT_FALSE(StartsWith(include.to, "features/")) << Where(include);
    EXPECT_FALSE(StartsWith(include.to, "tools/")) << Where(include);
    EXPECT_FALSE(IsProgram(include.to)) << Where(include);
  }
  for (const auto& include : QuotedIncludes({"features", "tools"}))
    EXPECT_FALSE(IsProgram(include.to)) << Where(include);
}

// Folders as nodes, "a file of A includes a file of B" as edges: a circle through two or more
// folders means two rooms lean on each other.
TEST(House, FoldersIncludeOneAnotherOneWayOnly) {
  std::map<std::string, std::set<std::string>> edges;
  std::map<std::pair<std::string, std::string>, std::string> why;
  for (const auto& include : QuotedIncludes({"app", "certjob", "store", "platform", "features", "tools"})) {
    const std::string from = FolderOf(include.from), to = FolderOf(include.to);
    // The program's folders share the one window, which certjob/ and store/ define handlers of:
    // they are one program.
    if (from == to || (IsProgram(include.from) && IsProgram(include.to))) continue;
    if (edges[from].insert(to).second) why[{from, to}] = Where(include);
  }
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    for (const auto& next : edges[folder]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) {
          const auto after = std::next(at) == path.end() ? next : *std::next(at);
          circle += "\n  " + why[{*at, after}];
        }
        ADD_FAILURE() << "a circle of includes:" << circle;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  for (const auto& [folder, targets] : edges)
    if (state[folder] == 0) visit(folder);
}

}  // namespace
