#include "commands/result_name.h"

#include <gtest/gtest.h>

#include <string>

namespace destreak {
namespace {

struct Row {
  const char* fileName;
  const char* xText;
  const char* yText;
  const char* want;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << '"' << row.fileName << "\" " << row.xText << ", " << row.yText;
}

class ResultNameTest : public ::testing::TestWithParam<Row> {};

TEST_P(ResultNameTest, CutsFourCharactersAndAppendsTheTextsAsTyped) {
  const Row& row = GetParam();
  EXPECT_EQ(resultFileName(row.fileName, row.xText, row.yText), row.want);
}

const Row kRows[] = {
    {"/sky/m42.bmp", "2", "4", "/sky/m42o2_4.bmp"},
    {"/sky/M42.BMP", "2", "4", "/sky/M42o2_4.bmp"},  // the new extension is always lower case
    {"/sky/m42.bmp", "+2", "04", "/sky/m42o+2_04.bmp"},
    {"/sky/m42.bmp", "$A", "-3", "/sky/m42o$A_-3.bmp"},
    {"/sky/m42.bmp", "07", "+4", "/sky/m42o07_+4.bmp"},
    {"/sky/m42.bmp", "  7", "0x1f", "/sky/m42o  7_0x1f.bmp"},
    {"", "2", "4", "o2_4.bmp"},  // nothing loaded: relative to the current directory
    {"a.bm", "2", "4", "o2_4.bmp"},
    {"abc", "2", "4", "o2_4.bmp"},
    {"/sky/m42", "2", "4", "/skyo2_4.bmp"},  // no extension: the cut reaches the folder
    {"/sky/m42.jpeg", "2", "4", "/sky/m42.o2_4.bmp"},
    // characters, not bytes: a 2-byte and a 3-byte character among the last four
    {"/ciel/n\xC3\xA9" "buleuse.b\xC3\xA9p", "2", "4", "/ciel/n\xC3\xA9" "buleuseo2_4.bmp"},
    {"/ciel/\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85", "1", "1", "/ciel/o1_1.bmp"},
    {"\xC3\xA9t\xC3\xA9!", "2", "4", "o2_4.bmp"},
};

INSTANTIATE_TEST_SUITE_P(Table, ResultNameTest, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace destreak
