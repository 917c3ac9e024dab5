# hardware_module(<target> FILE <id.variant> SOURCES ... VERSION_SCRIPT <file> [LIBS ...]):
# a hardware module as the loader expects it: "<id>.<variant>.so" with no
# prefix, built with hidden visibility and a version script, so that the
# dynamic symbol table holds exactly the names the script makes global. The
# script is a file of the source tree, the same one that Android.bp names.
function(hardware_module target)
  cmake_parse_arguments(M "" "FILE;VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
  cmake_path(ABSOLUTE_PATH M_VERSION_SCRIPT OUTPUT_VARIABLE script)
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "hardware_module(${target}): version script ${script} not found")
  endif()
  add_library(${target} MODULE ${M_SOURCES})
  target_link_libraries(${target} PRIVATE hardware_headers android::log ${M_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${M_FILE} SUFFIX ".so"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  if(NOT HANDSET_FUZZ)
    # Every symbol resolved at link time, as on the handset (clang's fuzz
    # build leaves the sanitizer runtime to the executable that loads it).
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
