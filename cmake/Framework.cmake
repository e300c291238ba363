# The framework, compiled once per build tree, as one static library per level so that a folder
# links only the modules it uses. Modal loops are permitted because the tests pump the message loop
# by hand; scripts/check-sources keeps the application's own code from ever running one.
if(VORLANE_JUCE_DIR)
    add_subdirectory("${VORLANE_JUCE_DIR}" juce EXCLUDE_FROM_ALL)
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

function(vorlane_add_framework name)
    add_library(${name} STATIC)
    foreach(module IN LISTS ARGN)
        get_target_property(sources juce::${module} INTERFACE_SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(c|cpp|m|mm)$")
        target_sources(${name} PRIVATE ${sources})
        get_target_property(definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
        target_compile_definitions(${name} PUBLIC ${definitions})
        get_target_property(includes juce::${module} INTERFACE_INCLUDE_DIRECTORIES)
        target_include_directories(${name} PUBLIC ${includes})
        # The other modules come in as libraries of their own, never as sources compiled again.
        get_target_property(libraries juce::${module} INTERFACE_LINK_LIBRARIES)
        if(libraries)
            list(FILTER libraries EXCLUDE REGEX "^(juce::)?juce_(core|events|data_structures|graphics|gui_basics|cryptography)$")
            target_link_libraries(${name} PUBLIC ${libraries})
        endif()
    endforeach()
    target_link_libraries(${name} PUBLIC juce::juce_recommended_config_flags)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

vorlane_add_framework(VorlaneJuceCore juce_core)
target_compile_definitions(VorlaneJuceCore
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_APPLICATION_NAME_STRING="Vorlane Center"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# juce_events alone: the message thread for the GUI-free libraries below the screen.
vorlane_add_framework(VorlaneJuceEvents juce_events)
target_link_libraries(VorlaneJuceEvents PUBLIC VorlaneJuceCore)

vorlane_add_framework(VorlaneJuceGui juce_data_structures juce_graphics juce_gui_basics)
target_link_libraries(VorlaneJuceGui PUBLIC VorlaneJuceEvents)
# Debian's framework decodes images with the system's libpng and libjpeg.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(VorlaneJuceGui PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# Tests and benchmarks check a digest against the framework's own SHA-256.
if(VORLANE_TESTS OR VORLANE_BENCHMARKS)
    vorlane_add_framework(VorlaneJuceCryptography juce_cryptography)
    target_link_libraries(VorlaneJuceCryptography PUBLIC VorlaneJuceCore)
endif()
