# The build's settings: the site and the key a copy is built with, and what to build beside it.
set(VORLANE_SITE_URL "https://vorlane.com" CACHE STRING
    "The maker's web site, without a trailing /; the catalogue is read from <url>/center/manifest.json")
set(VORLANE_CATALOGUE_KEY "" CACHE STRING
    "The base64 Ed25519 public key that signs the catalogue; empty takes the catalogue unsigned")
set(VORLANE_TRUST_ROOT "" CACHE FILEPATH
    "A root file (vorlane-catalogue root) built in as the first root trusted, instead of root 1 of VORLANE_CATALOGUE_KEY")
set(VORLANE_UNINSTALLER_PRODUCT "Oxbel" CACHE STRING
    "The product whose uninstaller script the application carries (resources/UninstallOXB.command)")
set(VORLANE_JUCE_DIR "" CACHE PATH
    "A JUCE source tree to build against (for example JUCE 8 on macOS); empty uses the installed JUCE package")
# The tests run Linux desktop tools (an X server, stand-in terminals): on by default only there.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(vorlane_tests_default ON)
else()
    set(vorlane_tests_default OFF)
endif()
option(VORLANE_TESTS "Build the tests" ${vorlane_tests_default})
option(VORLANE_BENCHMARKS "Build the benchmarks" OFF)
option(VORLANE_FUZZ "Build the fuzz target (clang only)" OFF)
option(VORLANE_WERROR "Treat warnings in our own code as errors (the framework's sources are left alone)" OFF)
option(VORLANE_PACKAGE "Build what the Debian package holds beside the programs (icons, man pages); scripts/package sets it" OFF)

if(VORLANE_SITE_URL MATCHES "/$")
    message(FATAL_ERROR "VORLANE_SITE_URL must not end in /")
endif()

if(VORLANE_CATALOGUE_KEY AND NOT VORLANE_CATALOGUE_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "VORLANE_CATALOGUE_KEY must be a base64 Ed25519 public key")
endif()

# The site of every copy that tests start: on this machine, where nothing answers (the discard
# port), so that nothing they run reaches a host elsewhere through it.
set(vorlane_loopback_site "http://127.0.0.1:9")
