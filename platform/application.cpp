/*
 * Derives the application's title and turns errors into message boxes. A caught error goes from
 * handleCurrentException to the overload for its type, then as a BoxRequest to showMessageBox.
 * Startup failures go through reportStartupFailure instead, which writes to stderr first and sets
 * no owner. The window given to setMainWindow is the shared state, read by boxOwner as its last
 * resort.
 */
#include "platform/application.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <typeinfo>

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

namespace destreak {
namespace {

// QPointer turns null when the widget is destroyed, so boxOwner then returns null and not a
// dangling pointer.
QPointer<QWidget>& mainWindow() {
  static QPointer<QWidget> window;
  return window;
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString applicationTitleFor(const QString& executablePath) {
  // Both separators: a path may come from either kind of system.
  const qsizetype slash = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
  QString name = executablePath.mid(slash + 1);
  // The first dot cuts, not the last: "/opt/my.tool.bin" gives "My", and ".hidden" gives an empty
  // title.
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle() {
  // The file actually running, not whatever name it was started by.
  QString path = QCoreApplication::applicationFilePath();
  if (path.isEmpty() && !QCoreApplication::arguments().isEmpty()) path = QCoreApplication::arguments().front();
  return applicationTitleFor(path);
}

void setMainWindow(QWidget* window) { mainWindow() = window; }

QWidget* boxOwner() {
  // A modal dialog comes first, so that an error raised while it is open gets a box on top of it.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return mainWindow().data();
}

namespace {

// The error box for a message: the full-stop rule, OK, the stop icon, over
// the window the user is looking at.
BoxRequest errorBoxFor(std::string_view message) {
  BoxRequest request;
  request.caption = applicationTitle();
  request.text = fromUtf8(errorBoxText(message));
  request.buttons = BoxButtons::Ok;
  request.icon = BoxIcon::Stop;
  request.owner = boxOwner();
  return request;
}

}  // namespace

BoxRequest errorBoxRequest(const Exception& error) { return errorBoxFor(error.message()); }

void handleException(const Exception& error) { showMessageBox(errorBoxRequest(error)); }

void handleException(const std::exception& error) {
  // Replaces the library's what() text with the program's own out-of-memory message.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    handleException(EOutOfMemory(Msg::OutOfMemory));
    return;
  }
  showMessageBox(errorBoxFor(error.what()));
}

void handleCurrentException() {
  // Showing the box must not let a second error escape the handler.
  try {
    try {
      // Rethrows the exception being handled, so this must be called from inside a catch block;
      // with none active, std::terminate runs. A type matching neither handler ends in the outer
      // catch, with only the stderr line.
      throw;
    } catch (const Exception& error) {
      handleException(error);
    } catch (const std::exception& error) {
      handleException(error);
    }
  } catch (...) {
    std::fputs("destreak: an error could not be shown\n", stderr);
  }
}

std::string startupFailureText(std::string_view className, std::string_view moduleName,
                               std::uintptr_t codeOffset, std::string_view message) {
  char offset[32];
  // Keeps the low 32 bits as eight hex digits: 0x1A2B becomes 00001A2B.
  std::snprintf(offset, sizeof offset, "%08lX", static_cast<unsigned long>(codeOffset & 0xFFFFFFFFu));
  std::string text = "Exception ";
  text.append(className).append(" dans le module ").append(moduleName);
  text.append(" à ").append(offset).append(".\n").append(message);
  // The empty test must come first, as back() on an empty view is undefined.
  if (message.empty() || message.back() != '.') text.push_back('.');
  return text;
}

std::uintptr_t moduleOffset(const void* codeAddress) noexcept {
  Dl_info info{};
  // 0 stands for an unknown offset. Otherwise the load base is subtracted, so the figure stays the
  // same wherever the module is loaded.
  if (codeAddress == nullptr || dladdr(codeAddress, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return reinterpret_cast<std::uintptr_t>(codeAddress) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

int reportStartupFailure(const Exception& error, const void* codeAddress) {
  const QString path = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath() : QString();
  const std::string module = QFileInfo(path).fileName().toStdString();
  const std::string text = startupFailureText(error.className(), module, moduleOffset(codeAddress), error.message());
  // Started from a terminal, the user sees why even without a display.
  std::fprintf(stderr, "%s\n", text.c_str());
  if (QCoreApplication::instance() != nullptr) {
    BoxRequest request;
    request.caption = QStringLiteral("Erreur d'application");
    request.text = QString::fromStdString(text);
    request.buttons = BoxButtons::Ok;
    request.icon = BoxIcon::Stop;
    showMessageBox(request);
  }
  return 1;
}

}  // namespace destreak
