# The Windows executable: a windowed program that opens no console, carries
# the program's icon as icon group 1000 and needs no DLL beyond Windows' own.

# The icon file is drawn by the program's own icon code, run on the build
# machine; in a cross build that is a separate project with the build
# machine's compiler.
include(ExternalProject)
set(make_icon_program ${CMAKE_BINARY_DIR}/make_icon/make_icon${CMAKE_HOST_EXECUTABLE_SUFFIX})
ExternalProject_Add(make_icon
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/make_icon
  BINARY_DIR ${CMAKE_BINARY_DIR}/make_icon
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  # The sub-build decides what changed; the icon is redrawn only when the
  # program that draws it was rebuilt.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${make_icon_program})

set(LAGORIN_ICON_FILE ${CMAKE_BINARY_DIR}/generated/lagorin.ico)
add_custom_command(OUTPUT ${LAGORIN_ICON_FILE}
  COMMAND ${make_icon_program} ${LAGORIN_ICON_FILE}
  DEPENDS make_icon ${make_icon_program}
  COMMENT "Drawing the program icon")

enable_language(RC)
set(resource_script ${CMAKE_BINARY_DIR}/generated/lagorin.rc)
configure_file(${CMAKE_SOURCE_DIR}/app/lagorin.rc.in ${resource_script} @ONLY)
set_source_files_properties(${resource_script} PROPERTIES OBJECT_DEPENDS ${LAGORIN_ICON_FILE})
target_sources(lagorin PRIVATE ${resource_script})

set_target_properties(lagorin PROPERTIES WIN32_EXECUTABLE ON)
if(MINGW)
  # A release build also leaves out the symbol tables, which would nearly
  # double the executable's size.
  target_link_options(lagorin PRIVATE -static -static-libgcc -static-libstdc++
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
