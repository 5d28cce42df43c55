// Message boxes: what a box should show is a BoxRequest; showMessageBox()
// puts it on screen as a modal box and returns when the user has pressed a
// button. Tests install a hook to read the request instead of showing it.
#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

namespace destreak {

enum class BoxButtons { Ok };
enum class BoxIcon { Stop };

struct BoxRequest {
  QString caption;
  QString text;
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::Stop;
  // The window the box belongs to (it stays above it and disables it while
  // open); null for a box of its own, modal for the whole application.
  QPointer<QWidget> owner;
};

using MessageBoxHook = std::function<void(const BoxRequest&)>;

// Replaces what shows boxes; an empty hook restores the real boxes. Returns
// the previous hook.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

// Shows the box and waits for the user (runs the box's modal loop), or hands
// the request to the hook when one is installed.
void showMessageBox(const BoxRequest& request);

}  // namespace destreak
