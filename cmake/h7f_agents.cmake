# Target agents: assembly sources assembled with the cross binutils of each
# instruction set, turned into C++ word arrays by h7f_agent_words.cmake.

# Finds <prefix>-as and <prefix>-objcopy; sets H7F_AS_<id> and
# H7F_OBJCOPY_<id>. Extra arguments are search hints.
function(h7f_find_cross_tools id prefix)
  find_program(H7F_AS_${id} ${prefix}-as HINTS ${ARGN})
  find_program(H7F_OBJCOPY_${id} ${prefix}-objcopy HINTS ${ARGN})
endfunction()

# h7f_agent(<array> SOURCE <file.s> TOOLS <id> UNIT <16|32> ORDER <big|little>
#           HEADER <header> FLAGS <assembler flags...>)
# Appends the generated source to the list H7F_AGENT_SOURCES in the caller.
function(h7f_agent name)
  cmake_parse_arguments(A "" "SOURCE;TOOLS;UNIT;ORDER;HEADER" "FLAGS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/agents)
  set(_obj ${_dir}/${name}.o)
  set(_bin ${_dir}/${name}.bin)
  set(_cpp ${_dir}/${name}.cpp)
  get_filename_component(_srcdir ${A_SOURCE} DIRECTORY)
  file(GLOB _incs ${_srcdir}/*.inc)
  add_custom_command(OUTPUT ${_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${H7F_AS_${A_TOOLS}} ${A_FLAGS} -I ${_srcdir} -o ${_obj} ${A_SOURCE}
    COMMAND ${H7F_OBJCOPY_${A_TOOLS}} -O binary -j .text ${_obj} ${_bin}
    DEPENDS ${A_SOURCE} ${_incs}
    COMMENT "Assembling agent ${name}"
    VERBATIM)
  add_custom_command(OUTPUT ${_cpp}
    COMMAND ${CMAKE_COMMAND} -DBIN=${_bin} -DOUT=${_cpp} -DNAME=${name}
            -DUNIT=${A_UNIT} -DORDER=${A_ORDER} -DHEADER=${A_HEADER}
            -P ${PROJECT_SOURCE_DIR}/cmake/h7f_agent_words.cmake
    DEPENDS ${_bin} ${PROJECT_SOURCE_DIR}/cmake/h7f_agent_words.cmake
    COMMENT "Generating word array ${name}"
    VERBATIM)
  set(H7F_AGENT_SOURCES ${H7F_AGENT_SOURCES} ${_cpp} PARENT_SCOPE)
endfunction()
