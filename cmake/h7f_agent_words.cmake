# Script mode: turns one assembled agent image (raw binary) into a C++ source
# that defines the image as an array of 16- or 32-bit units, the form in
# which the service downloads it.
#   -DBIN=image.bin -DOUT=image.cpp -DNAME=array_name -DUNIT=16|32
#   -DORDER=big|little (byte order the image was assembled in)
#   -DHEADER=header to include (declares the array with its size)
foreach(_v BIN OUT NAME UNIT ORDER HEADER)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "h7f_agent_words: ${_v} not given")
  endif()
endforeach()

file(READ "${BIN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
math(EXPR _unit_bytes "${UNIT} / 8")
math(EXPR _rest "${_bytes} % ${_unit_bytes}")
if(_bytes EQUAL 0 OR NOT _rest EQUAL 0)
  message(FATAL_ERROR "${BIN}: ${_bytes} bytes is not a whole number of ${UNIT}-bit units")
endif()
math(EXPR _count "${_bytes} / ${_unit_bytes}")
math(EXPR _unit_digits "${_unit_bytes} * 2")
if(UNIT EQUAL 32)
  set(_type uint32_t)
else()
  set(_type uint16_t)
endif()

set(_body "")
set(_pos 0)
set(_n 0)
while(_pos LESS _len)
  string(SUBSTRING "${_hex}" ${_pos} ${_unit_digits} _u)
  if(ORDER STREQUAL "little")
    # Reverse the bytes of the unit.
    set(_r "")
    set(_i ${_unit_digits})
    while(_i GREATER 0)
      math(EXPR _i "${_i} - 2")
      string(SUBSTRING "${_u}" ${_i} 2 _b)
      string(APPEND _r "${_b}")
    endwhile()
    set(_u "${_r}")
  endif()
  string(TOUPPER "${_u}" _u)
  math(EXPR _col "${_n} % 6")
  if(_col EQUAL 0)
    string(APPEND _body "\n   ")
  endif()
  string(APPEND _body " 0x${_u},")
  math(EXPR _pos "${_pos} + ${_unit_digits}")
  math(EXPR _n "${_n} + 1")
endwhile()

file(WRITE "${OUT}.tmp"
"// Generated from the assembled agent image; do not edit.
#include \"${HEADER}\"

const ${_type} ${NAME}[] = {${_body}
};
static_assert(sizeof(${NAME}) / sizeof(${NAME}[0]) == ${_count}, \"unit count\");
static_assert(sizeof(${NAME}) == ${NAME}_bytes, \"${NAME}: assembled image size differs from its declared size\");
")
file(RENAME "${OUT}.tmp" "${OUT}")
