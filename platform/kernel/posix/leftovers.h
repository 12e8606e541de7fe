#pragma once
// Temporary files and folders that writers leave when they are killed, and how a repair tells
// them from those of writers still at work.
//
// A writer claims the temporary it fills: it holds an exclusive lock (flock) on an open
// descriptor of it until the temporary has its final name or is removed. The lock goes with the
// process, so a temporary that nobody claims was left by a writer that is gone, however young it
// is; a repair removes only those, and never one that a live writer holds.
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace kernel {

// Takes the claim on `fd`, the descriptor of a temporary just made, waiting while a repair looks
// at it. False when a repair removed the temporary before the claim was taken: make a new one.
bool ClaimStaged(int fd);

enum class StagedState {
  Claimed,    // a live writer holds it
  Unclaimed,  // its writer is gone (removed unless only asked)
  Gone,       // nothing, or something else by now, has the name
};

// Removes the file or folder `path` (a folder with everything in it) when no writer claims it;
// with `onlyTell` it is only said. A symbolic link is never followed: it is Unclaimed.
StagedState RemoveUnclaimed(const std::filesystem::path& path, bool onlyTell, std::error_code& error);

// Whether a file name is one the certificate tool stages its files under.
bool IsToolStagedName(std::string_view name);

// The certificate tool's staged files in `folder` that no writer claims: removed (unless
// `onlyTell`), and named in the result. A folder that cannot be read gives none.
std::vector<std::filesystem::path> RemoveUnclaimedToolFiles(const std::filesystem::path& folder, bool onlyTell);

}  // namespace kernel
