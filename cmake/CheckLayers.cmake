# Fails when a source folder includes a header from a folder above it, when the transfer core's
# sub-folders break the arrows between them, or when an API header reaches an implementation
# header through its includes.
# Run as: cmake -DSRC=<src dir> -P CheckLayers.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST), for the API walk below
set(allowed_common "common")
set(allowed_kbp "common|kbp")
set(allowed_ksft "common|ksft")
set(allowed_sysplatform "common|sysplatform")
set(allowed_locales "common|locales")
set(allowed_quicktransfer "common|kbp|ksft|sysplatform|quicktransfer")
set(allowed_appmodel "common|kbp|ksft|sysplatform|quicktransfer|locales|appmodel")
set(allowed_cli "common|kbp|ksft|sysplatform|quicktransfer|locales|appmodel|cli")
set(allowed_uikit "common|locales|uikit")
set(allowed_desktop "common|kbp|ksft|sysplatform|quicktransfer|locales|appmodel|uikit|desktop")
set(project_roots "common|kbp|ksft|sysplatform|locales|quicktransfer|appmodel|cli|uikit|desktop")

# Inside the core: which parts of quicktransfer each sub-folder may include ("top" is the
# engine's API headers at the top level, never engine.hpp itself: the engine sits above all;
# "internal" the engine's own machinery: workers, its event queue, cancellation).
# The transport is a leaf over common alone; the wire codecs are leaves; receive and send never
# see each other.
set(core_parts "internal|transport|wire|identity|receive|send|pairing|discovery|history")
set(core_sees_internal "internal|top")
set(core_roots_transport "common")
set(core_sees_transport "transport")
set(core_sees_wire "wire")
set(core_sees_identity "identity|transport|wire")
set(core_sees_history "history|wire")
set(core_sees_discovery "discovery|wire|top")
set(core_sees_pairing "pairing|wire|internal|top")
set(core_sees_send "send|internal|transport|identity|wire|history|top")
set(core_sees_receive "receive|internal|transport|identity|wire|history|top")

# The front ends' only way in is the engine's API: the top-level headers of quicktransfer and
# the value types they hand out, which live with their concern.
set(core_api_in_parts
    "history/history_record|identity/tls_identity|pairing/invitation|pairing/pinpair|send/draft_item|wire/patterns|wire/item_kind|wire/manifest")
set(front_ends "appmodel|cli|desktop")

set(failures "")
file(GLOB_RECURSE files "${SRC}/*.hpp" "${SRC}/*.cpp" "${SRC}/*.h")
foreach(f IN LISTS files)
  file(RELATIVE_PATH rel "${SRC}" "${f}")
  string(REGEX MATCH "^[^/]+" layer "${rel}")
  if(NOT DEFINED allowed_${layer})
    continue()
  endif()
  set(part "")
  if(rel MATCHES "^quicktransfer/(${core_parts})/")
    set(part "${CMAKE_MATCH_1}")
  endif()
  file(STRINGS "${f}" includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^/\"]+)/.*$" "\\1" target "${line}")
    if(target MATCHES "^(${project_roots})$" AND NOT target MATCHES "^(${allowed_${layer}})$")
      string(APPEND failures "${rel}: ${line}\n")
    endif()
    if(layer MATCHES "^(${front_ends})$" AND line MATCHES "^#include \"quicktransfer/[^\"]+/")
      if(NOT line MATCHES "^#include \"quicktransfer/(${core_api_in_parts})\\.hpp\"")
        string(APPEND failures "${rel}: ${line} (internal to the core)\n")
      endif()
    endif()
    if(part)
      if(DEFINED core_roots_${part} AND target MATCHES "^(${project_roots})$" AND
         NOT target MATCHES "^(${core_roots_${part}}|quicktransfer)$")
        string(APPEND failures "${rel}: ${line} (the ${part} sees only ${core_roots_${part}})\n")
      endif()
      if(line MATCHES "^#include \"quicktransfer/([^/\"]+)/")
        set(seen "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^#include \"quicktransfer/engine\\.hpp\"")
        set(seen "engine")
      elseif(line MATCHES "^#include \"quicktransfer/")
        set(seen "top")
      else()
        set(seen "")
      endif()
      if(seen AND NOT seen MATCHES "^(${core_sees_${part}})$")
        string(APPEND failures "${rel}: ${line} (${part} may not see ${seen})\n")
      endif()
    endif()
  endforeach()
endforeach()
# The engine's API: the headers whose types a front end is handed. Each may reach, through its
# own includes and theirs, only other API headers, common and the standard library, so that no
# implementation header rides into a front end on a value type.
set(api_headers
    quicktransfer/engine.hpp
    quicktransfer/engine_events.hpp
    quicktransfer/nearby_peer.hpp
    quicktransfer/receiver_types.hpp
    quicktransfer/send_handle.hpp
    quicktransfer/settings.hpp
    quicktransfer/history/history_record.hpp
    quicktransfer/identity/tls_identity.hpp
    quicktransfer/pairing/invitation.hpp
    quicktransfer/pairing/pinpair.hpp
    quicktransfer/send/draft_item.hpp
    quicktransfer/wire/item_kind.hpp
    quicktransfer/wire/manifest.hpp)
foreach(api IN LISTS api_headers)
  if(NOT EXISTS "${SRC}/${api}")
    string(APPEND failures "${api}: listed as an API header but missing\n")
    continue()
  endif()
  set(queue "${api}")
  set(visited "")
  while(queue)
    list(POP_FRONT queue header)
    if(header IN_LIST visited)
      continue()
    endif()
    list(APPEND visited "${header}")
    file(STRINGS "${SRC}/${header}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" inc "${line}")
      if(inc MATCHES "^common/")
        continue()
      elseif(inc IN_LIST api_headers)
        list(APPEND queue "${inc}")
      elseif(inc MATCHES "^(${project_roots})/")
        string(APPEND failures "${api}: reaches ${inc} through ${header} (not an API header)\n")
      endif()
    endforeach()
  endwhile()
endforeach()

if(failures)
  message(FATAL_ERROR "layering violations:\n${failures}")
endif()
message(STATUS "layering ok")
