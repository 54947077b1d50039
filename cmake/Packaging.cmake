# Packages made by cpack from the install rules (cmake/Install.cmake), after a build:
#   Linux    cpack --config build/CPackConfig.cmake -G DEB   -> vellora-downloader_<version>_<arch>.deb
#   Windows  cpack --config build/CPackConfig.cmake -G NSIS  (installer) or -G ZIP
#   macOS    cpack --config build/CPackConfig.cmake -G DragNDrop   (disk image with the bundle)

set(CPACK_PACKAGE_NAME "vellora-downloader")
set(CPACK_PACKAGE_VENDOR "Vellora Data Facility")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")   # numeric, for Windows and macOS; Debian: below
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download your data sets from the Vellora facility's storage")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Vellora Downloader fetches data sets from the facility's Azure Storage account, from a download code "
    "or after signing in with the organisation's account. Downloads can be paused and resumed and are "
    "verified with MD5.")
set(CPACK_PACKAGE_CONTACT "${VELLORA_SUPPORT_EMAIL}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vellora Downloader")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
# Packages are made from what is built already; making one never builds the rest of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_NSIS_PACKAGE_NAME "Vellora Downloader")
  set(CPACK_NSIS_DISPLAY_NAME "Vellora Downloader")
  set(CPACK_NSIS_MUI_ICON "${CMAKE_SOURCE_DIR}/data/icon.ico")
  set(CPACK_NSIS_MUI_UNIICON "${CMAKE_SOURCE_DIR}/data/icon.ico")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "vellora-downloader.exe")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_CONTACT "${VELLORA_SUPPORT_EMAIL}")
  # The shortcut's "Start in" is the output path when it is made: the install folder, which holds data\.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "SetOutPath \"$INSTDIR\"\nCreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Vellora Downloader.lnk\" \"$INSTDIR\\vellora-downloader.exe\" \"\" \"$INSTDIR\\vellora-downloader.exe\" 0")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA
      "Delete \"$SMPROGRAMS\\$MUI_TEMP\\Vellora Downloader.lnk\"")
elseif(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
  set(CPACK_DMG_VOLUME_NAME "Vellora Downloader")
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vellora Data Facility <${VELLORA_SUPPORT_EMAIL}>")
  set(CPACK_DEBIAN_PACKAGE_SECTION "net")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # The version the program shows, without its "v", and the package revision (cmake/Install.cmake).
  set(CPACK_DEBIAN_PACKAGE_VERSION "${VELLORA_UPSTREAM_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELLORA_DEBIAN_REVISION}")
  # The extended description, in lines of at most 80 characters (the summary line is the one above).
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vellora Downloader fetches data sets from the facility's Azure Storage\n"
      "account, from a download code or after signing in with the organisation's\n"
      "account. Downloads can be paused and resumed and are verified with MD5.\n"
      "The same program downloads on the command line without a display:\n"
      "vellora-downloader download CODE DESTINATION.")
  # The libraries the program and AzCopy link come from dpkg-shlibdeps; these are loaded at run time:
  # OpenSSL by Qt's TLS plugin (HTTPS) and Carlito, which stands in for Calibri.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, fonts-crosextra-carlito")
  # Liberation Sans stands in for Arial (help window); xdg-open opens the browser for the sign-in.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, xdg-utils")
endif()

include(CPack)
