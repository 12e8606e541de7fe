// Any store or container name maps to exactly one folder directly inside its root; names that
// differ only in case share it.
#include <gtest/gtest.h>
#include <limits.h>

#include <map>
#include <set>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

// Every entry must stay distinct even when case is ignored, because the tests expect one folder
// per entry and compare store counts with Names().size(). The two long x names differ only in
// their last character, so cutting long names short would make them collide. The 200 accented
// letters take 400 bytes in UTF-8, which is over a file name limit counted in bytes.
const std::vector<std::u16string>& Names() {
  static const std::vector<std::u16string> names = {
      u"My", u"", u" ", u"  My  ", u".", u"..", u"/", u"../..", u"a/b", u"..\\x", u"-", u"_",
      u"%empty", u"%2E", u"%", u"\t", u"\n", u"line\nbreak", std::u16string(1, u'\0'), u"caf\u00e9",
      u"\u00c4rger", u"\u03a9mega", u"\u0416", u"\U0001F510 locked", std::u16string(1, char16_t(0xD800)),
      u"Root", u"CA", u"name with blanks", u"*", u"?", u"~", std::u16string(300, u'x'),
      std::u16string(300, u'x') + u"y", std::u16string(200, u'\u00e9'), std::u16string(2000, u'/'),
  };
  return names;
}

// Pairs that must share one folder.
const std::vector<std::pair<std::u16string, std::u16string>>& SameName() {
  // No two pairs may share a name, since one store per pair is expected. Order inside a pair
  // matters too: the first spelling is opened first and is the one that must be kept.
  static const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"My", u"MY"}, {u"Trust", u"tRUST"}, {u"ROOT", u"root"}, {u"\u00c4rger", u"\u00e4RGER"},
      {u"\u03a9mega", u"\u03c9MEGA"}, {u"\u0416", u"\u0436"}, {std::u16string(300, u'X'), std::u16string(300, u'x')},
  };
  return pairs;
}

// The child must already exist, since fs::canonical throws for a missing path. Canonical paths and
// is_directory both follow links, so a link to a sibling folder would pass those two checks;
// is_symlink looks at the entry itself and rejects it.
bool DirectlyInside(const fs::path& child, const fs::path& root) {
  return fs::canonical(child).parent_path() == fs::canonical(root) && fs::is_directory(child) &&
         !fs::is_symlink(child);
}

TEST(StoreNames, EachNameHasItsOwnFolderInsideTheRoot) {
  for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
    // Each location gets its own store root, because the check of the top folder below expects
    // just one entry in it.
    testsupport::ScopedStoreRoot root;
    const fs::path locationRoot = crypto::StoreLocationRoot(location);
    EXPECT_EQ(locationRoot.parent_path(), root.path());
    std::set<fs::path> folders;
    for (const auto& name : Names()) {
      auto store = crypto::CertStore::OpenSystem(location, name);
      SCOPED_TRACE(store->Directory().string());
      EXPECT_TRUE(DirectlyInside(store->Directory(), locationRoot));
      EXPECT_LE(store->Directory().filename().string().size(), static_cast<std::size_t>(NAME_MAX));
      // The lone surrogate is the one name that does not come back unchanged. Its folder and
      // existence are still checked.
      if (name != std::u16string(1, char16_t(0xD800))) {
        EXPECT_EQ(store->Name(), name);
      }
      // insert reports false in second when the folder is already in the set, which means an
      // earlier name led to the same place.
      EXPECT_TRUE(folders.insert(store->Directory()).second) << "two names share a folder";
      EXPECT_TRUE(crypto::SystemStoreExists(location, name));
    }
    // Nothing was made outside the location's root.
    std::set<fs::path> top;
    // A store that climbed one level out of the location's root would show up here as an extra
    // entry.
    for (const auto& entry : fs::directory_iterator(root.path())) top.insert(entry.path().filename());
    EXPECT_EQ(top, std::set<fs::path>{locationRoot.filename()});
    EXPECT_EQ(crypto::ListSystemStores(location).size(), Names().size());
  }
}

TEST(StoreNames, NamesDifferingInCaseOpenOneStore) {
  testsupport::ScopedStoreRoot root;
  for (const auto& [first, second] : SameName()) {
    // The spelling opened first creates the store and fixes its name, so these two opens must not
    // be swapped.
    auto a = crypto::CertStore::OpenSystem(Location::CurrentUser, first);
    auto b = crypto::CertStore::OpenSystem(Location::CurrentUser, second);
    EXPECT_EQ(a->Directory(), b->Directory());
    // The name as it was first given is the one that is kept.
    EXPECT_EQ(b->Name(), first);
  }
  // Seven pairs make fourteen opens but only seven stores.
  EXPECT_EQ(crypto::ListSystemStores(Location::CurrentUser).size(), SameName().size());
}

TEST(StoreNames, ListShowsTheNamesAsGiven) {
  testsupport::ScopedStoreRoot root;
  // A multiset ignores the order of the listing but keeps repeats, so a name listed twice fails
  // the comparison where a plain set would hide it.
  std::multiset<std::u16string> expected;
  for (const auto& name : Names()) {
    // The returned store is dropped at once, so the listing has to recover the name without an
    // open store to ask.
    crypto::CertStore::OpenSystem(Location::CurrentUser, name);
    // A lone surrogate cannot be written as UTF-8; it comes back as U+FFFD.
    expected.insert(name.size() == 1 && name[0] == 0xD800 ? std::u16string(u"\uFFFD") : name);
  }
  auto listed = crypto::ListSystemStores(Location::CurrentUser);
  EXPECT_EQ(std::multiset<std::u16string>(listed.begin(), listed.end()), expected);
}

TEST(StoreNames, LocationsAreSeparate) {
  testsupport::ScopedStoreRoot root;
  auto user = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Root");
  // Checked before the machine's store is opened, because opening creates it. This shows that the
  // user's Root did not bring one into being for the machine.
  EXPECT_FALSE(crypto::SystemStoreExists(Location::LocalMachine, u"Root"));
  auto machine = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  EXPECT_NE(user->Directory(), machine->Directory());
  // These folder names are a fixed layout: the privilege tests build user and keys folders by hand
  // and expect the program to use them.
  EXPECT_EQ(root.path() / "user", crypto::StoreLocationRoot(Location::CurrentUser));
  EXPECT_EQ(root.path() / "machine", crypto::StoreLocationRoot(Location::LocalMachine));
  EXPECT_EQ(root.path() / "keys", crypto::KeyContainerRoot());
}

TEST(ContainerNames, EachNameHasItsOwnContainerInsideTheRoot) {
  testsupport::ScopedStoreRoot root;
  std::set<fs::path> folders;
  for (const auto& name : Names()) {
    // Create refuses a name that is already taken, so this loop also relies on the entries of
    // Names() being distinct.
    auto container = crypto::KeyContainer::Create(name);
    SCOPED_TRACE(container.Directory().string());
    EXPECT_TRUE(DirectlyInside(container.Directory(), crypto::KeyContainerRoot()));
    EXPECT_TRUE(folders.insert(container.Directory()).second);
    EXPECT_TRUE(crypto::KeyContainer::Exists(name));
    EXPECT_EQ(crypto::KeyContainer::Open(name).Directory(), container.Directory());
  }
  for (const auto& [first, second] : SameName()) {
    // The loop above already made these containers in one case or the other, except Trust, which
    // is created here. Exists ignores case, so ROOT is found as Root.
    if (!crypto::KeyContainer::Exists(first)) crypto::KeyContainer::Create(first);
    EXPECT_EQ(crypto::KeyContainer::Open(second).Directory(), crypto::KeyContainer::Open(first).Directory());
    // Create does not fall back to opening an existing container, even when the name is spelled in
    // another case.
    EXPECT_THROW(crypto::KeyContainer::Create(second), crypto::Error);
  }
  std::set<fs::path> top;
  for (const auto& entry : fs::directory_iterator(root.path())) top.insert(entry.path().filename());
  EXPECT_EQ(top, std::set<fs::path>{"keys"});
}

// A store or container folder planted as a symbolic link is never followed, so no write lands
// where the link points (under sudo that could be anywhere root may write).
TEST(PlantedLinks, AreRefusedAndNothingIsWrittenThroughThem) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir elsewhere;
  // Opening these first makes both parent folders, where the links are then planted. They are also
  // the genuine entries that the listings must still return.
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Other");
  auto container = crypto::KeyContainer::Create(u"Other");
  // The link sits where the store My would have its folder, which relies on a plain name being
  // stored in lower case. If that naming changed, the open below would miss the link and succeed.
  const fs::path storeLink = store->Directory().parent_path() / "my";
  const fs::path keysLink = container.Directory().parent_path() / "planted";
  // The target is a real, empty folder, so a followed link would work and leave files behind for
  // the last check to find.
  fs::create_directory_symlink(elsewhere.path(), storeLink);
  fs::create_directory_symlink(elsewhere.path(), keysLink);

  try {
    crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
    ADD_FAILURE() << "a linked store folder was opened";
  } catch (const crypto::Error& e) {
    EXPECT_EQ(e.code(), kernel::ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
  }
  // Looking and listing do not throw for a linked folder; they treat it as absent. Only opening
  // reports the error.
  EXPECT_FALSE(crypto::SystemStoreExists(Location::CurrentUser, u"My"));
  EXPECT_EQ(crypto::ListSystemStores(Location::CurrentUser), std::vector<std::u16string>{u"Other"});
  EXPECT_EQ(crypto::CertOpenSystemStore(nullptr, u"my"), nullptr);

  EXPECT_FALSE(crypto::KeyContainer::Exists(u"Planted"));
  EXPECT_THROW(crypto::KeyContainer::Open(u"Planted"), crypto::Error);
  EXPECT_THROW(crypto::KeyContainer::Create(u"Planted"), crypto::Error);
  crypto::ProviderHandle provider;
  // The handle functions report refusal through their result instead of throwing. Both paths are
  // tried: opening an existing container, then making a new one.
  EXPECT_FALSE(crypto::CryptAcquireContext(provider, u"planted", crypto::PROV_RSA_FULL, 0));
  EXPECT_FALSE(crypto::CryptAcquireContext(provider, u"planted", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET));
  EXPECT_EQ(crypto::KeyContainer::List(), std::vector<std::u16string>{u"Other"});

  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
