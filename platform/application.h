// The application object's services: its title, the standard error handler
// that shows the error box, the command-boundary wrapper, and the start-up
// failure box.
//
// How a command reports a failure: it throws (an Exception descendant, or
// std::bad_alloc, or any std::exception) and catches nothing. The code that
// binds the command to its button or dialog event calls it through
// runHandler(), which hands the error to handleException(): the error box
// shows it, and when the user has pressed OK the event loop goes on. Nothing
// is rolled back. For example:
//
//   connect(button, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include <QString>

#include "platform/errors.h"
#include "platform/message_box.h"

class QWidget;

namespace destreak {

// The title rule: the file name without its folder and without everything
// from its first "." on, every character after the first in lower case
// ("/usr/bin/destreak" gives "Destreak", "PROGRAM.EXE" gives "Program").
QString applicationTitleFor(const QString& executablePath);

// The application's title: the rule applied to the running executable.
// Needs the QApplication to exist.
QString applicationTitle();

// The window that boxes belong to: the active modal window (the Load dialog
// while it is open), else the active window, else the main window.
QWidget* boxOwner();
// The window used when no window is active (the main window); may be null.
void setMainWindow(QWidget* window);

// What the standard handler shows for `error` (caption: the title; text: the
// message with the full-stop rule; OK; stop icon; owner: boxOwner()).
BoxRequest errorBoxRequest(const Exception& error);

// The standard error handler: shows the error box for the error and returns
// once the user has pressed OK. std::bad_alloc is shown as EOutOfMemory
// ("Mémoire insuffisante"); any other std::exception shows its what().
void handleException(const Exception& error);
void handleException(const std::exception& error);
// Same for the exception being handled; call only inside a catch block.
void handleCurrentException();

// The command boundary: runs `command` and hands whatever escapes it to the
// standard error handler. Never throws.
template <class F>
void runHandler(F&& command) noexcept {
  try {
    command();
  } catch (...) {
    handleCurrentException();
  }
}

// The start-up failure box's text: "Exception <class> dans le module <module>
// à <offset, 8 upper-case hex digits>.\n<message>" plus a "." unless the
// message already ends in one.
std::string startupFailureText(std::string_view className, std::string_view moduleName,
                               std::uintptr_t codeOffset, std::string_view message);

// The offset of `codeAddress` from the load address of the module holding
// it (the executable for the program's own code); 0 when unknown.
std::uintptr_t moduleOffset(const void* codeAddress) noexcept;

// Shows the start-up failure box for an error that escaped start-up (no
// owner, caption "Erreur d'application", OK, stop icon), also writes its
// text to stderr, and returns the exit code the program must end with (1).
int reportStartupFailure(const Exception& error, const void* codeAddress);

}  // namespace destreak
