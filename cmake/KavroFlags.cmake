# Compiler settings shared by every target of the project.

# Same floating-point choices on every target: no fused multiply-add contraction,
# no fast-math, so that armhf and x86-64 produce the same bytes.
add_compile_options(-ffp-contract=off -fno-fast-math)

# 64-bit file offsets and inode numbers everywhere: on 32-bit targets stat() and
# readdir() otherwise fail with EOVERFLOW on file systems with large inode numbers.
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(KAVRO_SANITIZE STREQUAL "address")
  set(_kavro_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
elseif(KAVRO_SANITIZE STREQUAL "thread")
  set(_kavro_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(KAVRO_SANITIZE STREQUAL "fuzzer")
  set(_kavro_san -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(NOT KAVRO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown KAVRO_SANITIZE='${KAVRO_SANITIZE}'")
endif()
if(_kavro_san)
  add_compile_options(${_kavro_san})
  if(NOT KAVRO_SANITIZE STREQUAL "fuzzer")
    add_link_options(${_kavro_san})
  else()
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Warnings as errors for the project's own code.
function(kavro_library_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wno-missing-field-initializers
    # clang (the fuzz preset) spells GCC's -Wshadow=local differently.
    $<IF:$<CXX_COMPILER_ID:Clang>,-Wshadow-uncaptured-local,-Wshadow=local>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
endfunction()

# Shared libraries built with sanitizers leave the runtime to the executable.
function(kavro_sanitizer_link target)
  if(KAVRO_SANITIZE STREQUAL "address" OR KAVRO_SANITIZE STREQUAL "thread")
    target_link_options(${target} PRIVATE -Wl,--allow-shlib-undefined)
  endif()
endfunction()
