# The project's build rules that more than one folder uses.

# The bundled table: its name, the file, and where it is served from.
set(PALETTE_TABLE_NAME EYE_SENSITIVITY_XYZ.TXT)
set(PALETTE_BUNDLED_TABLE ${PROJECT_SOURCE_DIR}/data/${PALETTE_TABLE_NAME})
set(PALETTE_TABLE_SERVER_PATH /pg/Algoritmy/03_barva/Palettes/${PALETTE_TABLE_NAME})
# A download goes to a file beside the table named the table's name, this and
# a unique ending, until it replaces the table; the Windows uninstaller
# deletes what one cut short left.
set(PALETTE_PARTIAL_DOWNLOAD_SUFFIX .download-)

# palette_place_table(TARGET [DIRECTORY dir])
# Puts the bundled table into DIRECTORY (the target's output folder by
# default) whenever TARGET is built. Copied only when the bundled file
# changes, so that a table downloaded there since is not overwritten by a
# rebuild.
function(palette_place_table target)
  cmake_parse_arguments(arg "" "DIRECTORY" "" ${ARGN})
  if(NOT arg_DIRECTORY)
    get_target_property(arg_DIRECTORY ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT arg_DIRECTORY)
      get_target_property(arg_DIRECTORY ${target} BINARY_DIR)
    endif()
  endif()
  set(placed ${arg_DIRECTORY}/${PALETTE_TABLE_NAME})
  # One rule per folder, whichever target asked first.
  string(MD5 key "${placed}")
  get_property(placer GLOBAL PROPERTY palette_table_placer_${key})
  if(NOT placer)
    set(placer ${target}_table)
    set_property(GLOBAL PROPERTY palette_table_placer_${key} ${placer})
    add_custom_command(
      OUTPUT ${placed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_DIRECTORY}
      COMMAND ${CMAKE_COMMAND} -E copy ${PALETTE_BUNDLED_TABLE} ${placed}
      DEPENDS ${PALETTE_BUNDLED_TABLE}
      COMMENT "Placing the eye-sensitivity table in ${arg_DIRECTORY}")
    add_custom_target(${placer} DEPENDS ${placed})
  endif()
  add_dependencies(${target} ${placer})
endfunction()

# palette_find_mpfr()
# MPFR, the correctly rounded reference for sine and cosine (Debian
# libmpfr-dev; there is none for MinGW): the target MPFR::mpfr where it is
# found, for the arithmetic tests and the tool that finds their hard cases.
function(palette_find_mpfr)
  if(TARGET MPFR::mpfr)
    return()
  endif()
  find_library(MPFR_LIBRARY mpfr)
  find_library(GMP_LIBRARY gmp)
  find_path(MPFR_INCLUDE_DIR mpfr.h)
  if(MPFR_LIBRARY AND GMP_LIBRARY AND MPFR_INCLUDE_DIR)
    add_library(MPFR::mpfr INTERFACE IMPORTED GLOBAL)
    set_target_properties(MPFR::mpfr PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${MPFR_INCLUDE_DIR}
                                                INTERFACE_LINK_LIBRARIES "${MPFR_LIBRARY};${GMP_LIBRARY}")
  endif()
endfunction()
