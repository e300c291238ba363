# On Linux the program is a command like any other (vorlane-center); a macOS bundle keeps the name
# its users see in the Finder. The entry point alone knows the site and the key, so that the copy
# the window tests start differs from the shipped one only there.
function(vorlane_add_app name program_name site_url)
    if(APPLE)
        set(product_name "Vorlane Center")
    else()
        set(product_name "${program_name}")
    endif()
    juce_add_gui_app(${name}
        PRODUCT_NAME "${product_name}"
        COMPANY_NAME "Vorlane"
        BUNDLE_ID "com.vorlane.center"
        VERSION ${PROJECT_VERSION}
        NEEDS_WEB_BROWSER FALSE)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/screen/Main.cpp")
    target_compile_definitions(${name} PRIVATE
        VORLANE_SITE_URL="${site_url}"
        VORLANE_CATALOGUE_KEY="${VORLANE_CATALOGUE_KEY}")
    if(VORLANE_TRUST_ROOT)
        target_include_directories(${name} PRIVATE "${PROJECT_BINARY_DIR}/trustroot")
        target_compile_definitions(${name} PRIVATE VORLANE_TRUST_ROOT_EMBEDDED=1)
    endif()
    target_link_libraries(${name} PRIVATE VorlaneScreen VorlaneCommandLine VorlaneWarnings)
endfunction()
