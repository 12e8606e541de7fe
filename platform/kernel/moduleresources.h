#pragma once
// The resources a platform keeps in the program's own image, beside those registered with
// RegisterResource: on Windows the module's resources, on Linux none (the build registers each
// resource it compiles in).
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/kernel/resources.h"

namespace kernel {

std::optional<std::span<const std::byte>> FindModuleResource(std::u16string_view name, ResourceType type);

}  // namespace kernel
