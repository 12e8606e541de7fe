# pellivor_add_module_folders(): adds the folder `support` first, then every other folder below
# the current one that has a CMakeLists.txt (one folder for each module tested or measured).
function(pellivor_add_module_folders)
  add_subdirectory(support)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(folder IN LISTS folders)
    if(NOT folder STREQUAL "support" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()
