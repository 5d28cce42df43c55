#include "platform/message_box.h"

#include <utility>

#include <QMessageBox>

namespace destreak {
namespace {

MessageBoxHook& hook() {
  static MessageBoxHook current;
  return current;
}

QMessageBox::Icon qtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Stop: return QMessageBox::Critical;
  }
  return QMessageBox::Critical;
}

QMessageBox::StandardButtons qtButtons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return QMessageBox::Ok;
  }
  return QMessageBox::Ok;
}

}  // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook next) { return std::exchange(hook(), std::move(next)); }

void showMessageBox(const BoxRequest& request) {
  if (hook()) {
    hook()(request);
    return;
  }
  QMessageBox box(qtIcon(request.icon), request.caption, request.text, qtButtons(request.buttons),
                  request.owner.data());
  // Plain text: a file name in a message must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  // Nothing of the program reacts while a box is open, owned or not.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace destreak
