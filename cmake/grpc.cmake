# gRPC, Protocol Buffers and Abseil, linked statically: a dynamic link spends
# about ten milliseconds in the loader before main, most of a short run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPC REQUIRED grpc++_unsecure protobuf)

# Every library that pkg-config names for a static link, as the full path of
# its archive: given as -l flags, CMake would sort them out of the
# -Bstatic section and the loader would get the shared ones after all. The C
# library's own parts stay shared, and so does zlib: a program of a Debian
# package loads the system's copy, which gets its security updates.
set(GRPC_ARCHIVES)
set(grpc_seen)
foreach(flag IN LISTS GRPC_STATIC_LDFLAGS ITEMS -lupb -lre2 -lcares -laddress_sorting -lz)
  if(NOT flag MATCHES "^-l(.+)$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(name MATCHES "^(rt|atomic|pthread|dl|m|z)$" OR name IN_LIST grpc_seen)
    continue()
  endif()
  list(APPEND grpc_seen ${name})
  string(MAKE_C_IDENTIFIER "GRPC_ARCHIVE_${name}" var)
  find_library(${var} NAMES lib${name}.a REQUIRED)
  list(APPEND GRPC_ARCHIVES ${${var}})
endforeach()

add_library(grpc_deps INTERFACE)
target_include_directories(grpc_deps INTERFACE ${GRPC_STATIC_INCLUDE_DIRS})
target_link_libraries(grpc_deps INTERFACE
  -Wl,--start-group ${GRPC_ARCHIVES} -Wl,--end-group
  -lz -lpthread -ldl -lrt -latomic)
