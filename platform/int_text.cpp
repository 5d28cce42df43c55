#include "platform/int_text.h"

#include <string>

#include "platform/errors.h"

namespace destreak {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits only, at least one; the value is accumulated in 64 bits and refused
// as soon as it passes `limit`, so no length of leading zeros or digits can
// overflow.
bool parseDigits(std::string_view digits, unsigned base, std::uint64_t limit, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    const int d = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    value = value * base + static_cast<unsigned>(d);
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

bool tryStrToInt(std::string_view text, std::int32_t& value) noexcept {
  std::string_view rest = text;
  // Only the space character is skipped; a leading tab is an error.
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

  std::size_t prefix = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  std::uint64_t magnitude = 0;
  if (prefix != 0) {
    if (!parseDigits(rest.substr(prefix), 16, 0xFFFFFFFFu, magnitude)) return false;
    // The 32 bits as two's complement: 80000000 is the lowest value.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    return true;
  }

  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (!parseDigits(rest, 10, limit, magnitude)) return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

std::int32_t strToInt(std::string_view text) {
  std::int32_t value = 0;
  if (!tryStrToInt(text, value)) throw EConvertError(Msg::ConvertError, {text});
  return value;
}

}  // namespace destreak
