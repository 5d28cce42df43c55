// The main window. The whole object, both pixel planes included, is one
// block of kWindowBlockBytes, taken and cleared before the window is built,
// so the planes' memory is held from start-up on and Apply never allocates
// in proportion to the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QPoint>
#include <QString>
#include <QWidget>

#include "filter/planes.h"
#include "ui/open_dialog_slot.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace destreak {

class InputHold;
class Picture;
class PictureBox;
class OpenPictureDialog;

inline constexpr std::size_t kWindowBlockBytes = 280'000'740;

// The window's client area: the extent of the controls. A smaller client
// area gets scroll bars; a larger one shows black beyond it.
inline constexpr int kClientWidthPx = 720;
inline constexpr int kClientHeightPx = 480;
// Where the window opens, in screen pixels (the frame's top-left corner).
inline constexpr int kFrameLeftPx = 449;
inline constexpr int kFrameTopPx = 358;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Takes exactly kWindowBlockBytes in one piece straight from the system
  // and clears all of it (touching every page) before the constructor runs;
  // throws EOutOfMemory when the block cannot be had.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* block) noexcept;
  // Placement forms stay available (Qt's meta-type machinery names them);
  // the program never builds a window anywhere but in its own block.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  // Where the last failed window allocation was asked for (the code address
  // the start-up failure box names); null while none failed.
  static const void* failedAllocationAddress() noexcept;

  TForm1();
  ~TForm1() override;

  filter::PlanesRef planes() noexcept { return {PixelColors, PixelLevels}; }
  // The caption at rest.
  static QString titleText();
  // The logical position nearest to kFrameLeftPx, kFrameTopPx screen pixels
  // for a screen of that pixel ratio; the constructor sets the exact place
  // in device pixels where none lands there (ui/native_frame_place.h).
  static QPoint logicalFramePosition(double devicePixelRatio);
  // Sets the caption and hands it to the window system at once, so that the
  // title bar shows it although the caller does not return to the loop.
  void setCaption(const QString& text);

  // Controls, in declaration order; owned by the window.
  QPushButton* Button1 = nullptr;                    // Apply
  OpenDialogSlot OpenPictureDialog1;                 // Load's dialog, built at the first Load
  QPushButton* Button2 = nullptr;                    // Load
  QLineEdit* Edit1 = nullptr;                        // X
  QLineEdit* Edit2 = nullptr;                        // Y
  PictureBox* Ima1 = nullptr;                        // holds the current picture
  QLabel* Label1 = nullptr;                          // "X="
  QLabel* Label2 = nullptr;                          // "Y="

  // Window state used by the commands.
  struct State {
    bool busy = false;           // a command runs and must not be re-entered
    bool applying = false;       // Apply's passes run: the commands are disabled
    bool closeDeferred = false;  // a close arrived while busy; close after
    InputHold* input = nullptr;  // holds the input that arrives while busy
  };
  State& state() noexcept { return *state_; }

  // The commands the inspection window uses (ui/loupe_window.cpp), which
  // goes through these rather than through the controls.
  const Picture& picture() const;
  bool isBusy() const noexcept { return state_->busy; }
  // Enables and disables the commands of both windows from their states:
  // this window's controls, the inspection window's view, panel and "Use"
  // button (ui/window_actions.cpp). The one place that does.
  void updateActions();

 signals:
  // Around the commands that replace or rewrite the picture, for the
  // inspection window, which reads it from another thread.
  void pictureLoading();
  void pictureLoaded();
  void applyStarting();
  // Once per Apply whose passes run, on the thread that runs them, at their
  // first progress report: the passes give it before they read or write a
  // pixel, so until the slots return the picture is as it was. Connect with
  // Qt::DirectConnection; the Apply waits for the slots, which must not
  // throw.
  void applyChangingPicture();
  void applyFinished();
  // A double click on the picture box, on the picture pixel shown there.
  void pictureDoubleClicked(QPoint pixel);

 public slots:
  void FormCreate();
  // Types a step into the X and Y boxes, the texts taken as they are.
  void setStep(const QString& xText, const QString& yText);
  void Button1Click();   // ui/apply_command.cpp
  void Button2Click();   // ui/load_command.cpp
  void OpenPictureDialog1CanClose(bool& canClose);  // ui/load_command.cpp

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  State* state_ = nullptr;
  QScrollArea* scroll_ = nullptr;

 public:
  // The planes, last: cell (x, y) at x * 5000 + y. Left uninitialised by the
  // constructor: operator new has already cleared them.
  std::int32_t PixelColors[filter::kPlaneCells];
  std::int32_t PixelLevels[filter::kPlaneCells];
};

// The one main window, reachable as the commands expect.
extern TForm1* Form1;

}  // namespace destreak
