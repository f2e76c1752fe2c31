# Project-wide compile settings applied to every target we own.
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_compile_definitions(velmora_options INTERFACE
  QT_NO_KEYWORDS)
if(VELMORA_WERROR)
  target_compile_options(velmora_options INTERFACE -Werror)
endif()
if(VELMORA_SANITIZE)
  target_compile_options(velmora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()
# Fuzzing: every library we own reports its coverage to libFuzzer, under
# ASan and UBSan; only the fuzz targets link libFuzzer's own main. clang 14
# cannot build coroutines with UBSan's function check, so that one is off.
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang.")
  endif()
  target_compile_options(velmora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize=function -fno-sanitize-recover=undefined)
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()
# Link only the libraries a binary uses, also where the compiler's sanitizer
# setup turns Debian's default off: what the program loads is what the
# acknowledgements name.
target_link_options(velmora_options INTERFACE -Wl,--as-needed)

# Sources of a layer: every .cpp in its folder (one file pair per chief type).
function(velmora_glob_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# A layer library from every source in its folder. An empty layer is an
# interface target, so later layers can link it before it has code.
function(velmora_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velmora_glob_sources(_sources ${CMAKE_CURRENT_SOURCE_DIR})
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC velmora_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE velmora_options ${ARG_DEPS})
  endif()
endfunction()
