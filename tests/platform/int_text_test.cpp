/*
 * Runs one table of strings through strToInt, and the rejected ones through tryStrToInt as well.
 * Each row pairs a text with the number it must give, or with nullopt when the conversion must
 * throw EConvertError quoting the whole text. The suite is parameterised over the table, so a new
 * case needs just a new row.
 */
#include "platform/int_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/errors.h"

namespace destreak {
namespace {

struct Row {
  std::string text;
  std::optional<std::int32_t> value;  // nullopt: must fail
};

// gtest finds this by argument-dependent lookup, so it must stay in Row's namespace. The quotes
// make leading and trailing blanks visible in a failure report.
void PrintTo(const Row& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class IntTextTest : public ::testing::TestWithParam<Row> {};

TEST_P(IntTextTest, ConvertsOrFailsWithTheWholeText) {
  const Row& row = GetParam();
  if (row.value) {
    EXPECT_EQ(strToInt(row.text), *row.value);
    return;
  }
  try {
    const std::int32_t got = strToInt(row.text);
    // Records the failure without throwing, so the tryStrToInt check below still runs.
    ADD_FAILURE() << "have " << got << ", want EConvertError";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "'" + row.text + "' n'est pas une valeur entière correcte");
  }
  std::int32_t untouched = 12345;
  EXPECT_FALSE(tryStrToInt(row.text, untouched));
}

// Hex rows span all 32 bits, so 0xFFFFFFFF is -1, while decimal stops at 2147483647. Signs go with
// decimal digits only. The last row passes its length, or the string would end at the NUL.
const Row kRows[] = {
    {"7", 7},
    {"-7", -7},
    {"   -7", -7},
    {"+7", 7},
    {"07", 7},
    {"0007", 7},
    {"-0", 0},
    {"+0", 0},
    {"0x0", 0},
    {"0", 0},
    {"$1F", 31},
    {"x1f", 31},
    {"X1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"  $1F", 31},
    {"0x0000000000001F", 31},  // leading zeros free, also past eight digits
    {"0xFFFFFFFF", -1},
    {"$7fffffff", 2147483647},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483648},
    {"0x80000000", -2147483648},
    {"-000000000002147483648", -2147483648},
    // out of range
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"0x100000000", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"$FFFFFFFFFFFFFFFFFFFF", std::nullopt},
    // malformed
    {"7 ", std::nullopt},
    {"7.0", std::nullopt},
    {"1e3", std::nullopt},
    {"+-7", std::nullopt},
    {"--7", std::nullopt},
    {"-$7", std::nullopt},
    {"$-7", std::nullopt},
    {"-0x7", std::nullopt},
    {"00x7", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {"-", std::nullopt},
    {"- 7", std::nullopt},
    {"$ 7", std::nullopt},
    {"\t7", std::nullopt},
    {"   ", std::nullopt},
    {"", std::nullopt},
    {"0x1G", std::nullopt},
    {"\xC2\xA0" "7", std::nullopt},  // a no-break space is not a space
    {std::string("7\0", 2), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, IntTextTest, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace destreak
