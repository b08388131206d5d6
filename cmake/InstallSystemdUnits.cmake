# Run by `cmake --install`: writes the systemd units of data/systemd for the
# folder the programs are installed in, which `--prefix` may choose only now,
# and installs them into lib/systemd/system below it.
#   VELMORA_UNIT_TEMPLATES  the folder of the *.service.in templates
#   VELMORA_UNIT_WORK       where the filled-in units are written first
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(prefix MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "The systemd units cannot name the folder ${prefix}: "
                        "choose an install prefix without quotes, backslashes or line breaks")
endif()
# systemd reads "%" as the start of a specifier where the units name the folder.
string(REPLACE "%" "%%" VELMORA_PREFIX "${prefix}")
file(GLOB templates "${VELMORA_UNIT_TEMPLATES}/*.service.in")
foreach(template IN LISTS templates)
    get_filename_component(unit "${template}" NAME_WLE)
    configure_file("${template}" "${VELMORA_UNIT_WORK}/${unit}" @ONLY)
    file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE FILES "${VELMORA_UNIT_WORK}/${unit}")
endforeach()
