# Cross toolchain for Windows x86-64: Debian's mingw-w64 GCC (posix threads), static runtime,
# libraries from scripts/windows-deps, test executables run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_host x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_host}-windres)
set(CMAKE_AR ${_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_host}-ranlib CACHE FILEPATH "")

# Where scripts/windows-deps left the libraries: given on the command line, else its default cache.
if(NOT KESTRAVA_WINDOWS_DEPS)
  if(DEFINED ENV{KESTRAVA_WINDOWS_DEPS})
    set(KESTRAVA_WINDOWS_DEPS $ENV{KESTRAVA_WINDOWS_DEPS})
  elseif(DEFINED ENV{KESTRAVA_CACHE})
    set(KESTRAVA_WINDOWS_DEPS $ENV{KESTRAVA_CACHE}/windows/current)
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KESTRAVA_WINDOWS_DEPS $ENV{XDG_CACHE_HOME}/kestrava/windows/current)
  elseif("$ENV{USER}" STREQUAL "root" OR "$ENV{HOME}" STREQUAL "/root")
    set(KESTRAVA_WINDOWS_DEPS /var/cache/kestrava/windows/current)
  else()
    set(KESTRAVA_WINDOWS_DEPS $ENV{HOME}/.cache/kestrava/windows/current)
  endif()
endif()
set(KESTRAVA_WINDOWS_DEPS ${KESTRAVA_WINDOWS_DEPS} CACHE PATH "Prefix of the Windows libraries")
# try_compile projects see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRAVA_WINDOWS_DEPS)

# Search the mingw sysroot and the dependency prefix only, never the build machine's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${_host} ${KESTRAVA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${KESTRAVA_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(OPENSSL_ROOT_DIR ${KESTRAVA_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS ON)
set(ICU_ROOT ${KESTRAVA_WINDOWS_DEPS})
# Boost's headers are shared with the Linux build, through a folder that holds nothing else.
set(Boost_INCLUDE_DIR ${KESTRAVA_WINDOWS_DEPS}/include-boost)
set(Boost_NO_BOOST_CMAKE ON)

# Windows 10 APIs; Asio needs the version stated. One static executable, no runtime DLLs to ship.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Object files of the Beast and Boost.JSON sources exceed the default section count.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# Each build tree keeps its own Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine)
