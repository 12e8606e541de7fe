// The program's resources on Win32: those of its own module, found by name and type with
// FindResourceW and read in place in the loaded image. Tests may put bytes of their own in a
// resource's place (RegisterResource), which are found first.
#include "platform/kernel/win32/win32.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel/resources.h"

namespace kernel {
namespace {

struct Table {
  std::mutex lock;
  std::map<std::pair<std::u16string, unsigned>, std::span<const std::byte>, std::less<>> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

std::optional<std::span<const std::byte>> FindResource(std::u16string_view name, ResourceType type) {
  {
    auto& t = table();
    std::lock_guard guard(t.lock);
    if (auto it = t.entries.find(std::pair{std::u16string(name), static_cast<unsigned>(type)}); it != t.entries.end())
      return it->second;
  }
  if (name.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  const std::u16string wanted(name);
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(self, win32::Wide(wanted), MAKEINTRESOURCEW(static_cast<unsigned>(type)));
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(self, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  // A view of the loaded image: it lasts as long as the program, and nothing is copied.
  return std::span<const std::byte>(static_cast<const std::byte*>(bytes), ::SizeofResource(self, found));
}

void RegisterResource(std::u16string name, ResourceType type, std::span<const std::byte> bytes) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  t.entries.insert_or_assign(std::pair{std::move(name), static_cast<unsigned>(type)}, bytes);
}

void UnregisterResource(std::u16string_view name, ResourceType type) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  t.entries.erase(std::pair{std::u16string(name), static_cast<unsigned>(type)});
}

}  // namespace kernel
