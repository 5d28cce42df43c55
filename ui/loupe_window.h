// The inspection window: the main window's current picture at any zoom,
// the picture before the last Apply in the same place, and the trail
// measured from the stars. A double click on the picture box opens it.
//
// Threads: the pyramid and the star measurement are made on one worker
// thread, which reads the held bitmap and the colour plane. Both are
// rewritten by a Load or an Apply, so the window stops the worker (and
// waits for it, which takes at most a band of rows) as they start.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <QPoint>
#include <QWidget>

#include "commands/trail_measure.h"
#include "ui/loupe_pixels.h"
#include "ui/picture_pyramid.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace destreak {

class LoupeView;
class TForm1;

inline constexpr const char* kLoupeTitle = "Destreak - inspect";

class LoupeWindow final : public QWidget {
  Q_OBJECT

 public:
  // `hasBefore`: the colour plane holds the picture before the last Apply.
  LoupeWindow(TForm1& form, bool hasBefore);
  ~LoupeWindow() override;

  LoupeView* view() const { return view_; }
  QPushButton* useButton() const { return use_; }
  QLabel* statusLine() const { return status_; }
  QWidget* panel() const { return panel_; }
  bool showingBefore() const { return beforeShown(); }
  bool hasBefore() const { return before_.has_value(); }
  // Done once the pyramids and measurements are made (for the tests).
  bool workDone() const { return !working_; }

  // The main window's picture around its commands.
  void pictureLoading();
  void pictureLoaded();
  void applyStarting();
  // `passesRan`: the Apply rewrote the picture, so the plane holds the one before.
  void applyFinished(bool passesRan);

 signals:
  void workFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // One picture as the window holds it.
  struct Shown {
    std::unique_ptr<LoupePixels> pixels;
    std::shared_ptr<const PicturePyramid> pyramid;
    std::shared_ptr<const TrailMeasurement> measurement;
    QString measureError;  // why there is no measurement
    // The step --auto would apply, or why it would apply none.
    std::shared_ptr<const AutoStep> autoStep;
    QString autoError;
  };

  void buildLayout();
  void takeCurrentPicture();
  void startWork();
  void stopWork();
  void showPicture();
  void updatePanel();
  void updateStatus(QPoint pixel);
  void useStep();
  bool beforeShown() const { return before_.has_value() && (beforeHeld_ != beforeToggled_); }
  // The picture a worker result is for; null for an earlier one a Load has dropped.
  Shown* shownOf(bool ofBefore) { return ofBefore ? (before_ ? &*before_ : nullptr) : &current_; }

  TForm1& form_;
  LoupeView* view_ = nullptr;
  QWidget* panel_ = nullptr;
  QWidget* panelBody_ = nullptr;
  QToolButton* panelToggle_ = nullptr;
  QLabel* values_ = nullptr;
  QLabel* panelNote_ = nullptr;
  QPushButton* use_ = nullptr;
  QLabel* status_ = nullptr;

  Shown current_;
  std::optional<Shown> before_;
  // At an Apply's start: what the window held of the picture that is about
  // to become the earlier one.
  std::optional<Shown> leaving_;
  // The same stars before and after the last Apply, as --report compares them.
  std::shared_ptr<const stars::Roundness> roundness_;
  QString roundnessError_;
  bool beforeHeld_ = false, beforeToggled_ = false;
  bool busy_ = false;
  bool working_ = false;
  QPoint pointerPixel_{-1, -1};

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  unsigned generation_ = 0;
};

// Connects the main window to its inspection window: the picture box's
// double click opens it (or raises it) at 1:1 on the clicked point, the
// commands keep it up to date, and closing the main window closes it.
void attachLoupeWindow(TForm1& form);

// The inspection window while it is open (for the tests), else null.
LoupeWindow* loupeWindowOf(TForm1& form);

}  // namespace destreak
