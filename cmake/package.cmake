# What `cmake --install` puts beside the two programs, and the two Debian
# packages that CPack makes of it, one per install component (scripts/package
# runs `cpack -G DEB` in the build folder):
#
#   field-updater_VERSION_ARCH.deb (component updater):
#     /usr/bin/field-updater
#     /usr/share/man/man1/field-updater.1.gz
#     /usr/share/doc/field-updater/  README.md.gz, output.md.gz, changelog.gz,
#                                    copyright
#   sorrelin-devcollector_VERSION_ARCH.deb (component devcollector):
#     /usr/bin/sorrelin-devcollector, /usr/bin/sorrelin-send
#     /usr/share/man/man1/sorrelin-devcollector.1.gz, sorrelin-send.1.gz
#     /usr/share/doc/sorrelin-devcollector/  changelog.gz, copyright
#
# So installing the tool on a machine that only runs it brings in nothing but
# the C library, which is all it loads; the collector's package brings gRPC
# and Protocol Buffers. The programs' own install rules are in updater/ (the
# default component), collector/ and sender/. Test programs, benchmarks and
# astdump have none, so they are never installed.
include(GNUInstallDirs)

set(FU_PACKAGE_MAINTAINER "field-updater developers <field-updater@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages and their changelog")
set(FU_UPDATER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/field-updater)
set(FU_COLLECTOR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sorrelin-devcollector)

# Folders made by the install are 0755 whatever the umask of the user who
# runs it; files get 0644 and programs 0755 from install() itself.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and documents are compressed as Debian ships them: gzip -9
# without a name or time stamp inside, so the same text gives the same bytes.
# Documents of 4 KiB or less, and the copyright file, stay as they are.
find_program(GZIP gzip REQUIRED)
set(FU_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
set(fu_compressed)
function(fu_compress source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(fu_compressed ${fu_compressed} ${output} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${FU_COMPRESSED_DIR}/man1 ${FU_COMPRESSED_DIR}/doc)
foreach(page field-updater.1 sorrelin-devcollector.1 sorrelin-send.1)
  fu_compress(${PROJECT_SOURCE_DIR}/docs/man/${page} ${FU_COMPRESSED_DIR}/man1/${page}.gz)
endforeach()
fu_compress(${PROJECT_SOURCE_DIR}/README.md ${FU_COMPRESSED_DIR}/doc/README.md.gz)
fu_compress(${PROJECT_SOURCE_DIR}/docs/output.md ${FU_COMPRESSED_DIR}/doc/output.md.gz)

# The package's change log, in Debian's format, for the project version. Its
# date is SOURCE_DATE_EPOCH when set, else the time of the last commit, so
# that a rebuild of the same commit gives the same bytes (the time of the
# configuration only outside a git checkout).
set(fu_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(fu_epoch STREQUAL "")
  execute_process(
    COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE fu_epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(fu_epoch MATCHES "^[0-9]+$")
  set(fu_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${fu_epoch})
  string(TIMESTAMP FU_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${fu_saved_epoch}")
else()
  string(TIMESTAMP FU_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
fu_compress(${CMAKE_BINARY_DIR}/debian/changelog ${FU_COMPRESSED_DIR}/doc/changelog.gz)

add_custom_target(compressed_docs ALL DEPENDS ${fu_compressed})

install(FILES ${FU_COMPRESSED_DIR}/man1/field-updater.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT updater)
install(FILES
    ${FU_COMPRESSED_DIR}/doc/README.md.gz
    ${FU_COMPRESSED_DIR}/doc/output.md.gz
    ${FU_COMPRESSED_DIR}/doc/changelog.gz
    ${PROJECT_SOURCE_DIR}/debian/copyright
  DESTINATION ${FU_UPDATER_DOC_DIR} COMPONENT updater)
install(FILES ${FU_COMPRESSED_DIR}/man1/sorrelin-devcollector.1.gz
    ${FU_COMPRESSED_DIR}/man1/sorrelin-send.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT devcollector)
# Both packages are built from this one source, with one change log and one
# copyright file, which names what each program contains.
install(FILES
    ${FU_COMPRESSED_DIR}/doc/changelog.gz
    ${PROJECT_SOURCE_DIR}/debian/copyright
  DESTINATION ${FU_COLLECTOR_DOC_DIR} COMPONENT devcollector)

# The Debian packages. The Depends field of each is what dpkg-shlibdeps
# finds that its program loads, so it follows however the program is linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME field-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL updater devcollector)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # NAME_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SOURCE field-updater)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FU_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Each description's first line is its summary.
set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME field-updater)
set(CPACK_DEBIAN_UPDATER_DESCRIPTION [=[
keeps a Sorrelin collector's catalogue of log fields up to date
field-updater reads the Go source files of a service that logs through
Sorrelin and collects its log fields: the fields of record types (struct
types named Info..., Error..., Debug... or Warn...) and the literal keys
passed to a logger's With call. It fetches the collector's catalogue of
field names and types over plaintext gRPC, stops when a field's type
disagrees with the catalogue or with another declaration of the same field,
and registers every missing field in one call at the very end, so that a
run that stops early leaves the collector unchanged. Standard output
carries one diagnostic line per event.

The development collector that serves a catalogue from a JSON file is in
the package sorrelin-devcollector.]=])

set(CPACK_DEBIAN_DEVCOLLECTOR_PACKAGE_NAME sorrelin-devcollector)
set(CPACK_DEBIAN_DEVCOLLECTOR_DESCRIPTION [=[
development Sorrelin log collector with a JSON catalogue
sorrelin-devcollector serves the Sorrelin service over plaintext gRPC from
a catalogue of log field names and types kept in a JSON file, for local
runs of field-updater, demonstrations and tests: it answers GetFields,
merges the additions of Modify into the file and rewrites it atomically.
A service under development can send it its log records with TgLog and
Valve: each is shown on standard output, for a person or as JSON, with the
fields that the catalogue lacks, or whose values disagree with its types,
flagged.]=])

include(CPack)
