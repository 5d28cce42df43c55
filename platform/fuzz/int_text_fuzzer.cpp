// Fuzzes the integer syntax: no input may crash it or reach undefined
// behaviour, and the answers must agree with each other: the throwing and
// the non-throwing forms, leading spaces, a trailing character, and the
// value written back in decimal and in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/int_text.h"

namespace {

void check(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "int_text: %s for '%.*s'\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 0;
  const bool converts = tryStrToInt(text, value);

  try {
    const std::int32_t thrown = strToInt(text);
    check(converts && thrown == value, "strToInt and tryStrToInt disagree", text);
  } catch (const EConvertError& e) {
    check(!converts, "strToInt threw for a text that converts", text);
    check(e.message() == "'" + std::string(text) + "' n'est pas une valeur entière correcte",
          "message does not quote the whole text", text);
  }

  std::int32_t other = 0;
  check(tryStrToInt("  " + std::string(text), other) == converts && (!converts || other == value),
        "leading spaces changed the answer", text);
  check(!tryStrToInt(std::string(text) + ".", other), "a trailing '.' was accepted", text);
  if (converts) {
    check(tryStrToInt(std::to_string(value), other) && other == value, "decimal round trip", text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    check(tryStrToInt(hex, other) && other == value, "hexadecimal round trip", text);
  }
  return 0;
}
