/*
 * Shows the main window's picture enlarged beside the one before the last Apply, with the stars'
 * measured trail in a side panel. The GUI thread owns everything shown; one worker thread makes
 * the pyramids and measurements and posts each result back, where a generation number decides
 * whether it still applies. The worker reads the pictures through plain pointers, so it is stopped
 * before a load or an Apply touches them and started again afterwards for whatever is still
 * missing. A link object owned by the main window turns that window's signals into these calls,
 * keeps the earlier picture and opens the inspection window on a double click.
 */
#include "ui/loupe_window.h"

#include <cmath>
#include <exception>

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "commands/bitmap_view.h"
#include "platform/errors.h"
#include "ui/loupe_view.h"
#include "ui/main_window.h"

namespace destreak {

namespace {

// A function-local static, so it exists whenever it is first asked for; it stays empty until an
// opener is set, and the workbench button is hidden while it is.
std::function<void(const QString&)>& workbenchOpener() {
  static std::function<void(const QString&)> open;
  return open;
}

}  // namespace

// A window that is already open shows or hides its button at its next updatePanel().
void setWorkbenchOpener(std::function<void(const QString& path)> open) { workbenchOpener() = std::move(open); }
namespace {

constexpr int kPanelWidthPx = 250;

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A picture that is not a bitmap counts as 4 bytes per pixel, the cost of its RGB32 display image:
// 32 x 32 gives 4096. Negative sizes count as 0, and the factors are widened before they are
// multiplied.
std::size_t ownBytes(const Picture& picture) {
  if (picture.kind() == GraphicKind::Bitmap) return picture.bitmap().dataBytes();
  return static_cast<std::size_t>(std::max(0, picture.widthPx())) * static_cast<std::size_t>(std::max(0, picture.heightPx())) * 4;
}

}  // namespace

// The order matters: buildLayout() makes the widgets that showPicture() fills, and startWork()
// needs current_ and before_ in place to see what is missing. The earlier picture comes from the
// snapshot, so a window opened after an Apply can still show it.
LoupeWindow::LoupeWindow(TForm1& form, const BeforeSnapshot& before)
    : QWidget(nullptr), form_(form), snapshot_(before) {
  setObjectName(QStringLiteral("LoupeWindow"));
  setWindowTitle(QString::fromLatin1(kLoupeTitle));
  // Closing deletes the window; the link's QPointer then turns null and the next double click
  // makes a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  buildLayout();
  takeCurrentPicture();
  if (const Bitmap* earlier = snapshot_.bitmap()) {
    before_.emplace();
    before_->pixels = bitmapPixels(*earlier);
  }
  showPicture();
  startWork();
}

// The thread has to be joined before the members it reads go away, and destroying a joinable
// std::thread would end the program.
LoupeWindow::~LoupeWindow() { stopWork(); }

void LoupeWindow::closeEvent(QCloseEvent* event) {
  // The deletion comes only later from the event loop, so the worker is ended here and does not go
  // on reading the picture for a window already closed.
  stopWork();
  event->accept();
}

void LoupeWindow::buildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  outer->addLayout(row, 1);

  view_ = new LoupeView(this);
  view_->setObjectName(QStringLiteral("LoupeView"));
  row->addWidget(view_, 1);

  // The side panel: a header that folds it away, and the measured trail.
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("TrailPanel"));
  auto* panelLayout = new QVBoxLayout(panel_);
  panelLayout->setContentsMargins(6, 6, 6, 6);
  panelToggle_ = new QToolButton(panel_);
  panelToggle_->setText(QStringLiteral("Trail"));
  panelToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  panelToggle_->setArrowType(Qt::RightArrow);
  panelToggle_->setAutoRaise(true);
  panelToggle_->setFocusPolicy(Qt::NoFocus);
  panelToggle_->setToolTip(QStringLiteral("Fold the trail panel away or back"));
  panelLayout->addWidget(panelToggle_, 0, Qt::AlignLeft);
  panelBody_ = new QWidget(panel_);
  panelBody_->setFixedWidth(kPanelWidthPx);
  auto* body = new QVBoxLayout(panelBody_);
  body->setContentsMargins(0, 0, 0, 0);
  values_ = new QLabel(panelBody_);
  values_->setObjectName(QStringLiteral("TrailValues"));
  values_->setTextFormat(Qt::RichText);
  values_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(values_);
  panelNote_ = new QLabel(panelBody_);
  panelNote_->setObjectName(QStringLiteral("TrailNote"));
  panelNote_->setWordWrap(true);
  body->addWidget(panelNote_);
  beforeNote_ = new QLabel(panelBody_);
  beforeNote_->setObjectName(QStringLiteral("BeforeNote"));
  beforeNote_->setWordWrap(true);
  beforeNote_->hide();
  body->addWidget(beforeNote_);
  use_ = new QPushButton(QStringLiteral("Use X = \u2026, Y = \u2026"), panelBody_);
  use_->setObjectName(QStringLiteral("UseStep"));
  // Keys belong to the view: Space must not press the button.
  use_->setFocusPolicy(Qt::NoFocus);
  body->addWidget(use_);
  workbench_ = new QPushButton(QStringLiteral("Open in &workbench"), panelBody_);
  workbench_->setObjectName(QStringLiteral("OpenInWorkbench"));
  workbench_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+W")));
  workbench_->setToolTip(QStringLiteral("Open this file in the workbench (Ctrl+Shift+W): any format, stretch, undo, batch"));
  workbench_->setFocusPolicy(Qt::NoFocus);
  workbench_->setVisible(static_cast<bool>(workbenchOpener()));
  body->addWidget(workbench_);
  body->addStretch(1);
  panelLayout->addWidget(panelBody_, 1);
  row->addWidget(panel_);
  connect(panelToggle_, &QToolButton::clicked, this, [this] {
    const bool open = !panelBody_->isVisible();
    panelBody_->setVisible(open);
    panelToggle_->setArrowType(open ? Qt::RightArrow : Qt::LeftArrow);
  });

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("LoupeStatus"));
  status_->setContentsMargins(6, 3, 6, 3);
  status_->setMinimumWidth(200);
  outer->addWidget(status_);

  connect(use_, &QPushButton::clicked, this, &LoupeWindow::useStep);
  // The opener is looked up at the click, not when the window is built, so one set or replaced
  // later is the one called.
  connect(workbench_, &QPushButton::clicked, this, [this] {
    if (workbenchOpener()) workbenchOpener()(form_.OpenPictureDialog1.fileName());
  });
  connect(view_, &LoupeView::pointerPixel, this, [this](QPoint p) { updateStatus(p); });
  // Only the flag and the display change here; both pictures stay held, so switching between them
  // recomputes nothing.
  connect(view_, &LoupeView::beforeHeld, this, [this](bool held) {
    beforeHeld_ = held;
    showPicture();
  });
  connect(view_, &LoupeView::beforeToggled, this, [this] {
    if (!before_) return;  // after a Load there is nothing to show
    beforeToggled_ = !beforeToggled_;
    showPicture();
  });
  connect(view_, &LoupeView::markersToggled, this, [this] { view_->setMarkersShown(!view_->markersShown()); });

  // A normal window a little larger than the main one, on its screen.
  const QRect screen = form_.screen() != nullptr ? form_.screen()->availableGeometry() : QRect(0, 0, 1280, 900);
  // The 40 pixels leave a margin on a small screen: an available area of 1024 x 768 gives 984 x
  // 728, a large one the full 1100 x 760.
  resize(std::min(1100, screen.width() - 40), std::min(760, screen.height() - 40));
  move(screen.center() - rect().center());
}

// Starts from an empty Shown, so the old pyramid, stars and chosen step are forgotten and
// startWork() makes them anew. The worker must be stopped when this is called. The view still
// points at the old pixels afterwards, so showPicture() has to follow before anything is painted.
void LoupeWindow::takeCurrentPicture() {
  const Picture& picture = form_.picture();
  current_ = Shown{};
  switch (picture.kind()) {
    case GraphicKind::Bitmap: current_.pixels = bitmapPixels(picture.bitmap()); break;
    case GraphicKind::Icon:
    case GraphicKind::Metafile: current_.pixels = imagePixels(picture.displayImage()); break;
    case GraphicKind::None: current_.pixels = imagePixels(QImage()); break;
  }
}

// Blocks the GUI thread until the worker notices cancel_. The flag is lowered again only after the
// join, or the next worker would stop at once. Results already queued are not removed here; they
// lapse when generation_ moves on.
void LoupeWindow::stopWork() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  working_ = false;
}

// Computes only what is missing, so it can be called after any change. A stored error counts as
// done, which keeps a measurement that failed from being repeated for the same picture. A result
// that was still queued is dropped by the new generation and its work done again. When nothing is
// missing, it returns without a thread and without workFinished.
void LoupeWindow::startWork() {
  stopWork();
  const unsigned generation = ++generation_;
  const Picture& picture = form_.picture();
  const Bitmap* bitmap = picture.kind() == GraphicKind::Bitmap ? &picture.bitmap() : nullptr;
  const QSize size(picture.widthPx(), picture.heightPx());
  const int first = PicturePyramid::firstLevelFor(size, ownBytes(picture));
  // Plain pointers for the worker. They hold because the worker is joined before current_ or
  // before_ gets other pixels; while it runs, the posted results change only the other fields.
  const LoupePixels* currentPixels = current_.pixels.get();
  const LoupePixels* beforePixels = before_ ? before_->pixels.get() : nullptr;
  const Bitmap* beforeBitmap = before_ ? snapshot_.bitmap() : nullptr;
  const bool needPyramid = current_.pyramid == nullptr;
  const bool needBeforePyramid = before_ && before_->pyramid == nullptr;
  const bool needMeasure = current_.measurement == nullptr && current_.measureError.isEmpty();
  const bool needBeforeMeasure = before_ && before_->measurement == nullptr && before_->measureError.isEmpty();
  // The comparison needs both pictures as bitmaps, so it is skipped for an icon or a metafile and
  // when there is no earlier picture.
  const bool needRoundness = before_ && bitmap != nullptr && roundness_ == nullptr && roundnessError_.isEmpty();
  if (!needPyramid && !needBeforePyramid && !needMeasure && !needBeforeMeasure && !needRoundness) return;
  if (bitmap == nullptr && needMeasure) {
    // The bitmap is asked for only to get the exception: its text becomes the panel's reason why
    // nothing is measured, and being set, it also keeps needMeasure false from then on.
    try {
      (void)picture.bitmap();
    } catch (...) {
      current_.measureError = QString::fromStdString(errorMessage(std::current_exception()));
    }
  }
  const bool measureCurrent = needMeasure && bitmap != nullptr;
  working_ = true;

  // Results come back to the GUI thread as queued calls; one from an
  // earlier generation (the picture has changed since) is dropped.
  auto post = [this, generation](auto apply) {
    QMetaObject::invokeMethod(
        this, [this, generation, apply] {
          // Both the check and the change run on the GUI thread, so generation_ needs no lock. For
          // example, a worker of generation 3 is joined with a result still queued; startWork()
          // moves on to 4, and that result is dropped on arrival.
          if (generation != generation_) return;
          apply();
        },
        Qt::QueuedConnection);
  };
  // The work runs in the order it is useful: first the pyramids, which make the reduced view
  // smooth, then the current picture's stars for the panel, the comparison of the two pictures,
  // and last the earlier picture's own stars, which only its markers need. Each result is posted
  // as soon as it is ready.
  worker_ = std::thread([=, this] {
    try {
      // Without a pyramid (no memory for it) the view samples the picture
      // itself; the measurement goes on. False once cancelled.
      auto makePyramid = [&](const LoupePixels& pixels, bool ofBefore) {
        auto built = PicturePyramid::build(pixels, first, cancel_);
        // A cancelled build and one without memory can both come back empty; cancel_ tells them
        // apart, and only the first ends the whole run.
        if (cancel_) return false;
        if (built) {
          // Shared ownership, because the result is copied into the queued call, and
          // applyStarting() may later keep the pyramid for the earlier picture.
          auto pyramid = std::make_shared<const PicturePyramid>(std::move(*built));
          post([this, pyramid, ofBefore] {
            if (Shown* shown = shownOf(ofBefore)) shown->pyramid = pyramid;
            showPicture();
          });
        }
        return true;
      };
      if (needPyramid && !makePyramid(*currentPixels, false)) return;
      if (needBeforePyramid && !makePyramid(*beforePixels, true)) return;
      auto measure = [&](const filter::PictureSource& source, bool ofBefore) {
        std::shared_ptr<const TrailMeasurement> result;
        std::shared_ptr<const AutoStep> autoStep;
        QString error, autoError;
        try {
          result = std::make_shared<const TrailMeasurement>(measureTrail(source, &cancel_));
        } catch (const MeasurementCancelled&) {
          // Passed on rather than stored as an error: a stored one would mark the measurement as
          // done, and it would not be tried again when work resumes.
          throw;
        } catch (...) {
          error = QString::fromStdString(errorMessage(std::current_exception()));
        }
        // The step the button hands over is the one --auto would apply.
        if (!ofBefore && result != nullptr && result->estimate) {
          // A separate try, so that a failure to choose a step still leaves the measurement and
          // its markers to be shown.
          try {
            autoStep = std::make_shared<const AutoStep>(chooseAutoStep(source, *result, nullptr, &cancel_));
          } catch (const MeasurementCancelled&) {
            throw;
          } catch (...) {
            autoError = QString::fromStdString(errorMessage(std::current_exception()));
          }
        }
        // The four fields are set in one call on the GUI thread, so the panel cannot pair a chosen
        // step with another measurement.
        post([this, result, error, autoStep, autoError, ofBefore] {
          Shown* shown = shownOf(ofBefore);
          if (shown == nullptr) return;
          shown->measurement = result;
          shown->measureError = error;
          shown->autoStep = autoStep;
          shown->autoError = autoError;
          showPicture();
          updatePanel();
        });
      };
      if (measureCurrent) measure(BitmapSource(*bitmap), false);
      if (needRoundness) {
        std::shared_ptr<const stars::Roundness> roundness;
        QString error;
        try {
          // Stars are found in the earlier picture first and then looked for in the current one,
          // so the two figures compare the same stars.
          roundness = std::make_shared<const stars::Roundness>(
              roundnessAfterRun(starsBeforeRun(BitmapSource(*beforeBitmap), &cancel_), BitmapSource(*bitmap), &cancel_));
        } catch (const MeasurementCancelled&) {
          throw;
        } catch (...) {
          error = QString::fromStdString(errorMessage(std::current_exception()));
        }
        post([this, roundness, error] {
          roundness_ = roundness;
          roundnessError_ = error;
          updatePanel();
        });
      }
      if (needBeforeMeasure) measure(BitmapSource(*beforeBitmap), true);
    } catch (const MeasurementCancelled&) {
      // Nothing is posted for a cancelled run: stopWork(), which raised the flag, clears working_
      // itself.
      return;
    } catch (...) {
      // Out of memory making a pyramid level's scratch: what was made stays
      // shown, the rest is tried again when the picture next changes.
    }
    // Queued behind this run's results, so by the time workFinished is emitted they have all been
    // applied. It passes the generation check too, so a run that was superseded does not report an
    // end.
    post([this] {
      working_ = false;
      emit workFinished();
    });
  });
}

// The one place that hands pixels and pyramid to the view, which keeps plain pointers to them; it
// must run after either is replaced. beforeShown() may be true only while before_ is set, since it
// is dereferenced here.
void LoupeWindow::showPicture() {
  const bool before = beforeShown();
  const Shown& shown = before ? *before_ : current_;
  view_->setPicture(shown.pixels.get(), shown.pyramid.get(), before);
  // With no measurement yet the list is empty, which also takes away the markers of the picture
  // shown until now.
  view_->setMarkers(shown.measurement != nullptr ? starMarkers(*shown.measurement) : std::vector<StarMarker>());
  updatePanel();
  // The pointer may not have moved, but the pixel under it now belongs to another picture, so the
  // readout is made again for the last position.
  updateStatus(pointerPixel_);
}

void LoupeWindow::updatePanel() {
  fillPanel();
  // Checked on each update, because the opener may have been set after this window was built.
  workbench_->setVisible(static_cast<bool>(workbenchOpener()));
  form_.updateActions();  // the "Use" button follows the step shown
}

void LoupeWindow::fillPanel() {
  // The panel describes the picture the next Apply works on; the before's
  // elongation is added once the window has it.
  const TrailMeasurement* m = current_.measurement.get();
  // An empty failure text means that nothing was lost, for instance before the first Apply or
  // after a load, and then no note is shown.
  const bool noBefore = !before_ && !snapshot_.failure().isEmpty();
  beforeNote_->setText(noBefore ? QStringLiteral("The picture before the last Apply was not kept: %1.").arg(snapshot_.failure())
                                : QString());
  beforeNote_->setVisible(noBefore);
  // Put back to the placeholder first, because the returns below leave while no step is known;
  // only the last part names one.
  use_->setText(QStringLiteral("Use X = \u2026, Y = \u2026"));
  if (m == nullptr) {
    values_->clear();
    panelNote_->setText(current_.measureError.isEmpty() ? QStringLiteral("Measuring the stars\u2026")
                                                        : current_.measureError);
    return;
  }
  QString rows;
  auto row = [&rows](const QString& name, const QString& value) {
    // Both arguments are filled in by one call, so a percent sign in the name is not taken for a
    // place marker.
    rows += QStringLiteral("<tr><td>%1</td><td align=\"right\">&nbsp;&nbsp;%2</td></tr>").arg(name, value);
  };
  if (m->estimate) {
    const stars::TrailEstimate& e = *m->estimate;
    row(QStringLiteral("Step X, Y"), QStringLiteral("%1, %2").arg(e.step.x).arg(e.step.y));
    row(QStringLiteral("Length"), number(e.lengthPx, 2) + QStringLiteral(" px"));
    row(QStringLiteral("Angle"), number(e.angleDeg, 1) + QStringLiteral("\u00B0"));
    row(QStringLiteral("Median elongation"), number(e.medianElongation, 3));
    row(QStringLiteral("Stars used"), QString::number(e.starsUsed));
  } else {
    row(QStringLiteral("Stars found"), QString::number(m->stars.size()));
  }
  if (before_) {
    // The stars of the earlier picture found again in this one, compared
    // one by one (destreak-cli --report's figures).
    const stars::Roundness* r = roundness_.get();
    // An ellipsis means the comparison may still come, a dash that it failed.
    const QString none = roundnessError_.isEmpty() ? QStringLiteral("\u2026") : QStringLiteral("\u2014");
    const bool matched = r != nullptr && r->matched > 0;
    row(QStringLiteral("Elongation before"), matched ? number(r->elongationBefore, 3) : none);
    row(QStringLiteral("Elongation after"), matched ? number(r->elongationAfter, 3) : none);
    row(QStringLiteral("Stars compared"), r != nullptr ? QString::number(r->matched) : none);
  }
  values_->setText(QStringLiteral("<table>") + rows + QStringLiteral("</table>"));
  if (!m->estimate) {
    panelNote_->setText(QString::fromStdString(m->failure));
    return;
  }
  const AutoStep* chosen = current_.autoStep.get();
  // An estimate without a chosen step is either still being tried or has failed; autoError tells
  // which.
  if (chosen == nullptr) {
    panelNote_->setText(current_.autoError.isEmpty() ? QStringLiteral("Trying the steps near it\u2026") : current_.autoError);
    return;
  }
  use_->setText(QStringLiteral("Use X = %1, Y = %2")
                    .arg(QString::fromStdString(chosen->texts.x), QString::fromStdString(chosen->texts.y)));
  // The filter's best step can differ from the measured one (wide stars
  // want a shorter step): say which one the button gives.
  panelNote_->setText(chosen->choice.step == m->estimate->step
                          ? QString()
                          : QStringLiteral("Of the steps near the measured one, %1, %2 leaves the stars roundest.")
                                .arg(chosen->choice.step.x)
                                .arg(chosen->choice.step.y));
}

void LoupeWindow::useStep() {
  const AutoStep* chosen = current_.autoStep.get();
  // The button can be clicked before a step has been chosen, and during an Apply the entry boxes
  // are to stay as they are.
  if (busy_ || chosen == nullptr) return;
  // The texts destreak-cli --auto applies; the entry boxes take them as typed.
  form_.setStep(QString::fromStdString(chosen->texts.x), QString::fromStdString(chosen->texts.y));
}

// At 1:1 and above the zoom reads as view to picture pixels, below it the other way round, with
// decimals only when the ratio is not whole: 4 gives "4:1", 1.5 gives "1.50:1", 0.25 gives "1:4"
// and 0.3 gives "1:3.33". The pixel is remembered so that showPicture() can repeat the readout.
void LoupeWindow::updateStatus(QPoint pixel) {
  pointerPixel_ = pixel;
  const ViewGeometry& g = view_->geometry();
  const QString zoom = g.zoom >= 1 ? QStringLiteral("%1:1").arg(number(g.zoom, g.zoom == std::floor(g.zoom) ? 0 : 2))
                                   : QStringLiteral("1:%1").arg(number(1 / g.zoom, std::abs(1 / g.zoom - std::round(1 / g.zoom)) < 1e-6 ? 0 : 2));
  QString text;
  const bool before = beforeShown();
  const Shown& shown = before ? *before_ : current_;
  // While an Apply runs, its thread rewrites the pixels, so none may be read; outside the picture
  // x is -1, and only the zoom is shown.
  if (!busy_ && pixel.x() >= 0 && shown.pixels != nullptr) {
    const std::int32_t word = shown.pixels->word(pixel.x(), pixel.y());
    const auto c = static_cast<std::uint32_t>(word);
    // Red is the lowest byte: the word 0x030201 reads as R 1, G 2, B 3 and level 6.
    const int r = static_cast<int>(c & 0xFF), gr = static_cast<int>((c >> 8) & 0xFF), b = static_cast<int>((c >> 16) & 0xFF);
    text = QStringLiteral("x %1, y %2    R %3  G %4  B %5    level %6")
               .arg(pixel.x()).arg(pixel.y()).arg(r).arg(gr).arg(b).arg(r + gr + b);
  }
  text += (text.isEmpty() ? QString() : QStringLiteral("    ")) + QStringLiteral("zoom ") + zoom;
  if (before) text += QStringLiteral("    before");
  status_->setText(text);
}

void LoupeWindow::pictureLoading() {
  // The held bitmap may be freed by the load: stop reading it. A load that
  // fails leaves the picture as it was; the work then resumes.
  stopWork();
  // The load runs before control returns to an event loop, so this call comes after it. If the
  // load succeeded, pictureLoaded() has raised generation_ and started new work, and the numbers
  // differ; if they are equal, the old picture is still there and its work goes on.
  QTimer::singleShot(0, this, [this, generation = generation_] {
    if (generation == generation_ && !busy_) startWork();
  });
}

// Relies on pictureLoading() having stopped the worker. The earlier picture belonged to the
// replaced one, so its comparison and the flags for showing it go as well, and the new picture is
// shown as it is.
void LoupeWindow::pictureLoaded() {
  ++generation_;
  before_.reset();
  roundness_.reset();
  roundnessError_.clear();
  beforeHeld_ = beforeToggled_ = false;
  takeCurrentPicture();
  showPicture();
  startWork();
}

void LoupeWindow::applyStarting() {
  stopWork();
  // Drops results that were queued before the stop, so none of them reaches the window during the
  // Apply.
  ++generation_;
  busy_ = true;
  // Keep the frame as it is: the picture is rewritten from now on and the
  // earlier one let go, and nothing may read them until the Apply ends
  // (the main window has disabled the view and the panel).
  view_->freeze();
  // Set aside in case this Apply replaces the picture: the pyramid and stars will then describe
  // the earlier one and need not be made again. The pixels are not taken along, because they read
  // the bitmap that is about to be rewritten.
  leaving_.emplace();
  leaving_->pyramid = current_.pyramid;
  leaving_->measurement = current_.measurement;
  leaving_->measureError = current_.measureError;
}

// When nothing was replaced, current_ and before_ are still right, and startWork() only resumes
// what the Apply interrupted. Otherwise the current picture becomes the earlier one and a new
// current one is read in.
void LoupeWindow::applyFinished(bool replaced) {
  // Cleared before showPicture(), whose readout shows no pixel values while it is set.
  busy_ = false;
  ++generation_;
  if (replaced) {
    roundness_.reset();
    roundnessError_.clear();
    // What the window held of the picture that became the earlier one
    // (pyramid, stars) describes the snapshot too.
    if (const Bitmap* earlier = snapshot_.bitmap()) {
      before_ = leaving_ ? std::move(*leaving_) : Shown{};
      // Reads from the snapshot's new copy; the reader used before the Apply referred to a bitmap
      // that take() has freed.
      before_->pixels = bitmapPixels(*earlier);
    } else {
      // The copy could not be had: the picture has changed all the same, so it is read anew below,
      // and the panel gives the reason.
      before_.reset();
    }
    takeCurrentPicture();
  }
  leaving_.reset();
  view_->thaw();
  showPicture();
  startWork();
}

// --- the link from the main window ---

namespace {

// Lives as long as the main window, its parent, while the inspection window comes and goes. That
// is why the snapshot is kept here: an Apply made with no inspection window open still leaves an
// earlier picture to show.
class LoupeLink final : public QObject {
 public:
  explicit LoupeLink(TForm1& form) : QObject(&form), form_(form) {
    setObjectName(QStringLiteral("LoupeLink"));
    connect(&form, &TForm1::pictureDoubleClicked, this, [this](QPoint pixel) { open(pixel); });
    connect(&form, &TForm1::pictureLoading, this, [this] {
      if (window_) window_->pictureLoading();
    });
    connect(&form, &TForm1::pictureLoaded, this, [this] {
      before_.clear();
      if (window_) window_->pictureLoaded();
    });
    connect(&form, &TForm1::applyStarting, this, [this] {
      if (window_) window_->applyStarting();  // stops reading the earlier picture first
      before_.applyStarting();
    });
    // On the Apply's thread, before its passes read the picture.
    connect(&form, &TForm1::applyChangingPicture, this, [this] { before_.take(form_.picture()); },
            Qt::DirectConnection);
    // An Apply that ended before its passes began has taken no snapshot, so takenThisApply() is
    // false and the window keeps both of its pictures.
    connect(&form, &TForm1::applyFinished, this, [this] {
      if (window_) window_->applyFinished(before_.takenThisApply());
    });
    form.installEventFilter(this);
    // The worker reads the main window's picture: stop it while that still exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete window_.data(); });
  }
  // The window has no parent and would otherwise stay behind. Deleting it in the body joins its
  // worker while before_ still exists; if it has gone already, the pointer is null and nothing
  // happens.
  ~LoupeLink() override { delete window_.data(); }

  LoupeWindow* window() const { return window_.data(); }
  const BeforeSnapshot& before() const { return before_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A close the main window accepts hides it; its inspection window goes
    // with it. A close it holds back (a command runs) changes nothing yet.
    if (watched == &form_ && event->type() == QEvent::Close) {
      // The filter sees the event before the main window has decided on it, so the outcome is
      // looked at one turn of the event loop later.
      QTimer::singleShot(0, this, [this] {
        if (!form_.isVisible() && window_) window_->close();
      });
    }
    return false;
  }

 private:
  void open(QPoint pixel) {
    // During an Apply the picture is being rewritten, and a new window would start reading it at
    // once.
    if (form_.isBusy()) return;
    const bool fresh = window_ == nullptr;
    if (fresh) {
      window_ = new LoupeWindow(form_, before_);
      form_.updateActions();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Only a new window gets the focus set, so that its keys work from the start; one already open
    // keeps the focus where it was.
    if (fresh) window_->view()->setFocus(Qt::OtherFocusReason);
    window_->view()->showActualPixels(pixel);
  }

  TForm1& form_;
  // Declared before the window pointer: the window reads it while it lives.
  BeforeSnapshot before_;
  QPointer<LoupeWindow> window_;
};

}  // namespace

// The link is owned by the form and deleted with it. One call per form is meant, since the link is
// looked up by its name.
void attachLoupeWindow(TForm1& form) { new LoupeLink(form); }

namespace {

// The class has no Q_OBJECT, so findChild() cannot search for its type; the cast rests on no other
// direct child of the form having this object name.
LoupeLink* linkOf(TForm1& form) {
  return static_cast<LoupeLink*>(form.findChild<QObject*>(QStringLiteral("LoupeLink"), Qt::FindDirectChildrenOnly));
}

}  // namespace

// Null both when no link was attached and when no inspection window is open.
LoupeWindow* loupeWindowOf(TForm1& form) {
  LoupeLink* link = linkOf(form);
  return link != nullptr ? link->window() : nullptr;
}

// The form must have been through attachLoupeWindow() first, as the link is used without a check.
// The reference is good for as long as the form's link lives.
const BeforeSnapshot& beforeSnapshotOf(TForm1& form) { return linkOf(form)->before(); }

}  // namespace destreak
