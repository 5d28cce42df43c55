/*
 * Turns a failure kind and its values into the text a user reads, in French, terminal English or
 * workbench English. An exception formats all three wordings while it is constructed, from one
 * table of French and English texts and a smaller one of workbench replacements. Later
 * errorMessage picks one of them by language, and errorBoxText may add a closing full stop. The
 * wordings of a kind share one argument list filled by position, so their placeholders must stand
 * for the same values in the same order. Nothing is kept between calls.
 */
#include "platform/errors.h"

#include <cstring>
#include <new>

namespace destreak {
namespace {

// A row of the table: the window's text, and the terminal's English one
// when the window's is French (null: the window's text is English already).
struct Texts {
  // Left implicit on purpose of the table below: a row can return a bare literal, which becomes
  // the window's text with a null English one, or a braced pair. An explicit constructor would
  // stop both forms from compiling.
  Texts(const char* windowText, const char* englishText = nullptr) : window(windowText), english(englishText) {}
  // Both pointers refer to string literals, so nothing is owned or freed and a copy of the row
  // stays valid.
  const char* window;
  const char* english;
};

// The one table of fixed texts. The French texts are the platform's own
// messages, word for word; the English ones are this program's additions.
Texts textsOf(Msg kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new Msg that has no text yet.
  switch (kind) {
    case Msg::ConvertError: return {"'%s' n'est pas une valeur entière correcte", "'%s' is not a valid integer"};
    case Msg::FCreateError: return {"Impossible de créer le fichier %s", "Cannot create the file %s"};
    case Msg::FOpenError: return {"Impossible d'ouvrir le fichier %s", "Cannot open the file %s"};
    case Msg::ReadError: return {"Erreur de lecture du flux", "Read error: the file is cut short or cannot be read"};
    case Msg::WriteError: return {"Erreur d'écriture dans le flux", "Write error: the disk is full or the file too large"};
    case Msg::InvalidBitmap: return {"Image bitmap incorrecte", "Not a valid BMP picture"};
    case Msg::InvalidIcon: return {"Image icône incorrecte", "Not a valid icon"};
    case Msg::InvalidMetafile: return {"MetaFichier incorrect", "Not a valid metafile"};
    // The dot belongs to the text, so the argument is the extension without its own: "xyz" shows
    // as (.xyz).
    case Msg::UnknownExtension:
      return {"Extension de fichier graphique inconnue (.%s)", "Unknown picture file extension (.%s)"};
    case Msg::NoCanvas:
      return {"Impossible de modifier que les images comportant un bitmap",
              "Only a bitmap picture can be filtered (this is an icon or a metafile)"};
    // The English text names one cause, X and Y both 0, while the French one is general. Raising
    // this kind for another floating-point failure would mislead English readers.
    case Msg::InvalidOp:
      return {"Opération en virgule flottante incorrecte",
              "Invalid floating-point operation: X and Y are both 0, which gives no direction"};
    case Msg::OutOfMemory: return {"Mémoire insuffisante", "Out of memory"};
    // Only throwOutOfPictureMemory() raises it, with code 8; the second
    // value is the system's French text, which the English form leaves out.
    case Msg::Win32Error: return {"Erreur Win32.  Code : %d.\n%s", "Not enough memory for the picture (system error %d)"};
    // A bare literal gives a row with one text, which French callers see in English too. The
    // picture's size comes first in the arguments, then the limits.
    case Msg::PictureTooLarge:
      return "The picture is %d x %d pixels; Destreak can filter pictures of at most %d x %d pixels";
    case Msg::TooFewStars:
      return "Found %d usable stars; at least %d are needed to measure the trail";
    case Msg::NothingToApply:
      return "The measured step is (%d, %d): shorter than 2 pixels, it would not shorten the stars, "
             "so nothing was written";
    case Msg::ResultIsSource:
      return "The result %s would replace the picture it is made from (%s), so nothing was written";
    case Msg::ResultIsPendingInput:
      return "The result %s would replace %s, which this run has still to read, so nothing was written";
    case Msg::ResultOfAnotherInput:
      return "The result %s is also the result of %s in this run, so nothing was written";
    case Msg::NotRounder:
      return "No step near the measured (%d, %d) makes the stars rounder by 2 %, so nothing was written";
    case Msg::PictureDamaged: return "Cannot read %s: the %s file is damaged or cut short (%s)";
    case Msg::PictureUnsupported: return "Cannot read %s: %s files with %s are not supported";
    case Msg::PictureNotClean:
      return {"Impossible de lire %s : le fichier %s est entier, mais la carte %s de son en-tête contient un caractère "
              "que le format n'admet pas",
              "Cannot read %s: the %s file is whole, but card %s of its header holds a character the format does not allow"};
    case Msg::PictureEncodeFailed: return "Cannot write %s as %s: %s";
    case Msg::OptionNotForFormat: return "%s works on BMP files only so far; nothing was written for this file";
    case Msg::BandsTooLarge:
      return {"L'image fait %d x %d pixels : la mémoire ne peut pas contenir ses bandes de %s Mo",
              "The picture is %d x %d pixels: its bands of rows need %s MB, more memory than can be had"};
    case Msg::CfaPatternUnknown:
      return {"Impossible de lire %s : le fichier %s est une mosaïque de couleurs brute au motif %s, que Destreak ne "
              "sait pas séparer (seuls les motifs de Bayer 2 x 2 RGGB, BGGR, GRBG et GBRG le sont)",
              "Cannot read %s: the %s file is a raw colour mosaic of pattern %s, which Destreak cannot split into its "
              "colours (only the 2 x 2 Bayer patterns RGGB, BGGR, GRBG and GBRG are read)"};
    case Msg::StarToolsOnMosaic:
      return {"%s est une mosaïque de couleurs brute (%s) : %s ne lit que des images dont chaque pixel porte toutes "
              "les couleurs ; aucun fichier n'a été écrit pour celle-ci",
              "%s is a raw colour mosaic (%s): %s reads only pictures whose pixels hold every colour (debayer it "
              "first); nothing was written for this file"};
    // The arguments are coherence, spread, then star count. A reworded sentence must keep that
    // order in both languages, because the values carry no names.
    case Msg::FieldNotUniform:
      return {"Les étoiles pointent dans des directions différentes (cohérence %s, écart %s degrés) : un seul pas "
              "ne peut pas les arrondir, et %d étoiles ne suffisent pas pour cartographier le champ, donc rien n'a "
              "été écrit",
              "The stars point different ways (coherence %s, spread %s degrees): one step cannot round them, and "
              "%d stars are too few to map the field, so nothing was written"};
    case Msg::FieldMapInvalid: return "Cannot use the field map %s: %s";
    case Msg::XisfDoctype:
      return {"Impossible de lire %s : l'en-tête XML du fichier XISF déclare un type de document ou des entités, "
              "qui sont refusés",
              "Cannot read %s: its XISF header declares a document type or entities, which are refused"};
    // The actual length comes before the accepted one; swapped arguments would still format, but
    // state the opposite.
    case Msg::XisfHeaderTooLarge:
      return {"Impossible de lire %s : l'en-tête XML du fichier XISF fait %s octets, plus que les %s admis",
              "Cannot read %s: its XISF header is %s bytes long, more than the %s accepted"};
    case Msg::XisfAttributeTooLong:
      return {"Impossible de lire %s : un attribut de l'en-tête XISF dépasse %s octets",
              "Cannot read %s: an attribute of its XISF header is longer than %s bytes"};
    case Msg::XisfNestingTooDeep:
      return {"Impossible de lire %s : les éléments de l'en-tête XISF s'imbriquent sur plus de %s niveaux",
              "Cannot read %s: the elements of its XISF header nest more than %s levels deep"};
    case Msg::XisfXmlMalformed:
      return {"Impossible de lire %s : l'en-tête XISF n'est pas du XML correct (%s, ligne %s)",
              "Cannot read %s: its XISF header is not well-formed XML (%s, line %s)"};
    case Msg::XisfBlockOutside:
      return {"Impossible de lire %s : un bloc de données XISF (%s) dépasse la fin du fichier",
              "Cannot read %s: an XISF data block (%s) lies beyond the end of the file"};
    // The bytes the block gives come first, the bytes the picture needs second.
    case Msg::XisfBlockSize:
      return {"Impossible de lire %s : le bloc de données XISF donne %s octets là où l'image en demande %s",
              "Cannot read %s: its XISF data block gives %s bytes where the picture needs %s"};
    case Msg::XisfChecksum:
      return {"Impossible de lire %s : la somme de contrôle %s d'un bloc de données XISF ne correspond pas",
              "Cannot read %s: the %s checksum of an XISF data block does not match its bytes"};
    case Msg::LibraryMissing: return "Cannot load %s, which reads and writes this file's format: %s";
    case Msg::Cancelled: return "Cancelled; nothing was written for this file";
  }
  // Reached only by a value that is none of the enumerators above; it keeps the function from
  // running off its end without a result.
  return "";
}

// The workbench's words where the terminal's speak of a run that wrote
// nothing: in a window nothing is written until Save. Null: as the terminal.
const char* workbenchTextOf(Msg kind) {
  // A replacement is filled from the same arguments as the table's text, so it must take them in
  // the same order. A kind that gets a new placeholder in one table needs it in the other as well.
  switch (kind) {
    case Msg::NothingToApply:
      return "The measured step is (%d, %d): shorter than 2 pixels, it would not shorten the stars; nothing to apply";
    case Msg::NotRounder: return "No step near (%d, %d) makes the stars 2 % rounder; nothing to apply";
    case Msg::ResultIsSource: return "The result %s would replace the picture it is made from (%s); it was not written";
    case Msg::ResultIsPendingInput:
      return "The result %s would replace %s, which this batch has still to read; this file was skipped";
    case Msg::ResultOfAnotherInput: return "The result %s is also the result of %s in this batch; this file was skipped";
    case Msg::OptionNotForFormat: return "%s works on BMP files only so far; this file was left as it is";
    case Msg::Cancelled: return "Cancelled; this file was left unwritten";
    default: return nullptr;
  }
}

}  // namespace

// Both placeholders insert an argument as it stands, so callers turn numbers into text first.
// TooFewStars with {"3", "8"} gives "Found 3 usable stars; at least 8 are needed to measure the
// trail".
std::string formatMessage(Msg kind, std::initializer_list<std::string_view> args, Lang lang) {
  const Texts texts = textsOf(kind);
  // English and Window both take the English text here; a row without one falls back to its only
  // text.
  const char* format = lang != Lang::French && texts.english != nullptr ? texts.english : texts.window;
  if (lang == Lang::Window && workbenchTextOf(kind) != nullptr) format = workbenchTextOf(kind);
  std::string out;
  auto next = args.begin();
  // Only the format is scanned, not the inserted values, so a file name that contains "%s" appears
  // unchanged. Reading p[1] stays in bounds because p[0] is not the terminator.
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      // With too few arguments the placeholder vanishes from the output; surplus arguments are
      // ignored.
      if (next != args.end()) out.append(*next++);
      // Steps over the letter; the loop's own increment then leaves the placeholder.
      ++p;
    } else {
      // A percent sign followed by anything but s or d lands here and is copied, so "2 %, so"
      // needs no escape. Doubling the sign would print both.
      out.push_back(*p);
    }
  }
  return out;
}

// All three texts are built now because the arguments are views, which may refer to temporaries
// that end with the throw expression. A handler can then choose a language long after those values
// are gone.
Exception::Exception(Msg kind, std::initializer_list<std::string_view> args)
    : kind_(kind),
      message_(formatMessage(kind, args)),
      englishMessage_(formatMessage(kind, args, Lang::English)),
      windowMessage_(formatMessage(kind, args, Lang::Window)) {}

// The code must come first: the English text has a single placeholder and would otherwise show the
// French sentence in place of 8.
void throwOutOfPictureMemory() {
  throw EWin32Error(Msg::Win32Error, {"8", "Espace mémoire insuffisant pour traiter cette commande"});
}

// Rethrows the stored exception so that the catch clauses can sort it by type. The pointer must
// not be null, since rethrowing a null one is undefined.
std::string errorMessage(std::exception_ptr error, Lang lang) {
  try {
    // Exception does not derive from std::exception, so it needs its own clause. bad_alloc does,
    // so its clause must stay ahead of the general one or the translated text would be lost.
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    if (lang == Lang::Window) return e.windowMessage();
    return lang == Lang::English ? e.englishMessage() : e.message();
  } catch (const std::bad_alloc&) {
    return formatMessage(Msg::OutOfMemory, {}, lang);
  } catch (const std::exception& e) {
    // These texts come from the library or whoever threw them, so the requested language has no
    // effect.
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
