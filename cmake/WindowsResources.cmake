# kestrava_windows_resources(<target> DESCRIPTION <text>): gives a Windows executable the
# application icon and its version information (Explorer's Details tab, "Apps & features").
# The icon is made from the brand SVG at build time; without rsvg-convert and icotool the
# executable still gets its version information and says so once at configure time.
# Elsewhere than Windows it does nothing.
function(kestrava_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  set(_dir ${PROJECT_BINARY_DIR}/windows-resources)
  set(KESTRAVA_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(KESTRAVA_RC_FILENAME "${target}.exe")
  set(KESTRAVA_RC_ICON "")
  kestrava_windows_icon(_ico)
  if(_ico)
    set(KESTRAVA_RC_ICON "IDI_ICON1 ICON \"${_ico}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/${target}.rc)
  if(_ico)
    set_source_files_properties(${_dir}/${target}.rc PROPERTIES OBJECT_DEPENDS ${_ico})
    add_dependencies(${target} kestrava_icon)
  endif()
endfunction()

# kestrava_windows_icon(<out var>): the path of the .ico made from the brand SVG (one rule for
# every executable and the installer), or empty when the tools are missing.
function(kestrava_windows_icon out)
  set(_ico ${PROJECT_BINARY_DIR}/windows-resources/kestrava.ico)
  if(TARGET kestrava_icon)
    set(${out} ${_ico} PARENT_SCOPE)
    return()
  endif()
  find_program(KESTRAVA_RSVG_CONVERT rsvg-convert)
  find_program(KESTRAVA_ICOTOOL icotool)
  if(NOT KESTRAVA_RSVG_CONVERT OR NOT KESTRAVA_ICOTOOL)
    message(STATUS "Windows executables without their icon: rsvg-convert and icotool are needed")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(_svg ${PROJECT_SOURCE_DIR}/src/desktop/brand/kestrava.svg)
  add_custom_command(OUTPUT ${_ico}
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/icons/render-icons --ico ${_svg} ${_ico}
    DEPENDS ${_svg} ${PROJECT_SOURCE_DIR}/packaging/icons/render-icons
    COMMENT "Making the application icon")
  add_custom_target(kestrava_icon DEPENDS ${_ico})
  set(${out} ${_ico} PARENT_SCOPE)
endfunction()
