# What every mended copy of JUCE's code does with the text it copies.

if(COMMAND velmora_mend_exactly_once)
    return()
endif()

# Replaces, in the text held by the variable named first, each fragment by its mended form, after checking that
# the fragment stands there exactly once; otherwise stops the configure, naming the file the text came from (the
# second argument). The fragments follow as pairs of variable names: the one holding JUCE's text, then the one
# holding the mended text. The arguments' own names start with _velmora_ so that a caller's variable of any other
# name can be passed.
function(velmora_mend_exactly_once _velmora_text_var _velmora_source)
    set(_velmora_text "${${_velmora_text_var}}")
    set(pairs ${ARGN})
    list(LENGTH pairs count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR next "${at} + 1")
        list(GET pairs ${at} from)
        list(GET pairs ${next} to)
        string(FIND "${_velmora_text}" "${${from}}" first)
        string(FIND "${_velmora_text}" "${${from}}" final REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL final)
            message(FATAL_ERROR "${_velmora_source}: the ${from} to mend is not there exactly once")
        endif()
        string(REPLACE "${${from}}" "${${to}}" _velmora_text "${_velmora_text}")
    endforeach()
    set(${_velmora_text_var} "${_velmora_text}" PARENT_SCOPE)
endfunction()
