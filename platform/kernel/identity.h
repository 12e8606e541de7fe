#pragma once
// Whose file-system identity a file operation runs with.
//
// Run as root on behalf of a user (sudo, pkexec), the program works in that user's places: the
// target folder, their stores, key containers and the folders leading there. Those operations
// run with the user's file-system identity (their uid, gid and supplementary groups), so root
// never creates, replaces or deletes anything there that the user could not, a link the user
// plants leads only where the user could go anyway, and what is made belongs to the user from
// its creation. Everything else keeps the process's own identity.
//
// The identity is that of the calling thread only (Linux keeps credentials per thread); the
// rest of the process is not affected.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace kernel {

struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user the process works for while it runs as root on their behalf: SUDO_UID (with the
// group of their password entry, else SUDO_GID), or PKEXEC_UID. Nullopt when the process is
// not root, or was not started for another user.
std::optional<UserIdentity> InvokingUser();

// For its lifetime, the calling thread's file operations run as the invoking user; nothing
// changes when there is none. Scopes nest: each puts back what it found.
class ActAsUser {
 public:
  ActAsUser();
  ~ActAsUser();
  ActAsUser(const ActAsUser&) = delete;
  ActAsUser& operator=(const ActAsUser&) = delete;

 private:
  friend class ActAsSelf;
  struct Saved {
    uid_t fsuid;
    gid_t fsgid;
    std::vector<gid_t> groups;
    bool acting;  // whether the thread acted as another user before
  };
  std::optional<Saved> saved_;
};

// For its lifetime, the calling thread's file operations run with the process's own identity
// again (root's, for the local machine's stores), also inside an ActAsUser scope.
class ActAsSelf {
 public:
  ActAsSelf();
  ~ActAsSelf();
  ActAsSelf(const ActAsSelf&) = delete;
  ActAsSelf& operator=(const ActAsSelf&) = delete;

 private:
  std::optional<ActAsUser::Saved> saved_;
};

// True while the calling thread's file operations run with an identity other than the
// process's own.
bool ActingAsAnotherUser();

// True when the process has root's rights: it was started by root for root. (A program started
// as root for a user has become that user before it asks; see SeparatePrivileges.)
bool IsRoot();

}  // namespace kernel
