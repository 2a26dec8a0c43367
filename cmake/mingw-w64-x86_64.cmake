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

# The cache that scripts/windows-deps and scripts/windows-qt build into (scripts/lib/windows-cache.sh).
if(DEFINED ENV{KESTRAVA_CACHE})
  set(_kestrava_cache $ENV{KESTRAVA_CACHE}/windows)
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_kestrava_cache $ENV{XDG_CACHE_HOME}/kestrava/windows)
elseif("$ENV{USER}" STREQUAL "root" OR "$ENV{HOME}" STREQUAL "/root")
  set(_kestrava_cache /var/cache/kestrava/windows)
else()
  set(_kestrava_cache $ENV{HOME}/.cache/kestrava/windows)
endif()
# Where the libraries are: given on the command line or in the environment, else the cache's.
if(NOT KESTRAVA_WINDOWS_DEPS)
  if(DEFINED ENV{KESTRAVA_WINDOWS_DEPS})
    set(KESTRAVA_WINDOWS_DEPS $ENV{KESTRAVA_WINDOWS_DEPS})
  else()
    set(KESTRAVA_WINDOWS_DEPS ${_kestrava_cache}/current)
  endif()
endif()
# Qt for Windows, when scripts/windows-qt has built it: the desktop application builds with it.
if(NOT KESTRAVA_WINDOWS_QT)
  if(DEFINED ENV{KESTRAVA_WINDOWS_QT})
    set(KESTRAVA_WINDOWS_QT $ENV{KESTRAVA_WINDOWS_QT})
  else()
    set(KESTRAVA_WINDOWS_QT ${_kestrava_cache}/qt-current)
  endif()
endif()
set(KESTRAVA_WINDOWS_DEPS ${KESTRAVA_WINDOWS_DEPS} CACHE PATH "Prefix of the Windows libraries")
# try_compile projects see only what is listed here.
set(KESTRAVA_WINDOWS_QT ${KESTRAVA_WINDOWS_QT} CACHE PATH "Prefix of Qt for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRAVA_WINDOWS_DEPS KESTRAVA_WINDOWS_QT)

# Search the mingw sysroot and the dependency prefix only, never the build machine's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${_host} ${KESTRAVA_WINDOWS_DEPS})
set(_wine_path)
if(EXISTS ${KESTRAVA_WINDOWS_QT}/.complete)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESTRAVA_WINDOWS_QT})
  # A cross-built Qt runs its code generators (moc, rcc, qmlcachegen, ...) from the host's Qt of
  # the same version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  # Tests find Qt's DLLs (and through them its plugins and QML modules) where it was installed.
  set(_wine_path --path ${KESTRAVA_WINDOWS_QT}/bin)
endif()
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
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine ${_wine_path})
