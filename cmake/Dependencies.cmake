# Imported targets for the Debian packages the project links against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system filesystem date_time)
find_package(glog REQUIRED)
find_package(jsoncpp REQUIRED)

pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(PORTAUDIOCPP REQUIRED IMPORTED_TARGET portaudiocpp portaudio-2.0)
# The audio rig: an ALSA plug-in, and JACK's messages kept quiet.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

# pocketsphinx.pc names an include folder that does not exist and pulls in
# libsphinxad (and with it libpulse), which nothing here needs.
add_library(pocketsphinx_lib INTERFACE)
target_include_directories(pocketsphinx_lib INTERFACE
  /usr/include/pocketsphinx
  /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/sphinxbase)
target_link_libraries(pocketsphinx_lib INTERFACE pocketsphinx sphinxbase)

if(ORVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVEX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Where the decoder's Debian model lives; the build puts it under resources/.
set(VARLO_DEBIAN_MODEL_DIR /usr/share/pocketsphinx/model/en-us CACHE PATH
  "Debian's US English PocketSphinx model")
