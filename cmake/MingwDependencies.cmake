# The cross build's libraries: Boost's headers only with Boost.JSON compiled from its sources,
# and the static OpenSSL and ICU archives told what they need after them on the link line.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81.0 EXACT REQUIRED)

if(NOT TARGET Boost::json)
  # Boost.JSON's whole implementation in one translation unit, as its documentation offers.
  set(_src ${CMAKE_BINARY_DIR}/boost_json/boost_json_src.cpp)
  file(CONFIGURE OUTPUT ${_src} CONTENT "// Boost.JSON's sources, compiled into this build.\n#include <boost/json/src.hpp>\n")
  add_library(kestrava_boost_json STATIC ${_src})
  target_link_libraries(kestrava_boost_json PUBLIC Boost::headers)
  target_compile_definitions(kestrava_boost_json PUBLIC BOOST_JSON_NO_LIB BOOST_ALL_NO_LIB)
  add_library(Boost::json ALIAS kestrava_boost_json)
endif()
# Asio speaks Winsock.
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 advapi32 user32)

# Static ICU: i18n needs the common library after it, and the common library needs the data.
find_package(ICU REQUIRED COMPONENTS uc i18n data)
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

# Every executable carries the UTF-8 code page manifest (see the manifest for why). It is linked
# in through the link rule, so no target has to remember it.
set(_manifest_rc ${CMAKE_BINARY_DIR}/utf8_manifest/utf8_manifest.rc)
set(_manifest_obj ${CMAKE_BINARY_DIR}/utf8_manifest/utf8_manifest.o)
file(CONFIGURE OUTPUT ${_manifest_rc} CONTENT
  "#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${CMAKE_CURRENT_LIST_DIR}/utf8-code-page.manifest\"\n")
execute_process(COMMAND ${CMAKE_RC_COMPILER} ${_manifest_rc} -O coff -o ${_manifest_obj}
                RESULT_VARIABLE _rc_result)
if(NOT _rc_result EQUAL 0)
  message(FATAL_ERROR "windres could not compile ${_manifest_rc}")
endif()
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE} ${_manifest_obj}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/utf8-code-page.manifest)
