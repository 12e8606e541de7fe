// The program's resources on Win32: those of its own module, found by name and type with
// FindResourceW and read in place in the loaded image (after the registered ones).
#include "platform/kernel/win32/win32.h"

#include <string>

#include "platform/kernel/moduleresources.h"

namespace kernel {

std::optional<std::span<const std::byte>> FindModuleResource(std::u16string_view name, ResourceType type) {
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

}  // namespace kernel
