# The Debian package (cpack -G DEB in the build folder): what cmake --install
# installs, under /usr. Its dependencies are those of its libraries and
# programs (dpkg-shlibdeps) and the programs and data the host program runs
# with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VENDOR "Quillane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Speech recognition plug-in for web pages, with its host program")
set(CPACK_PACKAGE_DESCRIPTION "The recognition plug-in npOrvex2 with its models, the version check
plug-in npOrvexCheck, the host program orvex-host that drives the plug-in as
a page would, and the virtual microphone (an ALSA plug-in) that plays sound
files to it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillane <orvex@quillane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# espeak-ng and sox make the spoken sentences, pocketsphinx-en-us holds the
# pronunciation dictionary the host program looks words up in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng, sox, pocketsphinx-en-us")
include(CPack)
