# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DBASE_VERSION=x.y.z -DMAINTAINER=... -P write_version.cmake
# Writes exi_version.hpp, version.txt and changelog.Debian.gz into OUTPUT_DIR, each only when its
# content changes.
cmake_minimum_required(VERSION 3.25)

set(version "${BASE_VERSION}")
set(described "")
set(date "")
find_program(GIT_EXECUTABLE git)

# Only this checkout's own history counts: a tarball unpacked inside some other repository must
# not take that repository's commits.
set(in_checkout FALSE)
if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${SOURCE_DIR}" source)
        if(top STREQUAL source)
            set(in_checkout TRUE)
        endif()
    endif()
endif()

if(in_checkout)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}"
            describe --tags --long --always --dirty --abbrev=7 --match "v[0-9]*"
        OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(dirty FALSE)
    if(described MATCHES "-dirty$")
        set(dirty TRUE)
        string(REGEX REPLACE "-dirty$" "" described "${described}")
    endif()
    if(described MATCHES "^v.*-([0-9]+)-g([0-9a-f]+)$")
        set(count "${CMAKE_MATCH_1}")
        set(hash "${CMAKE_MATCH_2}")
    elseif(described MATCHES "^[0-9a-f]+$")
        # No release tag yet: count every commit, which still grows with each one.
        set(hash "${described}")
        execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" rev-list --count HEAD
            OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(DEFINED hash AND (NOT count EQUAL 0 OR dirty OR NOT described MATCHES "^v"))
        set(version "${version}+git${count}.g${hash}")
    endif()
    if(dirty)
        set(version "${version}.dirty")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" log -1 --format=%aD
        OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(date STREQUAL "")
    # Honours SOURCE_DATE_EPOCH, for reproducible builds from a tarball.
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

function(write_if_changed path content)
    set(fresh "${path}.new")
    file(WRITE "${fresh}" "${content}")
    file(COPY_FILE "${fresh}" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${fresh}")
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
write_if_changed("${OUTPUT_DIR}/exi_version.hpp"
    "#pragma once\n\n#define EXI_VERSION \"${version}\"\n")
write_if_changed("${OUTPUT_DIR}/version.txt" "${version}\n")

set(changelog "${OUTPUT_DIR}/changelog.Debian")
write_if_changed("${changelog}"
"exi (${version}-1) unstable; urgency=medium

  * Built from the project's sources at version ${version}.

 -- ${MAINTAINER}  ${date}
")
if(NOT EXISTS "${changelog}.gz" OR "${changelog}" IS_NEWER_THAN "${changelog}.gz")
    execute_process(COMMAND gzip -9n -c "${changelog}" OUTPUT_FILE "${changelog}.gz"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip failed on ${changelog}")
    endif()
endif()
