# pellivor_embed_resource(TARGET <object-or-exe target> NAME <resource name> TYPE <number>
#                         FILE <path or generator expression> [DEPENDS <target>])
# Compiles a file's bytes into TARGET (with .incbin, so nothing is copied at run time) and
# registers them before main under NAME and TYPE, for kernel::FindResource.
function(pellivor_embed_resource)
  cmake_parse_arguments(ARG "" "TARGET;NAME;TYPE;FILE;DEPENDS" "" ${ARGN})
  set(sym "pellivor_resource_${ARG_NAME}_${ARG_TYPE}")
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${sym}.S")
  set(asm_in "${CMAKE_CURRENT_BINARY_DIR}/${sym}.S.in")
  set(reg "${CMAKE_CURRENT_BINARY_DIR}/${sym}.cpp")
  file(GENERATE OUTPUT "${asm_in}" CONTENT
"    .section .rodata.${sym},\"a\"
    .balign 16
    .global ${sym}_begin
    .global ${sym}_end
${sym}_begin:
    .incbin \"${ARG_FILE}\"
${sym}_end:
    .section .note.GNU-stack,\"\",@progbits
")
  file(GENERATE OUTPUT "${reg}" CONTENT
"// Generated: registers the embedded resource ${ARG_NAME}.
#include \"platform/kernel/resources.h\"
extern \"C\" const std::byte ${sym}_begin[];
extern \"C\" const std::byte ${sym}_end[];
namespace {
const bool registered = [] {
  kernel::RegisterResource(u\"${ARG_NAME}\", static_cast<kernel::ResourceType>(${ARG_TYPE}),
                           {${sym}_begin, static_cast<std::size_t>(${sym}_end - ${sym}_begin)});
  return true;
}();
}  // namespace
")
  # The assembly is copied anew whenever the embedded file changes, so the object that
  # .incbin-s it is rebuilt too.
  add_custom_command(OUTPUT "${asm}"
    COMMAND ${CMAKE_COMMAND} -E copy "${asm_in}" "${asm}"
    DEPENDS "${asm_in}" ${ARG_DEPENDS}
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${asm}" "${reg}")
endfunction()
