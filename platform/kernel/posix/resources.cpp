// The program's resources on Linux: the build compiles each one in and registers it before main
// (cmake/EmbedResource.cmake), so the image holds none to find beside them.
#include "platform/kernel/moduleresources.h"

namespace kernel {

std::optional<std::span<const std::byte>> FindModuleResource(std::u16string_view, ResourceType) { return std::nullopt; }

}  // namespace kernel
