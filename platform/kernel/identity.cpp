#include "platform/kernel/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kernel {
namespace {

// A group is not known for a user without a password entry and without SUDO_GID; the
// system's overflow group owns nothing, so their files end up with no one's group.
constexpr gid_t kNoGroup = 65534;

std::optional<std::uint32_t> ParseId(const char* text) {
  if (!text || !*text) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value == static_cast<std::uint32_t>(-1)) return std::nullopt;
  return value;
}

struct PasswordEntry {
  std::string name;
  gid_t gid;
};

// What is looked up once for each key and then kept for the life of the program. One lock
// guards the list and the lookup; a lookup happens once for each key.
template <typename Key, typename Value>
class LookedUpOnce {
 public:
  template <typename Lookup>
  Value Get(const Key& key, Lookup&& lookup) {
    std::lock_guard lock(mutex_);
    for (const auto& [known, value] : known_)
      if (known == key) return value;
    Value value = lookup();
    known_.emplace_back(key, value);
    return value;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Key, Value>> known_;
};

// Looked up once per user, as the groups below: every switch to the user's identity asks for
// it, and the password database reads and parses a file at each question.
std::optional<PasswordEntry> EntryOf(uid_t uid) {
  static LookedUpOnce<uid_t, std::optional<PasswordEntry>> entries;
  return entries.Get(uid, [uid]() -> std::optional<PasswordEntry> {
    // getpwuid_r keeps us clear of the static buffer that other code may be using.
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return PasswordEntry{found->pw_name ? found->pw_name : "", found->pw_gid};
  });
}

// The user's supplementary groups, as a login of theirs would have them. Looked up once per
// user: the group database does not change under a running program in any way that matters.
std::vector<gid_t> GroupsOf(const UserIdentity& user) {
  static LookedUpOnce<std::pair<uid_t, gid_t>, std::vector<gid_t>> groupLists;
  return groupLists.Get({user.uid, user.gid}, [&user] {
    std::vector<gid_t> groups{user.gid};
    if (auto entry = EntryOf(user.uid); entry && !entry->name.empty()) {
      int count = 32;
      std::vector<gid_t> list(static_cast<std::size_t>(count));
      while (getgrouplist(entry->name.c_str(), user.gid, list.data(), &count) < 0) {
        if (count <= static_cast<int>(list.size())) count = static_cast<int>(list.size()) * 2;
        list.resize(static_cast<std::size_t>(count));
      }
      list.resize(static_cast<std::size_t>(count));
      groups = std::move(list);
    }
    return groups;
  });
}

thread_local bool acting = false;
thread_local UserIdentity ownIds{};
thread_local std::vector<gid_t> ownGroups;

// setfsuid reports no failure; it gives the previous value. Asking with -1 changes nothing.
uid_t CurrentFsuid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsgid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

std::vector<gid_t> CurrentGroups() {
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0) groups.resize(static_cast<std::size_t>(::getgroups(count, groups.data())));
  return groups;
}

// The C library's setgroups changes every thread of the process; the system call itself
// changes the calling thread only, as setfsuid and setfsgid do.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Groups first: once the file-system uid is no longer 0, the thread keeps the right to change
// its groups, but not its file rights.
void Apply(uid_t fsuid, gid_t fsgid, const std::vector<gid_t>& groups) {
  const bool groupsSet = SetThreadGroups(groups);
  ::setfsgid(fsgid);
  ::setfsuid(fsuid);
  if (!groupsSet || CurrentFsuid() != fsuid || CurrentFsgid() != fsgid)
    throw std::system_error(EPERM, std::generic_category(),
                            "Cannot take on the file-system identity of user " + std::to_string(fsuid));
}

// Going back to the own identity: the uid first, which gives the thread its file rights back.
void Restore(uid_t fsuid, gid_t fsgid, const std::vector<gid_t>& groups) noexcept {
  ::setfsuid(fsuid);
  ::setfsgid(fsgid);
  SetThreadGroups(groups);
}

}  // namespace

std::optional<UserIdentity> InvokingUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<std::uint32_t> uid = ParseId(std::getenv("SUDO_UID"));
  const bool viaSudo = uid.has_value();
  if (!uid) uid = ParseId(std::getenv("PKEXEC_UID"));
  if (!uid || *uid == 0) return std::nullopt;
  UserIdentity user{static_cast<uid_t>(*uid), kNoGroup};
  if (auto entry = EntryOf(user.uid)) {
    user.gid = entry->gid;
  } else if (viaSudo) {
    if (auto gid = ParseId(std::getenv("SUDO_GID"))) user.gid = static_cast<gid_t>(*gid);
  }
  return user;
}

ActAsUser::ActAsUser() {
  const std::optional<UserIdentity> user = InvokingUser();
  if (!user) return;
  Saved saved{CurrentFsuid(), CurrentFsgid(), CurrentGroups(), acting};
  if (!acting) {
    ownIds = {saved.fsuid, saved.fsgid};
    ownGroups = saved.groups;
  }
  try {
    Apply(user->uid, user->gid, GroupsOf(*user));
  } catch (...) {
    Restore(saved.fsuid, saved.fsgid, saved.groups);
    throw;
  }
  acting = true;
  saved_ = std::move(saved);
}

ActAsUser::~ActAsUser() {
  if (!saved_) return;
  Restore(saved_->fsuid, saved_->fsgid, saved_->groups);
  acting = saved_->acting;
}

ActAsSelf::ActAsSelf() {
  if (!acting) return;
  saved_ = ActAsUser::Saved{CurrentFsuid(), CurrentFsgid(), CurrentGroups(), acting};
  Restore(ownIds.uid, ownIds.gid, ownGroups);
  acting = false;
}

ActAsSelf::~ActAsSelf() {
  if (!saved_) return;
  try {
    Apply(saved_->fsuid, saved_->fsgid, saved_->groups);
  } catch (...) {
    // The code after this scope works in the user's places believing it is the user; going
    // on as root there is the one thing that must not happen.
    std::abort();
  }
  acting = true;
}

bool ActingAsAnotherUser() { return acting; }

bool IsRoot() { return ::geteuid() == 0; }

}  // namespace kernel
