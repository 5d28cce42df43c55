/*
 * Shows one picture with its history and keeps view, panel and commands in step. A file passes
 * from openFile to statistics, to a stretch, and through render to a screen image and pyramid that
 * showOnView lends to the view; after a step, an undo or a redo, showState reads the files again
 * and takes the same path. The view only borrows those images, so it is given null before they are
 * replaced. run_ being null means idle, and updateActions derives what is enabled from that, so it
 * must be called after such a change.
 */
#include "ui/workbench_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/batch_dialog.h"
#include "ui/loupe_view.h"
#include "ui/picture_filters.h"
#include "ui/loupe_window.h"  // kLoupeTitle
#include "ui/pipeline_run.h"
#include "ui/stretch_histogram.h"

namespace destreak {
namespace {

// Fixed, so that extra width goes to the picture.
constexpr int kPanelWidthPx = 270;
// Fits a 1366 x 768 screen with its panel and task bar.
constexpr int kWidthPx = 1280, kHeightPx = 680;

}  // namespace

// The layout and the actions must both exist before updateActions, which reaches into widgets and
// named actions without checking for null.
WorkbenchWindow::WorkbenchWindow() {
  setObjectName(QStringLiteral("WorkbenchWindow"));
  // Closing only hides the window, so the picture and its history are still there when it is shown
  // again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
  buildLayout();
  buildActions();
  // Without a screen a 1366 x 768 one is assumed. On a width of 1024 the window becomes 1004 wide,
  // since the margin of 20 then decides.
  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : QRect(0, 0, 1366, 768);
  resize(std::min(kWidthPx, screen.width() - 20), std::min(kHeightPx, screen.height() - 40));
  updateTitle();
  updateActions();
}

WorkbenchWindow::~WorkbenchWindow() {
  // The view points into the pictures: let it go first.
  view_->setPicture(nullptr, nullptr, false);
  // Deleted here and not left to the parent, which would delete it only after this class's members
  // are gone. The thread is joined for the same reason; an answer still queued is dropped by Qt
  // with the window.
  delete run_;
  if (measure_.joinable()) measure_.join();
}

// Gives null for an unknown name. updateActions uses the result directly, so a name changed in
// buildActions must change there too.
QAction* WorkbenchWindow::action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void WorkbenchWindow::buildActions() {
  // The object name set here is the key that action() looks up. The slot may be a member function
  // or a lambda; Qt drops the checked flag that neither takes.
  auto make = [this](const char* name, const QString& text, const QKeySequence& keys, auto slot) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* open = make("open", QStringLiteral("&Open\u2026"), QKeySequence::Open, &WorkbenchWindow::openDialog);
  file->addAction(open);
  recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
  QAction* saveAction = make("save", QStringLiteral("&Save"), QKeySequence::Save, &WorkbenchWindow::save);
  QAction* saveAsAction =
      make("saveAs", QStringLiteral("Save &As\u2026"), QKeySequence(QStringLiteral("Ctrl+Shift+S")), &WorkbenchWindow::saveAs);
  file->addAction(saveAction);
  file->addAction(saveAsAction);
  file->addSeparator();
  file->addAction(make("batch", QStringLiteral("&Batch\u2026"), QKeySequence(QStringLiteral("Ctrl+B")), &WorkbenchWindow::openBatch));
  file->addSeparator();
  file->addAction(make("close", QStringLiteral("&Close"), QKeySequence::Close, &QWidget::close));

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  QAction* undoAction = make("undo", QStringLiteral("&Undo"), QKeySequence(QStringLiteral("Ctrl+Z")), &WorkbenchWindow::undo);
  QAction* redoAction =
      make("redo", QStringLiteral("&Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")), &WorkbenchWindow::redo);
  edit->addAction(undoAction);
  edit->addAction(redoAction);
  edit->addSeparator();
  edit->addAction(make("apply", QStringLiteral("&Apply"), QKeySequence(QStringLiteral("Ctrl+Return")), &WorkbenchWindow::apply));
  edit->addAction(make("cancelApply", QStringLiteral("&Cancel the Apply"), QKeySequence::Cancel, &WorkbenchWindow::cancelApply));
  edit->addAction(make("use", QStringLiteral("Use the &measured step"), QKeySequence(QStringLiteral("Ctrl+U")),
                       &WorkbenchWindow::useMeasuredStep));

  QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  // The action flips the check box instead of the setting, so the box's own handler does the work
  // and the two cannot disagree.
  QAction* stretchAction = make("stretch", QStringLiteral("&Stretch for display"), QKeySequence(QStringLiteral("Ctrl+T")),
                                [this] { stretchOn_->toggle(); });
  viewMenu->addAction(stretchAction);
  viewMenu->addAction(make("linked", QStringLiteral("&Link the channels"), QKeySequence(QStringLiteral("Ctrl+L")),
                           [this] { linked_->toggle(); }));
  viewMenu->addAction(make("autoStretch", QStringLiteral("&Automatic stretch"), QKeySequence(QStringLiteral("Ctrl+Shift+A")),
                           [this] { restretch(true); }));
  viewMenu->addAction(make("histogram", QStringLiteral("&Histogram points"), QKeySequence(QStringLiteral("Ctrl+H")),
                           [this] { histogram_->setFocus(Qt::ShortcutFocusReason); }));
  viewMenu->addAction(make("focusView", QStringLiteral("&Picture (F fit, 1 actual pixels, +/- zoom, Space before)"),
                           QKeySequence(QStringLiteral("Ctrl+P")), [this] { view_->setFocus(Qt::ShortcutFocusReason); }));

  QToolBar* tools = addToolBar(QStringLiteral("File"));
  tools->setObjectName(QStringLiteral("WorkbenchTools"));
  tools->setMovable(false);
  // The same QAction objects as in the menu, so enabling one changes menu entry and button
  // together.
  for (QAction* a : {open, saveAction, saveAsAction, undoAction, redoAction}) tools->addAction(a);
}

// Creates the widgets that the other methods reach through members. Handlers are connected after
// the initial values are set, so that building does not set off a render.
void WorkbenchWindow::buildLayout() {
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* left = new QVBoxLayout;
  left->setSpacing(0);
  view_ = new LoupeView(central);
  view_->setObjectName(QStringLiteral("LoupeView"));
  left->addWidget(view_, 1);
  // The stretch under the picture it acts on.
  auto* stretchRow = new QHBoxLayout;
  stretchRow->setContentsMargins(6, 4, 6, 4);
  auto* stretchBoxes = new QVBoxLayout;
  stretchOn_ = new QCheckBox(QStringLiteral("Stretch"), central);
  stretchOn_->setObjectName(QStringLiteral("StretchOn"));
  stretchOn_->setChecked(true);
  stretchOn_->setToolTip(QStringLiteral("Show linear data brighter; the pixels are not changed (Ctrl+T)"));
  linked_ = new QCheckBox(QStringLiteral("Linked"), central);
  linked_->setObjectName(QStringLiteral("StretchLinked"));
  linked_->setChecked(true);
  linked_->setToolTip(QStringLiteral("One stretch for every channel, or one per channel (Ctrl+L)"));
  auto* autoButton = new QPushButton(QStringLiteral("Auto"), central);
  autoButton->setToolTip(QStringLiteral("The automatic stretch from the median and spread (Ctrl+Shift+A)"));
  stretchBoxes->addWidget(stretchOn_);
  stretchBoxes->addWidget(linked_);
  stretchBoxes->addWidget(autoButton);
  stretchRow->addLayout(stretchBoxes);
  histogram_ = new StretchHistogram(central);
  histogram_->setObjectName(QStringLiteral("StretchHistogram"));
  stretchRow->addWidget(histogram_, 1);
  left->addLayout(stretchRow);
  row->addLayout(left, 1);
  // Only the flag changes; the channels' stretches are kept for when it is switched on again.
  connect(stretchOn_, &QCheckBox::toggled, this, [this](bool on) {
    stretch_.on = on;
    renderAll();
  });
  // Linked and unlinked stretches are computed from the statistics, so changing this gives up a
  // stretch set by hand.
  connect(linked_, &QCheckBox::toggled, this, [this] { restretch(true); });
  connect(autoButton, &QPushButton::clicked, this, [this] { restretch(true); });
  // A hand-made stretch goes to all channels alike, whatever the Linked box says, and holds until
  // restretch(true) or another file.
  connect(histogram_, &StretchHistogram::stretchEdited, this, [this](const ChannelStretch& s) {
    manualStretch_ = true;
    stretch_.channels.fill(s);
    renderAll();
  });

  // The panel: Apply and its options, the progress, the history.
  auto* panel = new QWidget(central);
  panel->setObjectName(QStringLiteral("WorkbenchPanel"));
  panel->setFixedWidth(kPanelWidthPx);
  auto* body = new QVBoxLayout(panel);
  body->setContentsMargins(6, 6, 6, 6);
  auto* applyBox = new QGroupBox(QStringLiteral("Apply"), panel);
  auto* form = new QFormLayout(applyBox);
  x_ = new QLineEdit(QStringLiteral("1"), applyBox);
  x_->setObjectName(QStringLiteral("StepX"));
  y_ = new QLineEdit(QStringLiteral("1"), applyBox);
  y_->setObjectName(QStringLiteral("StepY"));
  form->addRow(QStringLiteral("Step &X"), x_);
  form->addRow(QStringLiteral("Step &Y"), y_);
  useButton_ = new QPushButton(QStringLiteral("Use the &measured step"), applyBox);
  useButton_->setObjectName(QStringLiteral("UseStep"));
  form->addRow(useButton_);
  auto_ = new QCheckBox(QStringLiteral("Measure it each time (a&uto)"), applyBox);
  auto_->setObjectName(QStringLiteral("AutoStep"));
  mask_ = new QCheckBox(QStringLiteral("Only on the &stars (star mask)"), applyBox);
  mask_->setObjectName(QStringLiteral("StarMask"));
  flux_ = new QCheckBox(QStringLiteral("&Keep the stars' flux"), applyBox);
  flux_->setObjectName(QStringLiteral("KeepFlux"));
  repeat_ = new QSpinBox(applyBox);
  repeat_->setObjectName(QStringLiteral("Repeat"));
  repeat_->setRange(1, 20);
  form->addRow(auto_);
  form->addRow(mask_);
  form->addRow(flux_);
  form->addRow(QStringLiteral("&Repeat"), repeat_);
  applyButton_ = new QPushButton(QStringLiteral("&Apply"), applyBox);
  applyButton_->setObjectName(QStringLiteral("Apply"));
  cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), applyBox);
  cancelButton_->setObjectName(QStringLiteral("CancelApply"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(applyButton_);
  buttons->addWidget(cancelButton_);
  form->addRow(buttons);
  progress_ = new QProgressBar(applyBox);
  // PipelineRun's progress is put in as it comes, as a percentage.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  form->addRow(progress_);
  body->addWidget(applyBox);
  connect(applyButton_, &QPushButton::clicked, this, &WorkbenchWindow::apply);
  connect(cancelButton_, &QPushButton::clicked, this, &WorkbenchWindow::cancelApply);
  connect(useButton_, &QPushButton::clicked, this, &WorkbenchWindow::useMeasuredStep);
  // These two boxes decide whether the flux box, the step fields and the measure commands are
  // enabled.
  connect(mask_, &QCheckBox::toggled, this, [this] { updateActions(); });
  connect(auto_, &QCheckBox::toggled, this, [this] { updateActions(); });

  note_ = new QLabel(panel);
  note_->setObjectName(QStringLiteral("WorkbenchNote"));
  note_->setWordWrap(true);
  body->addWidget(note_);
  auto* historyLabel = new QLabel(QStringLiteral("&History"), panel);
  historyList_ = new QListWidget(panel);
  historyList_->setObjectName(QStringLiteral("HistoryList"));
  historyLabel->setBuddy(historyList_);
  body->addWidget(historyLabel);
  body->addWidget(historyList_, 1);
  // Row numbers equal history positions, because row 0 is the opened file. The row is -1 when
  // nothing is selected, and choosing the current position needs no reload.
  connect(historyList_, &QListWidget::currentRowChanged, this, [this](int chosen) {
    if (history_ == nullptr || chosen < 0 || chosen == history_->position() || run_ != nullptr) return;
    history_->moveTo(chosen);
    showState();
  });
  row->addWidget(panel);
  setCentralWidget(central);

  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("Readout"));
  statusBar()->addWidget(readout_, 1);

  // The last pixel is remembered by updateReadout, so the text can be renewed while the pointer
  // rests.
  connect(view_, &LoupeView::pointerPixel, this, [this](QPoint p) { updateReadout(p); });
  connect(view_, &LoupeView::beforeHeld, this, [this](bool held) {
    beforeHeld_ = held;
    showOnView();
  });
  // A toggle stays until the next one or until showState or openFile clears it, while the hold
  // above ends with its own signal.
  connect(view_, &LoupeView::beforeToggled, this, [this] {
    beforeToggled_ = !beforeToggled_;
    showOnView();
  });
}

// Works everything out anew from the present state, so it can be called at any time after
// construction and in any order with other changes.
void WorkbenchWindow::updateActions() {
  const bool idle = run_ == nullptr;
  const bool have = current_.picture != nullptr;
  // Icons and metafiles can be looked at, but Apply and measuring are offered only for deep
  // samples and bitmaps.
  const bool filterable = have && (current_.picture->deep() ||
                                   current_.picture->picture()->kind() == GraphicKind::Bitmap);
  action("save")->setEnabled(idle && history_ && history_->position() > 0);
  action("saveAs")->setEnabled(idle && history_ && history_->position() > 0);
  action("undo")->setEnabled(idle && history_ && history_->canUndo());
  action("redo")->setEnabled(idle && history_ && history_->canRedo());
  action("apply")->setEnabled(idle && filterable);
  action("cancelApply")->setEnabled(!idle);
  action("use")->setEnabled(idle && filterable && !auto_->isChecked() && !measuring_);
  action("open")->setEnabled(idle);
  recentMenu_->setEnabled(idle && !recent_.isEmpty());
  applyButton_->setEnabled(idle && filterable);
  useButton_->setEnabled(idle && filterable && !auto_->isChecked() && !measuring_);
  cancelButton_->setEnabled(!idle);
  x_->setEnabled(idle && !auto_->isChecked());
  y_->setEnabled(idle && !auto_->isChecked());
  // Follows settingsJob, where the flux option has no effect without the mask.
  flux_->setEnabled(idle && mask_->isChecked());
  for (QWidget* w : {static_cast<QWidget*>(auto_), static_cast<QWidget*>(mask_), static_cast<QWidget*>(repeat_),
                     static_cast<QWidget*>(historyList_)}) {
    w->setEnabled(idle);
  }
}

void WorkbenchWindow::updateTitle() {
  if (current_.picture == nullptr || history_ == nullptr) {
    setWindowTitle(QString::fromLatin1(kLoupeTitle));
    return;
  }
  // The name Save would give, so that the title says which state is shown.
  const QString name = QFileInfo(QString::fromStdString(history_->current())).fileName();
  // Both texts go into one arg call, so a file name that contains "%2" is not itself filled in.
  setWindowTitle(QStringLiteral("%1 - %2").arg(name, current_.picture->formText()));
}

void WorkbenchWindow::updateHistoryList() {
  // Clearing and selecting rows would otherwise signal currentRowChanged, whose handler moves the
  // history and calls back here through showState.
  const QSignalBlocker quiet(historyList_);
  historyList_->clear();
  if (history_ == nullptr) return;
  historyList_->addItem(QStringLiteral("Opened %1").arg(QFileInfo(QString::fromStdString(history_->source())).fileName()));
  for (const HistoryStep& step : history_->steps()) historyList_->addItem(step.label);
  // The undone steps stay listed, greyed, until an Apply replaces them.
  for (int i = history_->position() + 1; i < historyList_->count(); ++i) {
    // With three steps and position 1, rows 2 and 3 are greyed.
    historyList_->item(i)->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
  }
  historyList_->setCurrentRow(history_->position());
}

void WorkbenchWindow::rememberRecent(const QString& path) {
  // Removing before prepending moves a known file to the front: opening A, B and A again leaves A,
  // B.
  recent_.removeAll(path);
  recent_.prepend(path);
  while (recent_.size() > 10) recent_.removeLast();
  updateRecent();
}

void WorkbenchWindow::updateRecent() {
  recentMenu_->clear();
  for (int i = 0; i < recent_.size(); ++i) {
    const QString path = recent_[i];
    // The name is filled in after the number, so a percent sign in it is left alone.
    QAction* a = recentMenu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
    a->setToolTip(path);
    connect(a, &QAction::triggered, this, [this, path] { openFile(path); });
  }
  // The same condition as in updateActions, needed here because the list itself has just changed.
  recentMenu_->setEnabled(!recent_.isEmpty() && run_ == nullptr);
}

void WorkbenchWindow::setNote(const QString& text) { note_->setText(text); }

// Returns false, with the shown picture and its history untouched, when a run is under way or the
// file cannot be read. The path is made absolute first, so the history and the recent list do not
// depend on the working directory.
bool WorkbenchWindow::openFile(const QString& path) {
  if (run_ != nullptr) return false;
  const std::string full = QFileInfo(path).absoluteFilePath().toStdString();
  // Read into a local, so that nothing of the old state is given up until the new picture is
  // there.
  Shown opened;
  try {
    opened.picture = WorkbenchPicture::open(full);
  } catch (...) {
    setNote(windowFailureText(std::current_exception()));
    return false;
  }
  // Replacing the history also removes the old session's temporary folder with its results, so
  // steps not saved by now are gone.
  history_ = std::make_unique<WorkbenchHistory>(full);
  // Measured once per file. showState does not renew the statistics or the stretch, so the states
  // before and after a step are shown alike and can be compared.
  statistics_ = channelStatistics(*opened.picture);
  manualStretch_ = false;
  // Must come before the two assignments below, which free the images the view still points to.
  view_->setPicture(nullptr, nullptr, false);
  before_ = Shown{};
  current_ = std::move(opened);
  beforeHeld_ = beforeToggled_ = false;
  restretch(true);
  // After restretch, which gives the view the new picture that is to be fitted.
  view_->fit();
  rememberRecent(QString::fromStdString(full));
  setNote(QString());
  updateHistoryList();
  updateTitle();
  updateActions();
  return true;
}

// Each stage is built from the one before: the stretched image, its pixels, then the pyramid. The
// caller must have taken the picture from the view. An empty Shown, such as the state before the
// source, is left as it is.
void WorkbenchWindow::render(Shown& shown) {
  if (shown.picture == nullptr) return;
  shown.screen = renderStretched(*shown.picture, stretch_);
  shown.pixels = imagePixels(shown.screen);
  const QSize size = shown.screen.size();
  const std::size_t bytes = static_cast<std::size_t>(shown.screen.sizeInBytes());
  // The pyramid builder takes a cancel flag; this build runs to its end on the window's thread, so
  // the flag stays false.
  const std::atomic<bool> never{false};
  auto built = PicturePyramid::build(*shown.pixels, PicturePyramid::firstLevelFor(size, bytes), never);
  // Reset first, so that a build without a result leaves no pyramid of the former image;
  // showOnView then passes null.
  shown.pyramid.reset();
  if (built) shown.pyramid.emplace(std::move(*built));
}

// Both states are rendered with the current stretch, so switching between them later only swaps
// pointers.
void WorkbenchWindow::renderAll() {
  view_->setPicture(nullptr, nullptr, false);
  render(current_);
  render(before_);
  // The histogram has a single curve, so with unlinked channels it shows that of the first.
  histogram_->setStretch(stretch_.channels[0]);
  showOnView();
}

void WorkbenchWindow::restretch(bool automatic) {
  if (automatic) manualStretch_ = false;
  if (!manualStretch_) {
    // autoStretch returns a whole new setting, so the user's on or off is carried over it.
    const bool on = stretch_.on;
    stretch_ = autoStretch(statistics_, linked_->isChecked());
    stretch_.on = on;
  }
  if (current_.picture) histogram_->setBins(histogramOf(*current_.picture));
  renderAll();
}

// The view gets plain pointers into current_ or before_, which keep ownership and must not change
// while the view holds them.
void WorkbenchWindow::showOnView() {
  const bool before = beforeShown();
  const Shown& shown = before ? before_ : current_;
  view_->setPicture(shown.pixels.get(), shown.pyramid ? &*shown.pyramid : nullptr, before);
  // The picture under a resting pointer may just have changed, so its values are read again.
  updateReadout(pointer_);
}

QImage WorkbenchWindow::shownImage() const { return (beforeShown() ? before_ : current_).screen; }

// A negative x means that there is no pixel to report, and the readout then holds at most the
// remark about the earlier state.
void WorkbenchWindow::updateReadout(QPoint pixel) {
  pointer_ = pixel;
  const bool before = beforeShown();
  const Shown& shown = before ? before_ : current_;
  QString text;
  if (pixel.x() >= 0 && shown.picture != nullptr && shown.pixels != nullptr) {
    // The lowest byte is red: a word of 0x00C08040 is shown as 64 128 192. These are the stretched
    // screen values, next to the stored ones of the same pixel.
    const auto c = static_cast<std::uint32_t>(shown.pixels->word(pixel.x(), pixel.y()));
    text = QStringLiteral("x %1, y %2    stored %3    shown %4 %5 %6")
               .arg(pixel.x())
               .arg(pixel.y())
               .arg(shown.picture->storedText(pixel.x(), pixel.y()))
               .arg(c & 0xFF)
               .arg((c >> 8) & 0xFF)
               .arg((c >> 16) & 0xFF);
  }
  if (before) text += QStringLiteral("    before the last step");
  readout_->setText(text);
}

// The state the history points at, and the one before it for Space and B.
void WorkbenchWindow::showState() {
  // Both files are read before anything is replaced, so a failed read leaves the pictures on
  // screen as they were.
  Shown now, earlier;
  try {
    now.picture = WorkbenchPicture::open(history_->current());
    if (history_->position() > 0) {
      // At position 1 this is 0, the source itself; at position 3 it is 2, whose result is
      // steps()[1]. At position 0 there is no earlier state and before_ becomes empty.
      const int back = history_->position() - 1;
      earlier.picture = WorkbenchPicture::open(back == 0 ? history_->source()
                                                         : history_->steps()[static_cast<std::size_t>(back - 1)].result);
    }
  } catch (...) {
    setNote(windowFailureText(std::current_exception()));
    return;
  }
  view_->setPicture(nullptr, nullptr, false);
  current_ = std::move(now);
  before_ = std::move(earlier);
  // A new state is shown as it is, even if the earlier one was toggled on.
  beforeToggled_ = false;
  renderAll();
  updateHistoryList();
  updateTitle();
  updateActions();
}

void WorkbenchWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Refused during a run, as openFile would refuse it, and when the drop holds no files that
  // droppedFiles accepts.
  if (run_ == nullptr && !droppedFiles(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void WorkbenchWindow::dropEvent(QDropEvent* event) {
  const QStringList files = droppedFiles(*event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // One file is opened; several are a batch.
  if (files.size() == 1) {
    openFile(files.front());
    return;
  }
  // Must come first, since it creates batch_ when there is none yet.
  openBatch();
  batch_->addFiles(files);
}

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
  // The batch dialog is closed along with the window it works for.
  if (batch_ != nullptr) batch_->close();
  QMainWindow::closeEvent(event);
}

}  // namespace destreak
