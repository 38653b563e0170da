# Installing Sondrel like any other Linux program, and the Debian package that does the same:
#   bin/sondrel                                   the standalone instrument, on the PATH
#   lib/vst3/Sondrel.vst3, lib/lv2/Sondrel.lv2    the plug-in bundles, in the folders hosts scan
#   share/applications/sondrel.desktop            the menu entry
#   share/icons/hicolor/scalable/apps/sondrel.svg its icon
# `cmake --install build` installs what has been built (under /usr/local by default; pass --prefix /usr
# for the system folders); `cpack` in the build folder makes sondrel_<version>_<arch>.deb for /usr.
include(GNUInstallDirs)

if(TARGET Sondrel_Standalone)
    install(PROGRAMS $<TARGET_FILE:Sondrel_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME sondrel)
endif()
if(TARGET Sondrel_VST3)
    # Plug-in bundles go to lib/ itself, not the multiarch library folder: that is where hosts look.
    get_target_property(SONDREL_VST3_BUNDLE Sondrel_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    install(DIRECTORY "${SONDREL_VST3_BUNDLE}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
endif()
if(TARGET Sondrel_LV2)
    install(DIRECTORY "$<TARGET_FILE_DIR:Sondrel_LV2>" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sondrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sondrel.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Packaging takes what the last build produced; it does not build everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sondrel)
set(CPACK_PACKAGE_VENDOR Tallowmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tallowmere <sondrel@tallowmere.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sample-playback instrument for SoundFont 2 and SFZ (standalone, VST3, LV2)")
set(CPACK_PACKAGE_DESCRIPTION
    "Sondrel plays SoundFont 2 banks and SFZ instruments from MIDI, with a resonant filter, envelopes, \
glide modes and a local instrument library. It comes as a standalone program and as VST3 and LV2 plug-ins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_NAME sondrel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link (ALSA, FreeType, curl, ...) become the package's dependencies; the
# window opens the X11 libraries at run time and reads the system font configuration, so those are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxinerama1, libxrandr2, libxrender1, libxcursor1, fontconfig-config")
include(CPack)
