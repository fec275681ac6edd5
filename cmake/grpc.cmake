# gRPC, Protocol Buffers and Abseil, linked statically: a dynamic link spends
# about ten milliseconds in the loader before main, most of a short run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPC REQUIRED grpc++_unsecure protobuf)

add_library(grpc_deps INTERFACE)
target_include_directories(grpc_deps INTERFACE ${GRPC_STATIC_INCLUDE_DIRS})
target_link_libraries(grpc_deps INTERFACE
  -Wl,-Bstatic
  -Wl,--start-group ${GRPC_STATIC_LDFLAGS} -lupb -lre2 -lcares -laddress_sorting -lz -Wl,--end-group
  -Wl,-Bdynamic
  -lpthread -ldl -lrt -latomic)
