// The main window. The whole object, both pixel planes included, is one
// block of kWindowBlockBytes, taken and cleared before the window is built,
// so the planes' memory is held from start-up on and Apply never allocates
// in proportion to the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QWidget>

#include "filter/planes.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace destreak {

class PictureBox;
class OpenPictureDialog;

inline constexpr std::size_t kWindowBlockBytes = 280'000'740;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Takes exactly kWindowBlockBytes, cleared; throws EOutOfMemory when the
  // block cannot be had.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* block) noexcept;

  TForm1();
  ~TForm1() override;

  filter::PlanesRef planes() noexcept { return {PixelColors, PixelLevels}; }
  // The caption at rest.
  static QString titleText();

  // Controls, in declaration order; owned by the window.
  QPushButton* Button1 = nullptr;                    // Apply
  OpenPictureDialog* OpenPictureDialog1 = nullptr;   // Load's dialog
  QPushButton* Button2 = nullptr;                    // Load
  QLineEdit* Edit1 = nullptr;                        // X
  QLineEdit* Edit2 = nullptr;                        // Y
  PictureBox* Ima1 = nullptr;                        // holds the current picture
  QLabel* Label1 = nullptr;                          // "X="
  QLabel* Label2 = nullptr;                          // "Y="

 public slots:
  void FormCreate();
  void Button1Click();   // ui/apply_command.cpp
  void Button2Click();   // ui/load_command.cpp
  void OpenPictureDialog1CanClose(bool& canClose);  // ui/load_command.cpp

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  // Window state used by the commands (Apply in progress, close deferred).
  struct State;
  State* state_ = nullptr;
  QScrollArea* scroll_ = nullptr;

 public:
  // The planes, last: cell (x, y) at x * 5000 + y.
  std::int32_t PixelColors[filter::kPlaneCells];
  std::int32_t PixelLevels[filter::kPlaneCells];
};

// The one main window, reachable as the commands expect.
extern TForm1* Form1;

}  // namespace destreak
