// Float text: the fewest significant digits that read back exactly, never in exponent notation.
#pragma once

#include <string>

namespace vgn {

// 0.5 -> "0.5", 3.0 -> "3", 1e-7 -> "0.0000001", 1e20 -> "100000000000000000000",
// 2**63 -> "9223372036854776000", NaN -> "NaN", infinities -> "inf" / "-inf",
// negative zero -> "-0".
std::string float_text(double value);

}  // namespace vgn
