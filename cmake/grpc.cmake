# gRPC and Protocol Buffers for the development collector and the tests, as
# the system's shared libraries: these programs are not on a user's path of
# short runs, and a Debian package's programs load the system's copies,
# which get its security updates. field-updater links neither.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPC REQUIRED IMPORTED_TARGET grpc++_unsecure protobuf)

add_library(grpc_deps INTERFACE)
target_link_libraries(grpc_deps INTERFACE PkgConfig::GRPC)
