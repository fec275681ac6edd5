# Libraries that field-updater links from their static archives. A run is a
# few milliseconds, and loading shared libraries (ICU alone brings in the
# shared C++ runtime) would be a good part of them.
find_package(Threads REQUIRED)

find_library(NGHTTP2_ARCHIVE NAMES libnghttp2.a REQUIRED)
find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
add_library(nghttp2_static INTERFACE)
target_include_directories(nghttp2_static INTERFACE ${NGHTTP2_INCLUDE_DIR})
target_link_libraries(nghttp2_static INTERFACE ${NGHTTP2_ARCHIVE})

# The character properties and case mappings that the tool uses are built
# into the common library itself; nothing of ICU's data library is used.
find_package(ICU REQUIRED COMPONENTS uc)
find_library(ICU_UC_ARCHIVE NAMES libicuuc.a REQUIRED)
find_library(ICU_DATA_ARCHIVE NAMES libicudata.a REQUIRED)
add_library(icu_static INTERFACE)
target_include_directories(icu_static INTERFACE ${ICU_INCLUDE_DIRS})
target_link_libraries(icu_static INTERFACE ${ICU_UC_ARCHIVE} ${ICU_DATA_ARCHIVE} ${CMAKE_DL_LIBS}
  Threads::Threads)

# fu_static_runtime(TARGET): the C++ runtime linked in as well. Sanitized
# builds keep the shared one, as the sanitizers' runtimes expect.
function(fu_static_runtime target)
  if(NOT FU_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
