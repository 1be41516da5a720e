# How every mended copy of JUCE's code is made: a patch of cmake/patches/ applied to the file JUCE installed.
#
# JUCE's files are never changed. At configure time a copy of each file to mend is made into the build folder
# (VELMORA_JUCE_MENDED_DIR), and the targets compile the copy instead: the copy is made only from the exact file of
# JUCE 7.0.5 (its SHA-256 hash) with a patch whose every hunk applies there with its context unchanged, at the
# lines it names; anything else stops the configure, so a JUCE update is never mended blindly. Each patch says in
# its opening lines what it mends and why.

if(COMMAND velmora_patch_juce_file)
    return()
endif()

# Where the mended copies are written.
set(VELMORA_JUCE_MENDED_DIR ${CMAKE_BINARY_DIR}/velmora_juce_mended)

find_program(VELMORA_PATCH_EXECUTABLE patch)

# Writes content to path unless path already holds exactly that, so that an unchanged copy keeps its time stamp
# and nothing that includes it is compiled again.
function(velmora_write_if_different path content)
    file(WRITE ${path}.new "${content}")
    file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
    file(REMOVE ${path}.new)
endfunction()

#[[
velmora_patch_juce_file(<output>
    FILE <file>                 # the file to mend, as a path inside JUCE's modules folder
    SHA256 <hash>               # its SHA-256 hash as JUCE 7.0.5 installs it (sha256sum of the file)
    PATCH <patch>               # a unified diff of the file, its line ends LF (cmake/patches/<name>.patch)
    [RELIES_ON <file> <hash> ...] # further files of JUCE the mend relies on but does not copy, with their hashes
    [PREAMBLE <text> ...]       # put before the mended text, joined (a note on where the copy comes from)
    [CHECK <text> ...])         # what to look at in another JUCE, joined, for the message that stops the configure

Writes to <output> the file patched: JUCE's file with its line ends made LF (JUCE ships its sources with CRLF), the
patch applied by GNU patch (a dry run first, no fuzz, no offset, no reversed hunk), every quoted include that the
original finds next to itself turned into the path of that file (the copy lives elsewhere), the patch's
placeholders @VELMORA_SOURCE_DIR@ (the project's source folder) and @VELMORA_MENDED_DIR@ (VELMORA_JUCE_MENDED_DIR)
replaced, and the preamble put first. The output is written only when it changes. JUCE's file, the files relied on
and the patch are configure dependencies.
#]]
function(velmora_patch_juce_file output)
    cmake_parse_arguments(ARG "" "FILE;SHA256;PATCH" "RELIES_ON;PREAMBLE;CHECK" ${ARGN})
    string(JOIN "" preamble ${ARG_PREAMBLE})
    string(JOIN "" check ${ARG_CHECK})
    get_target_property(modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    set(source ${modules_dir}/${ARG_FILE})
    file(RELATIVE_PATH patch_name ${CMAKE_SOURCE_DIR} ${ARG_PATCH})

    # JUCE 7.0.5's files, exactly.
    set(checked ${ARG_FILE} ${ARG_SHA256} ${ARG_RELIES_ON})
    list(LENGTH checked count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR next "${at} + 1")
        list(GET checked ${at} file)
        list(GET checked ${next} expected)
        set(path ${modules_dir}/${file})
        if(NOT EXISTS ${path})
            message(FATAL_ERROR "JUCE's ${path} is missing: ${patch_name} cannot be applied.")
        endif()
        file(SHA256 ${path} found)
        if(NOT found STREQUAL expected)
            set(relying "")
            if(NOT file STREQUAL ARG_FILE)
                set(relying " and relies on its ${file}")
            endif()
            message(FATAL_ERROR
                "${path} is not JUCE 7.0.5's (SHA-256 ${found}, expected ${expected}).\n"
                "${patch_name} mends JUCE 7.0.5's ${ARG_FILE}${relying}. ${check} Then update or drop the patch.")
        endif()
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endforeach()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_PATCH})

    if(NOT VELMORA_PATCH_EXECUTABLE OR NOT EXISTS "${VELMORA_PATCH_EXECUTABLE}")
        message(FATAL_ERROR "GNU patch is needed to mend JUCE's ${ARG_FILE}: install the package patch (scripts/setup).")
    endif()

    # The patch applies to JUCE's text with LF line ends, copied aside; JUCE's file itself is only read.
    get_filename_component(name ${output} NAME)
    set(work_dir ${VELMORA_JUCE_MENDED_DIR}/patching)
    set(original ${work_dir}/${name}.orig)
    set(patched ${work_dir}/${name})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE ${original} "${text}")
    file(REMOVE ${patched})
    set(patch_command ${CMAKE_COMMAND} -E env LC_ALL=C ${VELMORA_PATCH_EXECUTABLE}
        --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- --output=${patched} ${original} ${ARG_PATCH})
    foreach(run IN ITEMS dry real)
        if(run STREQUAL "dry")
            set(mode --dry-run)
        else()
            set(mode)
        endif()
        execute_process(COMMAND ${patch_command} ${mode}
            RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
        if(failed OR said MATCHES "Hunk #|[Rr]eversed")
            message(FATAL_ERROR
                "${patch_name} does not apply exactly to JUCE's ${source}:\n${said}"
                "Fix the patch against JUCE 7.0.5's file.")
        endif()
    endforeach()
    file(READ ${patched} text)
    file(REMOVE ${original} ${patched})

    # The copy lives elsewhere: what the original includes from beside itself, the copy includes from there.
    get_filename_component(source_dir ${source} DIRECTORY)
    string(REGEX MATCHALL "#include \"[^/\"\n][^\"\n]*\"" includes "${text}")
    list(REMOVE_DUPLICATES includes)
    foreach(include IN LISTS includes)
        string(REGEX REPLACE "#include \"([^\"]*)\"" "\\1" included "${include}")
        if(EXISTS ${source_dir}/${included})
            cmake_path(SET beside NORMALIZE ${source_dir}/${included})
            string(REPLACE "${include}" "#include \"${beside}\"" text "${text}")
        endif()
    endforeach()

    string(REPLACE "@VELMORA_SOURCE_DIR@" "${CMAKE_SOURCE_DIR}" text "${text}")
    string(REPLACE "@VELMORA_MENDED_DIR@" "${VELMORA_JUCE_MENDED_DIR}" text "${text}")
    string(FIND "${text}" "@VELMORA_" unknown)
    if(NOT unknown EQUAL -1)
        message(FATAL_ERROR "${patch_name} leaves a placeholder that cmake/VelmoraMend.cmake does not know")
    endif()

    velmora_write_if_different(${output} "${preamble}${text}")
endfunction()
