# The vendor's modem libraries (libsubscred) and QMI client library (proxcal).
# With ANDROID_VENDOR_LIBS, a folder of the vendor's prebuilt .so files, the
# deliverables link against those; without it, against link-only stubs
# generated at build time from the vendor headers' "Library:" lines. Either
# way the targets are modem_vendor and qmi, as in the host build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ANDROID_VENDOR_LIBS "$ENV{ANDROID_VENDOR_LIBS}" CACHE PATH
    "Folder of the vendor's prebuilt libraries (empty: link-only stubs)")

set(vendor_stubs_tool ${CMAKE_CURRENT_SOURCE_DIR}/vendor_stubs.py)
set(vendor_stub_dir ${CMAKE_CURRENT_BINARY_DIR}/vendor-stubs)

# vendor_libraries(<target> INCLUDE <dir> HEADERS ...): <target> carries the
# include folder and links every library that the headers name.
function(vendor_libraries target)
  cmake_parse_arguments(V "" "INCLUDE" "HEADERS" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${V_HEADERS})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${vendor_stubs_tool} --list ${V_HEADERS}
                  OUTPUT_VARIABLE libs ERROR_VARIABLE error RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${error}")
  endif()
  string(REPLACE "\n" ";" libs "${libs}")
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${V_INCLUDE})
  set(stub_sources "")
  foreach(lib IN LISTS libs)
    set(lib_target vendor_${lib})
    if(ANDROID_VENDOR_LIBS)
      set(file ${ANDROID_VENDOR_LIBS}/${lib}.so)
      if(NOT EXISTS ${file})
        message(FATAL_ERROR "ANDROID_VENDOR_LIBS has no ${lib}.so (looked for ${file})")
      endif()
      add_library(${lib_target} SHARED IMPORTED)
      # Linked by name, so that NEEDED says ${lib}.so even if the file has no SONAME.
      set_target_properties(${lib_target} PROPERTIES IMPORTED_LOCATION ${file}
                            IMPORTED_NO_SONAME ON)
    else()
      set(source ${vendor_stub_dir}/${lib}.c)
      list(APPEND stub_sources ${source})
      add_library(${lib_target} SHARED ${source})
      set_target_properties(${lib_target} PROPERTIES PREFIX "" OUTPUT_NAME ${lib}
                            LIBRARY_OUTPUT_DIRECTORY ${vendor_stub_dir})
    endif()
    target_link_libraries(${target} INTERFACE ${lib_target})
  endforeach()
  if(stub_sources)
    add_custom_command(OUTPUT ${stub_sources}
      COMMAND ${Python3_EXECUTABLE} ${vendor_stubs_tool} --out ${vendor_stub_dir} ${V_HEADERS}
      DEPENDS ${vendor_stubs_tool} ${V_HEADERS}
      COMMENT "Link-only stubs of the libraries in ${target}'s headers")
  endif()
endfunction()

set(modem_include ${PROJECT_SOURCE_DIR}/platform/modem/include)
file(GLOB modem_headers ${modem_include}/modem/vendor/*.h)
vendor_libraries(modem_vendor INCLUDE ${modem_include} HEADERS ${modem_headers})

set(qmi_include ${PROJECT_SOURCE_DIR}/platform/qmi/include)
vendor_libraries(qmi INCLUDE ${qmi_include} HEADERS ${qmi_include}/qmi/qmi_client.h)
