// The window's OpenPictureDialog1: the Load dialog, built at its first use
// rather than with the window. Qt's file dialog starts file-system threads as
// soon as it exists; a start that never loads a picture needs none of them,
// and a start short of address space must not spend it on them.
#pragma once

#include <QPointer>
#include <QString>

class QWidget;

namespace destreak {

class OpenPictureDialog;

class OpenDialogSlot {
 public:
  explicit OpenDialogSlot(QWidget* owner = nullptr) : owner_(owner) {}

  // The dialog, built (owned by the window) at the first call.
  OpenPictureDialog& get();
  OpenPictureDialog* operator->() { return &get(); }
  OpenPictureDialog& operator*() { return get(); }

  bool built() const noexcept { return !dialog_.isNull(); }
  // The dialog's FileName without building it: empty until a file has
  // been confirmed, and none can be before the dialog exists.
  QString fileName() const;

 private:
  QWidget* owner_;
  QPointer<OpenPictureDialog> dialog_;
};

}  // namespace destreak
