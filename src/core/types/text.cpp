// Float text: the fewest significant digits that read back exactly, written out without an exponent.
#include "core/types/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vgn {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come from the scientific form: the fixed form picks
    // the fewest characters, and for a large whole value every candidate has as many
    // characters as its integer part, so it would print the exact binary value
    // (2**63 as 9223372036854775808) instead of the fewest digits (9223372036854776000).
    char buffer[32];  // "-d.dddddddddddddddde-308" at most
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (result.ec != std::errc{}) return "NaN";  // cannot happen with this buffer size
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    const long exponent = std::strtol(std::string(scientific.substr(e + 1)).c_str(), nullptr, 10);
    // The value is 0.<digits> times ten to the power `point`.
    const long point = exponent + 1;
    const long count = static_cast<long>(digits.size());
    std::string text = negative ? "-" : "";
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= count) {
        text += digits;
        text.append(static_cast<std::size_t>(point - count), '0');
    } else {
        text.append(digits, 0, static_cast<std::size_t>(point));
        text += '.';
        text.append(digits, static_cast<std::size_t>(point));
    }
    return text;
}

}  // namespace vgn
