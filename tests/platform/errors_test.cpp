#include "platform/errors.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

namespace destreak {
namespace {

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
  EConvertError convert(Msg::ConvertError, {" 7 "});
  EXPECT_EQ(convert.message(), "' 7 ' n'est pas une valeur entière correcte");
  EXPECT_STREQ(convert.className(), "EConvertError");

  EInvalidGraphic ext(Msg::UnknownExtension, {""});
  EXPECT_EQ(ext.message(), "Extension de fichier graphique inconnue (.)");

  EFCreateError create(Msg::FCreateError, {"/tmp/a%sb.bmp"});
  EXPECT_EQ(create.message(), "Impossible de créer le fichier /tmp/a%sb.bmp") << "arguments are not formats";
  EXPECT_STREQ(create.className(), "EFCreateError");

  try {
    throwOutOfPictureMemory();
  } catch (const EWin32Error& e) {
    EXPECT_EQ(e.message().rfind("Erreur Win32.  Code : 8.\n", 0), 0u) << e.message();
  }
  EXPECT_STREQ(EOutOfMemory(Msg::OutOfMemory).className(), "EOutOfMemory");
  EXPECT_EQ(EInvalidOp(Msg::InvalidOp).message(), "Opération en virgule flottante incorrecte");
}

TEST(ErrorMessage, NamesWhateverWasThrown) {
  const auto of = [](auto thrown) { return errorMessage(std::make_exception_ptr(thrown)); };
  EXPECT_EQ(of(EReadError(Msg::ReadError)), "Erreur de lecture du flux");
  EXPECT_EQ(of(std::bad_alloc()), "Mémoire insuffisante");
  EXPECT_EQ(of(std::runtime_error("disk on fire")), "disk on fire");
  EXPECT_EQ(of(42), "unknown error");
}

}  // namespace
}  // namespace destreak
