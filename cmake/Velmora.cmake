# Shared settings of the project's own targets.

add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra)
if(VELMORA_WERROR)
  target_compile_options(velmora_options INTERFACE -Werror)
endif()
if(VELMORA_SANITIZE)
  target_compile_options(velmora_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# velmora_library(NAME <target> DIRS <dir>... [EXCLUDE <dir>...] [LIBS <libs>...] [SHARED])
# A static (or, with SHARED, a shared) library of every .cpp below the given source folders,
# except those below the excluded ones.
function(velmora_library)
  cmake_parse_arguments(ARG "SHARED" "NAME" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/")
  endforeach()
  if(ARG_SHARED)
    add_library(${ARG_NAME} SHARED ${sources})
    install(TARGETS ${ARG_NAME} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  else()
    add_library(${ARG_NAME} STATIC ${sources})
  endif()
  target_include_directories(${ARG_NAME} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS} PRIVATE velmora_options)
endfunction()

# velmora_program(NAME <target> SOURCES <files>... [LIBS <libs>...])
# A program: built into build/bin and installed into <prefix>/bin, beside <prefix>/share/velmora
# where it finds its data files.
include(GNUInstallDirs)
function(velmora_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} velmora_options)
  add_dependencies(${ARG_NAME} velmora_data)
  # The suite's shared libraries lie in <prefix>/lib… beside <prefix>/bin.
  set_target_properties(${ARG_NAME} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${ARG_NAME} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()
