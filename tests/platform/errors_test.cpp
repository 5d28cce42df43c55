/*
 * Checks the texts users see for errors: the French ones of the window, the English ones of the
 * terminal, and the full stop the error box adds. Exceptions are built from a Msg kind and its
 * arguments, then compared with literal texts in both languages. The last test passes other thrown
 * values through errorMessage, which has to give a text for those too.
 */
#include "platform/errors.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

namespace destreak {
namespace {

// The dot is 0x2E. A closing bracket (0x29), a dash (0x2D) and the dot itself are not above it and
// stay as they are; a slash (0x2F), digits and letters get the stop. Both UTF-8 bytes of "é" are
// negative as signed chars, so a signed comparison would leave its stop out.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersAboveTheDot) {
  struct Case { const char* message; const char* shown; };
  const Case cases[] = {
      {"Image bitmap incorrecte", "Image bitmap incorrecte."},
      {"Code 8", "Code 8."},
      {"Extension de fichier graphique inconnue (.)", "Extension de fichier graphique inconnue (.)"},
      {"Mémoire insuffisante.", "Mémoire insuffisante."},
      {"", ""},
      {"ends in a dash -", "ends in a dash -"},
      {"ends in a slash /", "ends in a slash /."},
      // A UTF-8 lead byte is above 0x2E: "é" at the end gets the full stop.
      {"créé", "créé."},
  };
  for (const Case& c : cases) EXPECT_EQ(errorBoxText(c.message), c.shown) << "message: " << c.message;
}

TEST(Exception, FillsTheTableFormatAndNamesItsClass) {
  // The spaces around the 7 must survive, since the message quotes the input as it was typed.
  EConvertError convert(Msg::ConvertError, {" 7 "});
  EXPECT_EQ(convert.message(), "' 7 ' n'est pas une valeur entière correcte");
  EXPECT_STREQ(convert.className(), "EConvertError");

  EInvalidGraphic ext(Msg::UnknownExtension, {""});
  EXPECT_EQ(ext.message(), "Extension de fichier graphique inconnue (.)");

  // The argument contains %s itself. It must come out unchanged, so text already filled in is not
  // scanned for placeholders again.
  EFCreateError create(Msg::FCreateError, {"/tmp/a%sb.bmp"});
  EXPECT_EQ(create.message(), "Impossible de créer le fichier /tmp/a%sb.bmp") << "arguments are not formats";
  EXPECT_STREQ(create.className(), "EFCreateError");

  try {
    throwOutOfPictureMemory();
  } catch (const EWin32Error& e) {
    // Only the first line is compared; what follows the line break is left open.
    EXPECT_EQ(e.message().rfind("Erreur Win32.  Code : 8.\n", 0), 0u) << e.message();
  }
  EXPECT_STREQ(EOutOfMemory(Msg::OutOfMemory).className(), "EOutOfMemory");
  EXPECT_EQ(EInvalidOp(Msg::InvalidOp).message(), "Opération en virgule flottante incorrecte");
}

// Each French text of the window has an English one for the terminal, filled
// with the same values; a text that is English already is the same in both.
TEST(Exception, CarriesTheEnglishTextBesideTheWindowsOne) {
  struct Row { Msg kind; std::initializer_list<std::string_view> args; const char* english; };
  const Row rows[] = {
      {Msg::ConvertError, {"7 "}, "'7 ' is not a valid integer"},
      {Msg::FCreateError, {"/sky/m42o2_4.bmp"}, "Cannot create the file /sky/m42o2_4.bmp"},
      {Msg::FOpenError, {"/sky/m42.bmp"}, "Cannot open the file /sky/m42.bmp"},
      {Msg::UnknownExtension, {"tif"}, "Unknown picture file extension (.tif)"},
      {Msg::InvalidBitmap, {}, "Not a valid BMP picture"},
      {Msg::OutOfMemory, {}, "Out of memory"},
      {Msg::TooFewStars, {"3", "10"}, "Found 3 usable stars; at least 10 are needed to measure the trail"},
  };
  for (const Row& row : rows) {
    const Exception e(row.kind, row.args);
    EXPECT_EQ(e.englishMessage(), row.english);
    EXPECT_EQ(formatMessage(row.kind, row.args, Lang::English), row.english);
    // Without a language argument, formatMessage must give the same text as message(), the French
    // one.
    EXPECT_EQ(e.message(), formatMessage(row.kind, row.args)) << "the window's text is unchanged";
  }
  EXPECT_EQ(EConvertError(Msg::ConvertError, {"x"}).message(), "'x' n'est pas une valeur entière correcte");
  // An exception from the standard library has no Msg of its own, yet must get the English text of
  // OutOfMemory.
  EXPECT_EQ(errorMessage(std::make_exception_ptr(std::bad_alloc()), Lang::English), "Out of memory");
  EXPECT_EQ(errorMessage(std::make_exception_ptr(EReadError(Msg::ReadError)), Lang::English).rfind("Read error", 0), 0u);
  try {
    throwOutOfPictureMemory();
  } catch (const EWin32Error& e) {
    EXPECT_EQ(e.englishMessage(), "Not enough memory for the picture (system error 8)");
  }
}

TEST(ErrorMessage, NamesWhateverWasThrown) {
  // The generic lambda takes the value by its own type, so make_exception_ptr stores exactly that
  // type, even an int.
  const auto of = [](auto thrown) { return errorMessage(std::make_exception_ptr(thrown)); };
  EXPECT_EQ(of(EReadError(Msg::ReadError)), "Erreur de lecture du flux");
  EXPECT_EQ(of(std::bad_alloc()), "Mémoire insuffisante");
  // A standard exception's own text is passed on untranslated, while a value that is no exception
  // at all, such as 42, gets a fixed text.
  EXPECT_EQ(of(std::runtime_error("disk on fire")), "disk on fire");
  EXPECT_EQ(of(42), "unknown error");
}

}  // namespace
}  // namespace destreak
