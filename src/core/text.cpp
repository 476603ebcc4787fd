#include "text.hpp"

#include <charconv>
#include <cmath>

namespace vgn {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed format without precision gives the shortest text that reads back exactly;
    // the longest (5e-324) needs 2 + 323 + 1 characters, the largest finite value 309.
    char buffer[400];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc{}) return "NaN";  // cannot happen with this buffer size
    return std::string(buffer, result.ptr);
}

}  // namespace vgn
