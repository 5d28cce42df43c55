// The inspection window: the main window's current picture at any zoom,
// the picture before the last Apply in the same place, and the trail
// measured from the stars. A double click on the picture box opens it.
//
// The window talks to the main window through its commands (TForm1's
// picture(), setStep(), updateActions() and signals), never its controls.
//
// Threads: the pyramid and the star measurement are made on one worker
// thread, which reads the held bitmap and the earlier picture's snapshot.
// A Load replaces both and an Apply rewrites the one and replaces the
// other, so the window stops the worker (and waits for it, which takes at
// most a band of rows) as they start.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QPoint>
#include <QString>
#include <QWidget>

#include "commands/trail_measure.h"
#include "ui/before_snapshot.h"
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
  // `before`: the picture before the last Apply, kept by the caller for
  // as long as the window lives.
  LoupeWindow(TForm1& form, const BeforeSnapshot& before);
  ~LoupeWindow() override;

  LoupeView* view() const { return view_; }
  QPushButton* useButton() const { return use_; }
  QPushButton* workbenchButton() const { return workbench_; }
  QLabel* statusLine() const { return status_; }
  QWidget* panel() const { return panel_; }
  bool showingBefore() const { return beforeShown(); }
  bool hasBefore() const { return before_.has_value(); }
  // A measured step for the "Use" button to hand over.
  bool hasStepToUse() const { return current_.autoStep != nullptr; }
  // Done once the pyramids and measurements are made (for the tests).
  bool workDone() const { return !working_; }

  // The main window's picture around its commands.
  void pictureLoading();
  void pictureLoaded();
  // From here until applyFinished the earlier picture may be freed.
  void applyStarting();
  // `replaced`: the Apply changed the picture, and the snapshot now holds
  // the one before it (or none, for want of memory).
  void applyFinished(bool replaced);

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
  void fillPanel();
  void updateStatus(QPoint pixel);
  void useStep();
  bool beforeShown() const { return before_.has_value() && (beforeHeld_ != beforeToggled_); }
  // The picture a worker result is for; null for an earlier one a Load has dropped.
  Shown* shownOf(bool ofBefore) { return ofBefore ? (before_ ? &*before_ : nullptr) : &current_; }

  TForm1& form_;
  const BeforeSnapshot& snapshot_;
  LoupeView* view_ = nullptr;
  QWidget* panel_ = nullptr;
  QWidget* panelBody_ = nullptr;
  QToolButton* panelToggle_ = nullptr;
  QLabel* values_ = nullptr;
  QLabel* panelNote_ = nullptr;
  QLabel* beforeNote_ = nullptr;
  QPushButton* use_ = nullptr;
  QPushButton* workbench_ = nullptr;
  QLabel* status_ = nullptr;

  Shown current_;
  // Whenever present, its pixels are snapshot_'s bitmap.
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
// commands keep it up to date, each Apply that changes the picture leaves
// the picture as it was in the snapshot, and closing the main window closes
// it.
void attachLoupeWindow(TForm1& form);

// How the inspection window's "Open in workbench" opens the workbench on
// the main window's file (empty when it shows the start-up picture). The
// workbench is built on this library, so the program sets the opener
// (app/main.cpp); without one the button stays hidden.
void setWorkbenchOpener(std::function<void(const QString& path)> open);

// The inspection window while it is open (for the tests), else null.
LoupeWindow* loupeWindowOf(TForm1& form);
// The picture before the last Apply as the link keeps it, also while the
// inspection window is closed (for the tests).
const BeforeSnapshot& beforeSnapshotOf(TForm1& form);

}  // namespace destreak
