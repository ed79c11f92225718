# Warning and sanitizer flags shared by every target of the project.
add_library(zrn_flags INTERFACE)
target_compile_options(zrn_flags INTERFACE -Wall -Wextra -Wpedantic)
if(ZRN_WERROR)
  target_compile_options(zrn_flags INTERFACE -Werror)
endif()
if(ZRN_SANITIZE)
  target_compile_options(zrn_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
  # GCC's flow analysis reports false uses of uninitialised values inside the standard
  # library's headers (std::regex) once the sanitizers instrument them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zrn_flags INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_link_options(zrn_flags INTERFACE -fsanitize=address,undefined)
endif()
if(ZRN_TSAN)
  # -Wno-tsan: GCC warns that ThreadSanitizer cannot see std::atomic_thread_fence, which
  # Boost.Asio's headers use; with -Werror that warning alone would break the build.
  target_compile_options(zrn_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer
                                             $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(zrn_flags INTERFACE -fsanitize=thread)
endif()
if(ZRN_BUILD_FUZZ)
  # Coverage instrumentation for the whole library; the fuzz targets add the fuzzer main.
  target_compile_options(zrn_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer)
  target_link_options(zrn_flags INTERFACE -fsanitize=address,undefined)
endif()
