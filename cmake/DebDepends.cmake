# cpack reads this twice for the Debian package: as the project's CPack configuration, before anything is
# packed, and as a post-build script, once the .deb exists. Without dpkg-shlibdeps CPack only warns and
# writes a package whose Depends line is empty, which installs and then cannot start; here that ends the
# package step instead, with the reason.
if(DEFINED CPACK_PACKAGE_FILES)
    # After the build: whatever the reason, a package that asks for no libraries is not handed out.
    foreach(package IN LISTS CPACK_PACKAGE_FILES)
        if(NOT package MATCHES "\\.deb$")
            continue()
        endif()
        execute_process(COMMAND dpkg-deb --field "${package}" Depends OUTPUT_VARIABLE depends
                        RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT result EQUAL 0 OR depends STREQUAL "")
            file(REMOVE "${package}")
            message(FATAL_ERROR "${package} has no Depends line, so it would install without the libraries "
                                "the program needs; it has been removed. Are dpkg-dev (dpkg-shlibdeps) and file "
                                "installed? scripts/deps.sh test installs them. (cpack goes on to say that it cannot copy "
                                "the package: that is this removal.)")
        endif()
    endforeach()
elseif(CPACK_GENERATOR STREQUAL "DEB")
    find_program(GLIMMERWHISK_SHLIBDEPS dpkg-shlibdeps)
    if(NOT GLIMMERWHISK_SHLIBDEPS)
        message(FATAL_ERROR "dpkg-shlibdeps is not installed, so the package's dependencies cannot be read off "
                            "the program. Install dpkg-dev (scripts/deps.sh test does) and run cpack again.")
    endif()
endif()
