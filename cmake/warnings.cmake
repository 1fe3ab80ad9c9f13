# SPDX-License-Identifier: MIT
# The project's warnings, in one place, for the project and for fuzz/'s own.
# velmo_warnings() gives every file the directory builds the common set, as
# errors with VELMO_WERROR (CI); velmo_strict_warnings(target...) holds the
# project's own code to two more: a narrowing conversion is where a length
# or a byte of a frame goes wrong, and a shadowed name where a lock or a
# count is taken for another.
option(VELMO_WERROR "Treat compiler warnings as errors" OFF)

function(velmo_warnings)
  add_compile_options(-Wall -Wextra -Wpedantic $<$<BOOL:${VELMO_WERROR}>:-Werror>)
endfunction()

function(velmo_strict_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wconversion -Wshadow)
  endforeach()
endfunction()
