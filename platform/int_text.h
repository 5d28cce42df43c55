// The integer syntax of the entry boxes: text to a 32-bit signed integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace destreak {

// Converts the whole text: leading spaces (code 32 only), then either a
// hexadecimal form ("$", "x", "X", "0x" or "0X" and 1+ hex digits, at most
// FFFFFFFF, taken as two's complement) or a decimal form (one optional sign
// and 1+ digits within the int32 range), and nothing after. Anything else
// throws EConvertError naming the whole text as typed.
std::int32_t strToInt(std::string_view text);

// The same rules without the exception: false when the text does not convert.
bool tryStrToInt(std::string_view text, std::int32_t& value) noexcept;

}  // namespace destreak
