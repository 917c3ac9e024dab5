# The seam between the deliverables and the stand-ins: a deliverable reaches
# the vendor's headers (a stand-in's include/) but never a stand-in's control
# headers (its control/), which only tests, tools and the demo link. Each
# probe compiles one header as one target does; the tests build the probes
# (never part of the build itself).
#
# seam_probe(<name> HEADER <include name> IN <include folder>
#            (LIKE <target> | LINKS <target>...) [REFUSED])
#   LIKE: with the target's own include folders and libraries, i.e. as the
#   deliverable compiles; LINKS: as a target linking those. REFUSED: the
#   compiler must not find the header. The header must exist in the folder,
#   so that a refusal is never a misspelt name.
set(seam_probes_built "")
set(seam_probes_refused "")

function(seam_probe name)
  cmake_parse_arguments(P "REFUSED" "HEADER;IN;LIKE" "LINKS" ${ARGN})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${P_IN}/${P_HEADER})
    message(FATAL_ERROR "seam probe ${name}: no ${P_HEADER} in ${P_IN}")
  endif()
  set(probe seam_probe_${name})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/seam_probe.cpp)
  target_compile_definitions(${probe} PRIVATE PROBE_HEADER="${P_HEADER}")
  if(P_LIKE)
    get_target_property(libs ${P_LIKE} LINK_LIBRARIES)
    if(libs)
      target_link_libraries(${probe} PRIVATE ${libs})
    endif()
    target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${P_LIKE},INCLUDE_DIRECTORIES>)
  endif()
  target_link_libraries(${probe} PRIVATE ${P_LINKS})
  if(P_REFUSED)
    set(seam_probes_refused ${seam_probes_refused} "${probe}=${P_HEADER}" PARENT_SCOPE)
  else()
    set(seam_probes_built ${seam_probes_built} ${probe} PARENT_SCOPE)
  endif()
endfunction()

# What the deliverables reach.
seam_probe(subscred_vendor LIKE subscred HEADER modem/vendor/gsdi.h IN platform/modem/include)
seam_probe(subscred_control LIKE subscred HEADER modem/sim.h IN platform/modem/control REFUSED)
seam_probe(proxcal_vendor LIKE proxcal_core HEADER qmi/qmi_client.h IN platform/qmi/include)
seam_probe(proxcal_control LIKE proxcal_core HEADER qmi/sim.h IN platform/qmi/control REFUSED)
seam_probe(compassd_simulator LIKE compassd_core HEADER qr5310/simulator.h IN platform/qr5310/control
           REFUSED)
seam_probe(compassd_sandbox LIKE compassd_core HEADER sandbox/sandbox.h IN platform/sandbox/include
           REFUSED)
seam_probe(lights_vendor LIKE lights_platform HEADER hardware/lights.h IN platform/include)
seam_probe(lights_loader LIKE lights_board HEADER hwloader/hwloader.h IN platform/hwloader/include
           REFUSED)
seam_probe(power_vendor LIKE power_platform HEADER hardware/power.h IN platform/include)
seam_probe(power_test_helpers LIKE power_platform HEADER testsupport/write_tap.h
           IN platform/testsupport/include REFUSED)

# The stand-ins' two faces (host builds only: the handset build has no stand-ins).
if(TARGET modem_control)
  seam_probe(modem_control LINKS modem_control HEADER modem/sim.h IN platform/modem/control)
  seam_probe(qmi_vendor LINKS qmi_vendor HEADER qmi/sim.h IN platform/qmi/control REFUSED)
  seam_probe(qmi_control LINKS qmi_control HEADER qmi/sim.h IN platform/qmi/control)
  seam_probe(qr5310_vendor LINKS qr5310_vendor HEADER qr5310/abi.h IN platform/qr5310/include)
  seam_probe(qr5310_vendor_simulator LINKS qr5310_vendor HEADER qr5310/simulator.h
             IN platform/qr5310/control REFUSED)
  seam_probe(qr5310_control LINKS qr5310_control HEADER qr5310/simulator.h IN platform/qr5310/control)
endif()

add_test(NAME seams.reached_headers_build
         COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${seam_probes_built})
add_test(NAME seams.control_headers_refused
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} "-DPROBES=${seam_probes_refused}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/SeamRefusals.cmake)
# One build tool at a time in this build folder.
set_tests_properties(seams.reached_headers_build seams.control_headers_refused PROPERTIES
                     RESOURCE_LOCK build_dir LABELS seams)
