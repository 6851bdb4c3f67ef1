# EasyList, EasyPrivacy and URLhaus as Debian ships them inside webext-ublock-origin-firefox, which
# `scripts/deps.sh test` downloads (never installs): the three list files alone are taken out of it into
# the build tree, as data. Without the package the tests that need them say they were skipped.
set(FILTER_LISTS_DIR ${CMAKE_BINARY_DIR}/test-data/lists)
file(GLOB _lists_deb ${PROJECT_SOURCE_DIR}/.cache/test-data/webext-ublock-origin-firefox_*_all.deb)
# Sets FILTER_LISTS_DIR, where the tests and the benchmark find them.
if(_lists_deb AND NOT EXISTS ${FILTER_LISTS_DIR}/urlhaus-filter-online.txt)
    list(GET _lists_deb 0 _lists_deb)
    set(_lists_unpacked ${CMAKE_BINARY_DIR}/test-data/unpacked)
    file(REMOVE_RECURSE ${_lists_unpacked})
    file(MAKE_DIRECTORY ${_lists_unpacked})
    execute_process(COMMAND dpkg-deb --fsys-tarfile ${_lists_deb}
                    COMMAND tar -x -C ${_lists_unpacked} --wildcards */thirdparties/easylist/easylist.txt
                            */thirdparties/easylist/easyprivacy.txt */thirdparties/urlhaus-filter/urlhaus-filter-online.txt
                    RESULT_VARIABLE _lists_rc)
    file(GLOB_RECURSE _lists_files ${_lists_unpacked}/*.txt)
    if(_lists_rc EQUAL 0 AND _lists_files)
        file(COPY ${_lists_files} DESTINATION ${FILTER_LISTS_DIR})
    else()
        message(WARNING "the filter lists could not be taken out of ${_lists_deb}")
    endif()
    file(REMOVE_RECURSE ${_lists_unpacked})
endif()
