# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DPRIVATE_LIBDIR=... -DDATADIR=...
#       -DWITH_PROGRAM=0|1 -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected
  ${BINDIR}/studiocast-record ${BINDIR}/studiocast-upload ${BINDIR}/regsvr
  ${PRIVATE_LIBDIR}/libcompat_com.so ${PRIVATE_LIBDIR}/libcompat_dshow.so
  ${PRIVATE_LIBDIR}/libframescaler.so.1)
if(WITH_PROGRAM)
  list(APPEND expected ${BINDIR}/studiocast ${DATADIR}/applications/studiocast.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/studiocast.svg)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Every installed program and library resolves its libraries, and the media layer from the
# prefix: neither the build tree nor a library path helps.
file(GLOB binaries ${PREFIX}/${BINDIR}/* ${PREFIX}/${PRIVATE_LIBDIR}/*.so*)
foreach(binary IN LISTS binaries)
  if(IS_SYMLINK ${binary})
    continue()
  endif()
  execute_process(COMMAND env -u LD_LIBRARY_PATH ldd ${binary}
    RESULT_VARIABLE result OUTPUT_VARIABLE libraries ERROR_VARIABLE libraries)
  if(NOT result EQUAL 0 OR libraries MATCHES "not found")
    message(FATAL_ERROR "${binary} does not find its libraries:\n${libraries}")
  endif()
  if(libraries MATCHES "${BUILD_DIR}/bin/")
    message(FATAL_ERROR "${binary} reaches into the build tree:\n${libraries}")
  endif()
  string(REGEX MATCHALL "libcompat_[a-z]+\\.so => [^ ]+" layer "${libraries}")
  foreach(entry IN LISTS layer)
    string(REGEX REPLACE ".* => " "" path "${entry}")
    file(REAL_PATH ${path} path)
    file(REAL_PATH ${PREFIX}/${PRIVATE_LIBDIR} libs)
    if(NOT path MATCHES "^${libs}/")
      message(FATAL_ERROR "${binary}: ${entry} lies outside the prefix")
    endif()
  endforeach()
endforeach()
