# Install rules: the layout `cmake --install` (and so cpack) gives the program on each system.
#
# The program finds its resources in data/ under its working directory, never beside its executable, so
# every layout comes with a way to start it from the folder that holds data/:
#   Linux    <prefix>/bin/vellora-downloader           launcher: cd <prefix>/lib/vellora-downloader, exec
#            <prefix>/lib/vellora-downloader/           the program and data/ (images, azcopy)
#            <prefix>/share/applications, share/icons   menu entry and icon
#   Windows  <prefix>/vellora-downloader.exe, Qt's DLLs, plugins/, qt.conf, data/ (images, azcopy.exe),
#            fonts/; the installer's shortcut starts in <prefix>
#   macOS    <prefix>/vellora-downloader.app: Contents/MacOS/vellora-launcher (the bundle's executable)
#            changes to Contents/Resources, which holds data/ (images, azcopymac) and fonts/, and starts
#            Contents/MacOS/vellora-downloader
# On Windows and macOS, Qt's deploy tool (windeployqt, macdeployqt) copies Qt and its plugins in; on
# Linux the distribution's Qt packages are declared as dependencies instead (cmake/Packaging.cmake).

include(GNUInstallDirs)

set(VELLORA_RESOURCE_FILES
    ${CMAKE_SOURCE_DIR}/data/icon.ico
    ${CMAKE_SOURCE_DIR}/data/image_only.png
    ${CMAKE_SOURCE_DIR}/data/VelloraFacilityLogoTransparentBackground_100.png)

# AzCopy is not ours: it is taken from where it was downloaded (Linux: the npm package the tests use).
set(_vellora_azcopy_default "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_vellora_azcopy_candidate
      "${CMAKE_SOURCE_DIR}/tests/services/node_modules/@azure-tools/azcopy-linux/dist/bin/azcopy_linux_amd64")
  if(EXISTS "${_vellora_azcopy_candidate}")
    set(_vellora_azcopy_default "${_vellora_azcopy_candidate}")
  endif()
endif()
set(VELLORA_AZCOPY_EXECUTABLE "${_vellora_azcopy_default}" CACHE FILEPATH
    "AzCopy executable installed as data/azcopy (Linux), data/azcopy.exe (Windows) or data/azcopymac (macOS)")

# Carlito (metric-compatible with Calibri) comes from Debian's fonts-crosextra-carlito; Windows and macOS
# installs carry it in fonts/ and the program loads it when Calibri is missing. Linux packages depend on
# the font package instead.
set(_vellora_carlito_default "")
if(EXISTS "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf")
  set(_vellora_carlito_default "/usr/share/fonts/truetype/crosextra")
endif()
set(VELLORA_CARLITO_DIR "${_vellora_carlito_default}" CACHE PATH
    "Folder holding Carlito-*.ttf (from Debian's fonts-crosextra-carlito), bundled on Windows and macOS")

if(WIN32)
  set(VELLORA_AZCOPY_INSTALL_NAME "azcopy.exe")
elseif(APPLE)
  set(VELLORA_AZCOPY_INSTALL_NAME "azcopymac")
else()
  set(VELLORA_AZCOPY_INSTALL_NAME "azcopy")
endif()

if(VELLORA_AZCOPY_EXECUTABLE AND NOT EXISTS "${VELLORA_AZCOPY_EXECUTABLE}")
  message(WARNING "VELLORA_AZCOPY_EXECUTABLE=${VELLORA_AZCOPY_EXECUTABLE} does not exist")
elseif(NOT VELLORA_AZCOPY_EXECUTABLE)
  if(VELLORA_USE_AZCOPY)
    set(_vellora_azcopy_note WARNING)   # transfers need it
  else()
    set(_vellora_azcopy_note STATUS)
  endif()
  message(${_vellora_azcopy_note} "VELLORA_AZCOPY_EXECUTABLE is not set: installs and packages carry no "
                 "data/${VELLORA_AZCOPY_INSTALL_NAME}")
endif()

# One version everywhere: the splash label and --version show VELLORA_VERSION_NUMBER ("v", the project's
# version, ".", the release date); the Debian package's version is the same without the "v", followed by
# the package revision ("1.3.1.2024-08-30-1"). The project version and the version text must agree.
if(NOT VELLORA_VERSION_NUMBER MATCHES "^v${PROJECT_VERSION}\\.([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "VELLORA_VERSION_NUMBER (\"${VELLORA_VERSION_NUMBER}\") must be \"v${PROJECT_VERSION}.\" and the "
                      "release date (YYYY-MM-DD): change project(VERSION) and VELLORA_VERSION_NUMBER together")
endif()
set(VELLORA_RELEASE_DATE "${CMAKE_MATCH_1}")
string(SUBSTRING "${VELLORA_VERSION_NUMBER}" 1 -1 VELLORA_UPSTREAM_VERSION)
set(VELLORA_DEBIAN_REVISION "1")
set(VELLORA_DEBIAN_VERSION "${VELLORA_UPSTREAM_VERSION}-${VELLORA_DEBIAN_REVISION}")

set(VELLORA_BUNDLE_ID "com.vellora.downloader" CACHE STRING "macOS bundle identifier")
set(VELLORA_MACOS_SIGN_IDENTITY "-" CACHE STRING
    "codesign identity for the installed macOS bundle (\"-\": ad hoc; empty: leave unsigned)")

# data/ of an install: our images and AzCopy under the name this system's program looks for.
function(_vellora_install_data destination)
  install(FILES ${VELLORA_RESOURCE_FILES} DESTINATION "${destination}")
  if(VELLORA_AZCOPY_EXECUTABLE AND EXISTS "${VELLORA_AZCOPY_EXECUTABLE}")
    install(PROGRAMS "${VELLORA_AZCOPY_EXECUTABLE}" DESTINATION "${destination}"
            RENAME "${VELLORA_AZCOPY_INSTALL_NAME}")
  endif()
endfunction()

function(_vellora_install_fonts destination)
  if(VELLORA_CARLITO_DIR)
    file(GLOB _fonts "${VELLORA_CARLITO_DIR}/Carlito-*.ttf")
    if(_fonts)
      install(FILES ${_fonts} DESTINATION "${destination}")
      return()
    endif()
  endif()
  message(WARNING "No Carlito-*.ttf in VELLORA_CARLITO_DIR (\"${VELLORA_CARLITO_DIR}\"): where Calibri is "
                  "missing, the installed program falls back to the system's default font")
endfunction()

# Fails the install when Qt's deploy tool left out a plugin the program cannot do without: the image
# format plugin that reads icon.ico and a TLS backend for HTTPS.
function(_vellora_check_deployed_plugins plugins_dir)
  install(CODE "
    set(_plugins \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${plugins_dir}\")
    file(GLOB _ico \"\${_plugins}/imageformats/*qico*\")
    file(GLOB _tls \"\${_plugins}/tls/*backend*\")
    if(NOT _ico OR NOT _tls)
      message(FATAL_ERROR \"Qt's deploy tool left out the ICO image plugin or the TLS backends under \${_plugins}\")
    endif()
  ")
endfunction()

# Linux: the documents a Debian package carries: the copyright file, the Debian changelog, the manual
# page (made from the program's --help each time the program is linked) and lintian's overrides.
function(_vellora_install_debian_documents target)
  set(_doc "${CMAKE_INSTALL_DATADIR}/doc/vellora-downloader")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/debian")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in "${_out}/copyright" @ONLY)

  execute_process(COMMAND date -u -R -d "${VELLORA_RELEASE_DATE} 12:00:00"
                  OUTPUT_VARIABLE VELLORA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _dated)
  if(NOT _dated EQUAL 0)
    message(FATAL_ERROR "date could not write ${VELLORA_RELEASE_DATE} in the changelog's form")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in "${_out}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nf "${_out}/changelog.Debian" RESULT_VARIABLE _zipped)
  if(NOT _zipped EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${_out}/changelog.Debian")
  endif()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DWORK_DIR=${_out}/help-run
            -DOUTPUT=${_out}/vellora-downloader.1.gz -DVERSION=${VELLORA_VERSION_NUMBER}
            -DDATE=${VELLORA_RELEASE_DATE} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    VERBATIM)

  install(FILES "${_out}/copyright" "${_out}/changelog.Debian.gz" DESTINATION "${_doc}")
  install(FILES "${_out}/vellora-downloader.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lintian-overrides
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME vellora-downloader)
endfunction()

# The platform side of the program's executable (icon, version, manifest, bundle) and its install rules.
function(vellora_install_program target)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()

  if(WIN32)
    # Icon and version in the executable; the manifest makes it long-path aware.
    set(VELLORA_ICON_ICO "${CMAKE_SOURCE_DIR}/data/icon.ico")
    set(VELLORA_MANIFEST "${CMAKE_SOURCE_DIR}/packaging/windows/vellora-downloader.manifest")
    set(VELLORA_PROGRAM_FILE_NAME "${_name}.exe")
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/vellora-downloader.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/vellora-downloader.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/vellora-downloader.rc)
    if(MSVC)
      target_sources(${target} PRIVATE ${VELLORA_MANIFEST})   # merged into the linker's own manifest
    else()
      set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/vellora-downloader.rc APPEND PROPERTY
                   COMPILE_DEFINITIONS VELLORA_RC_MANIFEST)
    endif()

    # Everything in one folder, so that the shortcut's "Start in" and a double-click in Explorer both
    # start the program where data/ is.
    install(TARGETS ${target} RUNTIME DESTINATION .)
    # The compiler's run-time libraries (MSVC's), beside the executable.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    include(InstallRequiredSystemLibraries)
    _vellora_install_data(data)
    _vellora_install_fonts(fonts)
    install(CODE "
      set(QT_DEPLOY_BIN_DIR \".\")
      include(\"${QT_DEPLOY_SUPPORT}\")
      qt_deploy_runtime_dependencies(EXECUTABLE \"./$<TARGET_FILE_NAME:${target}>\" GENERATE_QT_CONF)
    ")
    _vellora_check_deployed_plugins(plugins)

  elseif(APPLE)
    set(_app "${_name}.app")
    set(VELLORA_LAUNCHER_NAME "vellora-launcher")
    set_target_properties(${target} PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST "${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in"
      MACOSX_BUNDLE_BUNDLE_NAME "Vellora Downloader"
      MACOSX_BUNDLE_GUI_IDENTIFIER "${VELLORA_BUNDLE_ID}"
      MACOSX_BUNDLE_ICON_FILE "vellora-downloader.icns"
      MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
      MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
      MACOSX_BUNDLE_COPYRIGHT "${VELLORA_VERSION_NUMBER}")

    # The bundle's icon, made from the PNG sizes by iconutil.
    set(_iconset "${CMAKE_CURRENT_BINARY_DIR}/vellora-downloader.iconset")
    set(_icns "${CMAKE_CURRENT_BINARY_DIR}/vellora-downloader.icns")
    set(_icons "${CMAKE_SOURCE_DIR}/packaging/icons/vellora-downloader")
    add_custom_command(OUTPUT "${_icns}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_iconset}"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-16.png" "${_iconset}/icon_16x16.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-32.png" "${_iconset}/icon_16x16@2x.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-32.png" "${_iconset}/icon_32x32.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-64.png" "${_iconset}/icon_32x32@2x.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-128.png" "${_iconset}/icon_128x128.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-256.png" "${_iconset}/icon_128x128@2x.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${_icons}-256.png" "${_iconset}/icon_256x256.png"
      COMMAND iconutil -c icns -o "${_icns}" "${_iconset}"
      DEPENDS "${_icons}-16.png" "${_icons}-32.png" "${_icons}-64.png" "${_icons}-128.png" "${_icons}-256.png"
      VERBATIM)
    target_sources(${target} PRIVATE "${_icns}")
    set_source_files_properties("${_icns}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

    # The bundle's executable: a launcher that changes to Contents/Resources (Finder starts bundles in
    # "/") and starts the program. It is copied into the bundle of the build tree too.
    add_executable(${VELLORA_LAUNCHER_NAME} ${CMAKE_SOURCE_DIR}/packaging/macos/launcher.cpp
                   ${CMAKE_SOURCE_DIR}/packaging/macos/launcherpath_darwin.cpp)
    target_compile_definitions(${VELLORA_LAUNCHER_NAME} PRIVATE VELLORA_PROGRAM_FILE_NAME="${_name}")
    add_dependencies(${VELLORA_LAUNCHER_NAME} ${target})
    add_custom_command(TARGET ${VELLORA_LAUNCHER_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${VELLORA_LAUNCHER_NAME}>"
              "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/MacOS/"
      VERBATIM)

    install(TARGETS ${target} BUNDLE DESTINATION .)
    install(TARGETS ${VELLORA_LAUNCHER_NAME} RUNTIME DESTINATION "${_app}/Contents/MacOS")
    _vellora_install_data("${_app}/Contents/Resources/data")
    _vellora_install_fonts("${_app}/Contents/Resources/fonts")
    # macdeployqt takes the bundle's executable (the launcher) as the application, so the program is
    # named as an additional executable: both get their Qt frameworks and plugins.
    install(CODE "
      include(\"${QT_DEPLOY_SUPPORT}\")
      qt_deploy_runtime_dependencies(
        EXECUTABLE \"${_app}\"
        ADDITIONAL_EXECUTABLES \"\${QT_DEPLOY_PREFIX}/${_app}/Contents/MacOS/${_name}\")
    ")
    _vellora_check_deployed_plugins("${_app}/Contents/PlugIns")
    if(VELLORA_MACOS_SIGN_IDENTITY)
      # Deploying rewrites the binaries' load paths, which breaks their signatures; macOS on Apple
      # silicon runs no unsigned code.
      install(CODE "
        execute_process(COMMAND codesign --force --deep --sign \"${VELLORA_MACOS_SIGN_IDENTITY}\"
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_app}\"
                        RESULT_VARIABLE _signed)
        if(_signed)
          message(FATAL_ERROR \"codesign failed for ${_app}\")
        endif()
      ")
    endif()

  else()
    # Linux and other Unix systems: the program and data/ in a folder of their own, a launcher on PATH.
    set(VELLORA_APP_DIR "lib/vellora-downloader")
    file(RELATIVE_PATH VELLORA_LAUNCHER_TO_APP_DIR "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${VELLORA_APP_DIR}")
    set(VELLORA_PROGRAM_FILE_NAME "${_name}")
    configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/vellora-downloader.in
                   ${CMAKE_CURRENT_BINARY_DIR}/launcher/vellora-downloader @ONLY)

    install(TARGETS ${target} RUNTIME DESTINATION "${VELLORA_APP_DIR}")
    _vellora_install_data("${VELLORA_APP_DIR}/data")
    install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/launcher/vellora-downloader DESTINATION "${CMAKE_INSTALL_BINDIR}")
    _vellora_install_debian_documents(${target})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/vellora-downloader.desktop
            DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    foreach(_size 16 24 32 48 64 128 256)
      install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/vellora-downloader-${_size}.png
              DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps"
              RENAME vellora-downloader.png)
    endforeach()
  endif()
endfunction()
