# What `cmake --install` puts beside the two programs, and the Debian package
# that CPack makes of it all (scripts/package runs `cpack -G DEB` in the build
# folder):
#
#   /usr/bin/field-updater, /usr/bin/sorrelin-devcollector
#   /usr/share/man/man1/field-updater.1.gz, sorrelin-devcollector.1.gz
#   /usr/share/doc/field-updater/  README.md.gz, output.md.gz, changelog.gz,
#                                  copyright
#
# The programs' own install rules are in updater/ and collector/. Test
# programs, benchmarks and astdump have none, so they are never installed.
include(GNUInstallDirs)

set(FU_PACKAGE_NAME field-updater)
set(FU_PACKAGE_MAINTAINER "field-updater developers <field-updater@example.org>"
    CACHE STRING "The Maintainer field of the Debian package and its changelog")
set(FU_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${FU_PACKAGE_NAME})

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
foreach(page field-updater.1 sorrelin-devcollector.1)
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

install(FILES
    ${FU_COMPRESSED_DIR}/man1/field-updater.1.gz
    ${FU_COMPRESSED_DIR}/man1/sorrelin-devcollector.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
    ${FU_COMPRESSED_DIR}/doc/README.md.gz
    ${FU_COMPRESSED_DIR}/doc/output.md.gz
    ${FU_COMPRESSED_DIR}/doc/changelog.gz
    ${PROJECT_SOURCE_DIR}/debian/copyright
  DESTINATION ${FU_DOC_DIR})

# The Debian package. Its Depends field is what dpkg-shlibdeps finds that
# the installed programs load, so it follows however they are linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FU_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # field-updater_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FU_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps a Sorrelin collector's catalogue of log fields up to date")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
field-updater reads the Go source files of a service that logs through
Sorrelin and collects its log fields: the fields of record types (struct
types named Info..., Error..., Debug... or Warn...) and the literal keys
passed to a logger's With call. It fetches the collector's catalogue of
field names and types over plaintext gRPC, stops when a field's type
disagrees with the catalogue or with another declaration of the same field,
and registers every missing field in one call at the very end, so that a
run that stops early leaves the collector unchanged. Standard output
carries one diagnostic line per event.

The package also contains sorrelin-devcollector, a development collector
that serves the catalogue from a JSON file, for local runs and tests.]=])

include(CPack)
