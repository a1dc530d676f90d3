# The Windows package, laid out as a user unzips it (build/windows-i686/
# package/kaltry/): kaltry.exe, kaltry-sim.exe, KALTRY.dll, QvRegion.dll,
# README.txt and docs/ (the documents, the licence and the change log), and
# the same folder as build/windows-i686/package/kaltry.zip. Made with every
# build.
set(KALTRY_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package/kaltry CACHE INTERNAL "the Windows package folder")
set(KALTRY_PACKAGE_ZIP ${PROJECT_BINARY_DIR}/package/kaltry.zip CACHE INTERNAL "the Windows package")
set(KALTRY_PACKAGE_DOCS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/docs/kaltry-command.md ${PROJECT_SOURCE_DIR}/docs/windows.md
    ${PROJECT_SOURCE_DIR}/docs/host-abi.md ${PROJECT_SOURCE_DIR}/docs/locking.md)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
add_custom_target(windows_package ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kaltry_command> $<TARGET_FILE:kaltry-sim> $<TARGET_FILE:kaltry>
            $<TARGET_FILE:qvregion> ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_STRIP} --strip-debug ${KALTRY_PACKAGE_DIR}/kaltry.exe ${KALTRY_PACKAGE_DIR}/kaltry-sim.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/README.txt ${KALTRY_PACKAGE_DIR}/README.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KALTRY_PACKAGE_DIR}/docs
    COMMAND ${CMAKE_COMMAND} -E copy ${KALTRY_PACKAGE_DOCS} ${KALTRY_PACKAGE_DIR}/docs
    COMMAND ${CMAKE_COMMAND} -E rm -f ${KALTRY_PACKAGE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${KALTRY_PACKAGE_ZIP} --format=zip kaltry
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/package
    DEPENDS kaltry_command kaltry-sim kaltry qvregion ${CMAKE_CURRENT_LIST_DIR}/README.txt ${KALTRY_PACKAGE_DOCS}
    COMMENT "Laying out the Windows package in ${KALTRY_PACKAGE_DIR}"
    VERBATIM)
