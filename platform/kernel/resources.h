#pragma once
// The program's embedded resources: raw bytes compiled into the binary, found by name and type.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kernel {

// Windows resource type numbers, kept so a resource is named as the program names it.
enum class ResourceType : unsigned { RCData = 10 };

// The bytes of a resource, in place in the loaded program image; nullopt when there is none.
std::optional<std::span<const std::byte>> FindResource(std::u16string_view name, ResourceType type);

// Makes bytes findable as a resource. The generated resource table of the program calls it
// before main; tests call it to put bytes of their own in a resource's place. The bytes are not
// copied and must outlive their registration.
void RegisterResource(std::u16string name, ResourceType type, std::span<const std::byte> bytes);
void UnregisterResource(std::u16string_view name, ResourceType type);

}  // namespace kernel
