#include "platform/errors.h"

#include <cstring>
#include <new>

namespace destreak {
namespace {

// The one table of fixed texts. The French texts are the platform's own
// messages, word for word; the English ones are this program's additions.
const char* formatOf(Msg kind) {
  switch (kind) {
    case Msg::ConvertError: return "'%s' n'est pas une valeur entière correcte";
    case Msg::FCreateError: return "Impossible de créer le fichier %s";
    case Msg::FOpenError: return "Impossible d'ouvrir le fichier %s";
    case Msg::ReadError: return "Erreur de lecture du flux";
    case Msg::WriteError: return "Erreur d'écriture dans le flux";
    case Msg::InvalidBitmap: return "Image bitmap incorrecte";
    case Msg::InvalidIcon: return "Image icône incorrecte";
    case Msg::InvalidMetafile: return "MetaFichier incorrect";
    case Msg::UnknownExtension: return "Extension de fichier graphique inconnue (.%s)";
    case Msg::NoCanvas: return "Impossible de modifier que les images comportant un bitmap";
    case Msg::InvalidOp: return "Opération en virgule flottante incorrecte";
    case Msg::OutOfMemory: return "Mémoire insuffisante";
    case Msg::Win32Error: return "Erreur Win32.  Code : %d.\n%s";
    case Msg::PictureTooLarge:
      return "The picture is %d x %d pixels; Destreak can filter pictures of at most %d x %d pixels";
    case Msg::TooFewStars:
      return "Found %d usable stars; at least %d are needed to measure the trail";
    case Msg::NothingToApply:
      return "The measured step is (%d, %d): shorter than 2 pixels, it would not shorten the stars, "
             "so nothing was written";
    case Msg::PictureOpenFailed: return "Cannot open %s: %s";
    case Msg::PictureDamaged: return "Cannot read %s: the %s file is damaged or cut short (%s)";
    case Msg::PictureUnsupported: return "Cannot read %s: %s files with %s are not supported";
    case Msg::PictureEncodeFailed: return "Cannot write %s as %s: %s";
  }
  return "";
}

}  // namespace

std::string formatMessage(Msg kind, std::initializer_list<std::string_view> args) {
  const char* format = formatOf(kind);
  std::string out;
  auto next = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next != args.end()) out.append(*next++);
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

Exception::Exception(Msg kind, std::initializer_list<std::string_view> args)
    : kind_(kind), message_(formatMessage(kind, args)) {}

void throwOutOfPictureMemory() {
  throw EWin32Error(Msg::Win32Error, {"8", "Espace mémoire insuffisant pour traiter cette commande"});
}

std::string errorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::bad_alloc&) {
    return formatMessage(Msg::OutOfMemory);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

}  // namespace destreak
