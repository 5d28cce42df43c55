// The error types of the program: one class per failure kind, all derived
// from Exception, which carries the message the error box shows. Every fixed
// text lives in the one table of errors.cpp; throw sites pass only the kind
// and the values that fill its format.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace destreak {

// Each entry names one text of the message table.
enum class Msg {
  ConvertError,        // "'%s' n'est pas une valeur entière correcte"
  FCreateError,        // "Impossible de créer le fichier %s"
  FOpenError,          // "Impossible d'ouvrir le fichier %s"
  ReadError,           // "Erreur de lecture du flux"
  WriteError,          // "Erreur d'écriture dans le flux"
  InvalidBitmap,       // "Image bitmap incorrecte"
  InvalidIcon,         // "Image icône incorrecte"
  InvalidMetafile,     // "MetaFichier incorrect"
  UnknownExtension,    // "Extension de fichier graphique inconnue (.%s)"
  NoCanvas,            // "Impossible de modifier que les images comportant un bitmap"
  InvalidOp,           // "Opération en virgule flottante incorrecte"
  OutOfMemory,         // "Mémoire insuffisante"
  Win32Error,          // "Erreur Win32.  Code : %d.\n%s"
  PictureTooLarge,     // English: the picture exceeds the planes
  TooFewStars,         // English: the trail cannot be measured
  NothingToApply,      // English: the measured step would not shorten the stars
  ResultIsSource,      // English: the result's name is the picture it is made from
  ResultIsPendingInput,  // English: the result's name is a batch input not read yet
  ResultOfAnotherInput,  // English: two inputs of one batch give the same result name
  NotRounder,          // English: no step near the measured one makes the stars rounder
  PictureDamaged,      // English: a TIFF, PNG or FITS file is damaged or cut short
  PictureUnsupported,  // English: a form of TIFF, PNG or FITS that is not read
  PictureNotClean,     // a whole file whose header holds a character its format does not allow
  PictureEncodeFailed, // English: the library refused to write the result
  OptionNotForFormat,  // English: a destreak-cli option that this file's format does not take
  BandsTooLarge,       // a streamed picture whose rows or bands of rows cannot be had
  CfaPatternUnknown,   // a raw colour frame whose filter pattern is not one that is read
  StarToolsOnMosaic,   // a star tool asked of a raw colour frame
  FieldNotUniform,     // the stars point different ways, and are too few to map the field
  FieldMapInvalid,     // English: a --map file that is not a field map of this picture
  // XISF headers and blocks refused before or while they are read
  XisfDoctype,         // the XML header declares a document type or entities
  XisfHeaderTooLarge,  // the XML header is longer than the reader takes
  XisfAttributeTooLong,  // an attribute of the XML header is longer than the reader takes
  XisfNestingTooDeep,  // the XML header's elements nest deeper than the reader takes
  XisfXmlMalformed,    // the XML header is not well-formed
  XisfBlockOutside,    // a data block lies beyond the end of the file
  XisfBlockSize,       // a block does not hold or decompress to the bytes its picture needs
  XisfChecksum,        // a block's checksum does not match its bytes
  LibraryMissing,      // English: a codec's shared library, loaded on first use, cannot be loaded
  Cancelled,           // English: the workbench's Cancel stopped the file under way
};

// Each kind has the window's text (the platform's French one, or ours in
// English where the platform has none) and the English text destreak-cli
// prints on its terminal. Window is the workbench's English: the terminal's,
// except where that speaks of a run that wrote nothing.
enum class Lang { French, English, Window };

// The message of `kind` with its %s / %d filled in order from `args`.
std::string formatMessage(Msg kind, std::initializer_list<std::string_view> args = {},
                          Lang lang = Lang::French);

class Exception {
 public:
  Exception(Msg kind, std::initializer_list<std::string_view> args = {});
  virtual ~Exception() = default;
  // The window's text.
  const std::string& message() const noexcept { return message_; }
  // The terminal's text: the same failure in English.
  const std::string& englishMessage() const noexcept { return englishMessage_; }
  // The workbench's text (Lang::Window).
  const std::string& windowMessage() const noexcept { return windowMessage_; }
  Msg kind() const noexcept { return kind_; }
  // The class name as the start-up failure box shows it.
  virtual const char* className() const noexcept { return "Exception"; }

 private:
  Msg kind_;
  std::string message_;
  std::string englishMessage_;
  std::string windowMessage_;
};

#define DESTREAK_ERROR_CLASS(Name, Base)                                          \
  class Name : public Base {                                                      \
   public:                                                                        \
    using Base::Base;                                                             \
    const char* className() const noexcept override { return #Name; }             \
  };

DESTREAK_ERROR_CLASS(EConvertError, Exception)
DESTREAK_ERROR_CLASS(EOutOfMemory, Exception)
DESTREAK_ERROR_CLASS(EInvalidOperation, Exception)
DESTREAK_ERROR_CLASS(EInvalidGraphic, Exception)
DESTREAK_ERROR_CLASS(EWin32Error, Exception)
DESTREAK_ERROR_CLASS(EStreamError, Exception)
DESTREAK_ERROR_CLASS(EFCreateError, EStreamError)
DESTREAK_ERROR_CLASS(EFOpenError, EStreamError)
DESTREAK_ERROR_CLASS(EReadError, EStreamError)
DESTREAK_ERROR_CLASS(EWriteError, EStreamError)
DESTREAK_ERROR_CLASS(EMathError, Exception)
DESTREAK_ERROR_CLASS(EInvalidOp, EMathError)
DESTREAK_ERROR_CLASS(EPictureTooLarge, Exception)
DESTREAK_ERROR_CLASS(ETooFewStars, Exception)
DESTREAK_ERROR_CLASS(ENothingToApply, Exception)
DESTREAK_ERROR_CLASS(EFieldMapError, Exception)
DESTREAK_ERROR_CLASS(ECancelled, Exception)

#undef DESTREAK_ERROR_CLASS

// The system error form for a picture whose memory cannot be had
// (ERROR_NOT_ENOUGH_MEMORY, code 8).
[[noreturn]] void throwOutOfPictureMemory();

// The message of whatever was thrown: our errors' own, "Mémoire insuffisante"
// ("Out of memory") for an allocation failure, what() of any other standard
// exception.
std::string errorMessage(std::exception_ptr error, Lang lang = Lang::French);

// The error box's text: the message, plus one "." when the message is not
// empty and its last character's code is above that of ".".
std::string errorBoxText(std::string_view message);

}  // namespace destreak
