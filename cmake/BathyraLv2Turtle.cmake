# Run after the framework's helper has written the LV2 bundle's Turtle files (cmake -P, with
# BUNDLE set to the bundle folder). It corrects what the framework writes where our module differs
# from the framework's defaults:
#  - the event ports are optional (source/formats/lv2/Lv2Entry.cpp gives an unconnected output a
#    buffer of its own; an unconnected input carries no events), so hosts without event support
#    such as lilv's lv2apply can run the plug-in;
#  - the URID map, the options and the bounded-block-length promise are optional features for the
#    same reason (the module brings its own when the host offers none);
#  - the maintainer's e-mail address is a mailto: URI, not a path inside the bundle.
# Every correction must find what it corrects, so that a change in the framework's output stops the
# build instead of shipping a half-corrected description.

set(dsp "${BUNDLE}/dsp.ttl")
file(READ "${dsp}" text)

function(bathyra_replace_once from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${dsp}: expected text not found:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" replaced "${text}")
    set(text "${replaced}" PARENT_SCOPE)
endfunction()

foreach(symbol in out)
    bathyra_replace_once("\t\tlv2:symbol \"${symbol}\" ;\n"
                         "\t\tlv2:portProperty lv2:connectionOptional ;\n\t\tlv2:symbol \"${symbol}\" ;\n")
endforeach()
bathyra_replace_once("\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
                     "\tlv2:optionalFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n")
string(REGEX MATCH "foaf:mbox <([^>:]+@[^>]+)>" mbox "${text}")
if(NOT mbox)
    message(FATAL_ERROR "${dsp}: no maintainer e-mail address found")
endif()
bathyra_replace_once("${mbox}" "foaf:mbox <mailto:${CMAKE_MATCH_1}>")

file(WRITE "${dsp}" "${text}")
