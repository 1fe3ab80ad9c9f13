# SPDX-License-Identifier: MIT
# The environment that runs a program on the real stack: the shipped
# libvelmo_usb.so over Debian's libusb 0.1, against usbfs nodes that
# umockdev emulates (sim/usbfs), under umockdev's preload. How each
# configuration runs such a program:
#   plain   umockdev's preload.
#   address libasan first (ASan insists on coming first in the library list),
#           then umockdev's preload.
#   thread  umockdev's preload; TSan ignores what its interceptors see inside
#           the uninstrumented glib and umockdev, whose GMutex locks it cannot
#           see, so only the project's own code is checked.
# Sets out_var to that environment, or to nothing (saying why) where it
# cannot be had.
function(velmo_umockdev_environment out_var)
  set(${out_var} "" PARENT_SCOPE)
  find_library(UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 umockdev-preload)
  if(NOT UMOCKDEV_PRELOAD)
    message(STATUS "no real stack: libumockdev-preload.so.0 not found (package umockdev)")
    return()
  endif()
  set(environment "LD_PRELOAD=${UMOCKDEV_PRELOAD}")
  if(VELMO_SANITIZE STREQUAL "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${asan_runtime}" OR NOT EXISTS "${asan_runtime}")
      message(STATUS "no real stack: ASan runtime not found, and it must be preloaded first")
      return()
    endif()
    set(environment "LD_PRELOAD=${asan_runtime}:${UMOCKDEV_PRELOAD}")
  elseif(VELMO_SANITIZE STREQUAL "thread")
    list(APPEND environment "TSAN_OPTIONS=ignore_noninstrumented_modules=1")
  endif()
  set(${out_var} "${environment}" PARENT_SCOPE)
endfunction()
