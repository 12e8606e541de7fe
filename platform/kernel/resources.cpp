// The program's resources: the bytes registered by name and type (the generated resource table
// before main, tests in a resource's place) are found first, then what the platform keeps in
// the program's own image.
#include "platform/kernel/resources.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel/moduleresources.h"

namespace kernel {
namespace {

struct Table {
  std::mutex lock;
  std::map<std::pair<std::u16string, unsigned>, std::span<const std::byte>, std::less<>> entries;
};

// Function-local so that registrations made by other translation units' static initialisers
// never meet an unconstructed table.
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
  return FindModuleResource(name, type);
}

void RegisterResource(std::u16string name, ResourceType type, std::span<const std::byte> bytes) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  // A second registration under the same name and type replaces the first, and unregistering does
  // not bring the first back.
  t.entries.insert_or_assign(std::pair{std::move(name), static_cast<unsigned>(type)}, bytes);
}

void UnregisterResource(std::u16string_view name, ResourceType type) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  t.entries.erase(std::pair{std::u16string(name), static_cast<unsigned>(type)});
}

}  // namespace kernel
