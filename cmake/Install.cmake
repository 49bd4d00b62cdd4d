# Installs the program like a desktop program: executables in bin, the media layer's shared
# libraries and the filter library in a private library folder the executables find through
# their RPATH, a .desktop entry and the scalable icon. Included after every folder, so it
# installs the targets that exist wherever they are defined.
include(GNUInstallDirs)

set(SC_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/studiocast)
file(RELATIVE_PATH sc_bin_to_libs ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${SC_INSTALL_PRIVATE_LIBDIR})

set(sc_programs studiocast studiocast-record studiocast-upload regsvr)
set(sc_libraries compat_com compat_dshow framescaler)

foreach(program IN LISTS sc_programs)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${sc_bin_to_libs}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

foreach(library IN LISTS sc_libraries)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${library}
      LIBRARY DESTINATION ${SC_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)
  endif()
endforeach()

if(TARGET studiocast)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/app/studiocast.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/app/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME studiocast.svg)
endif()
