# Writes the bytes of INPUT as a C++ array SYMBOL in namespace NAMESPACE into the header OUTPUT.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -DNAMESPACE=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){20})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "#pragma once
// Generated at build time from ${input_name}; edit the file, not this header.
#include <cstddef>

namespace ${NAMESPACE} {

inline constexpr std::size_t ${SYMBOL}_SIZE = ${byte_count};
alignas(16) inline constexpr unsigned char ${SYMBOL}[${byte_count}] = {
    ${bytes}
};

} // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
