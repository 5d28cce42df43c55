// The inspection window on its own: the workbench. It opens any file the
// codecs read, shows linear data through a display stretch, applies the
// filter with the star tools through the pipeline (so each step gives
// destreak-cli's bytes), keeps every Apply for undo and redo, saves only when
// asked, and runs batches. Opened by `destreak --inspect [FILES]`; it speaks
// English and keeps nothing on disk beyond the session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QMainWindow>
#include <QStringList>

#include "pipeline/job.h"
#include "ui/loupe_pixels.h"
#include "ui/picture_pyramid.h"
#include "ui/screen_stretch.h"
#include "ui/workbench_history.h"
#include "ui/workbench_picture.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace destreak {

class BatchDialog;
class LoupeView;
class PipelineRun;
class StretchHistogram;

class WorkbenchWindow final : public QMainWindow {
  Q_OBJECT

 public:
  WorkbenchWindow();
  ~WorkbenchWindow() override;

  // Opens `path` as the picture to work on, dropping the history. False
  // (and the reason in the status line) when it cannot be read; the picture
  // shown stays.
  bool openFile(const QString& path);

  // For the tests and the screenshots.
  LoupeView* view() const { return view_; }
  const WorkbenchPicture* shown() const { return shownPicture(); }
  const WorkbenchHistory* history() const { return history_.get(); }
  QLabel* readout() const { return readout_; }
  QLabel* note() const { return note_; }
  QListWidget* historyList() const { return historyList_; }
  QImage shownImage() const;
  const ScreenStretch& stretch() const { return stretch_; }
  bool applying() const { return run_ != nullptr; }
  bool measuring() const { return measuring_; }
  BatchDialog* batchDialog() const { return batch_; }
  QLineEdit* stepX() const { return x_; }
  QLineEdit* stepY() const { return y_; }
  QCheckBox* autoBox() const { return auto_; }
  QCheckBox* maskBox() const { return mask_; }
  QCheckBox* fluxBox() const { return flux_; }
  QSpinBox* repeatBox() const { return repeat_; }
  QAction* action(const char* name) const;
  // The panel's settings as the pipeline's job (no inputs, no folder), and
  // in words. The job throws EConvertError for a step that is not a number.
  pipeline::Job settingsJob() const;
  QString settingsLabel() const;

 public slots:
  void openDialog();
  void save();
  void saveAs();
  void apply();
  void cancelApply();
  void undo();
  void redo();
  void useMeasuredStep();
  void openBatch();

 signals:
  void applyDone();  // an Apply ended (done, failed or cancelled)

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One state of the picture as the window shows it.
  struct Shown {
    std::unique_ptr<WorkbenchPicture> picture;
    QImage screen;  // after the stretch
    std::unique_ptr<LoupePixels> pixels;
    std::optional<PicturePyramid> pyramid;
  };

  void buildActions();
  void buildLayout();
  void updateActions();
  void updateTitle();
  void updateHistoryList();
  void updateRecent();
  void rememberRecent(const QString& path);
  void showState();
  void render(Shown& shown);
  void renderAll();
  void restretch(bool automatic);
  void showOnView();
  void updateReadout(QPoint pixel);
  bool beforeShown() const { return before_.picture && (beforeHeld_ != beforeToggled_); }
  const WorkbenchPicture* shownPicture() const { return current_.picture.get(); }
  // Writes the shown state's file at `path`, asking before it replaces one.
  void writeTo(const std::string& path);
  void setNote(const QString& text);

  LoupeView* view_ = nullptr;
  StretchHistogram* histogram_ = nullptr;
  QCheckBox* stretchOn_ = nullptr;
  QCheckBox* linked_ = nullptr;
  QLineEdit* x_ = nullptr;
  QLineEdit* y_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QCheckBox* mask_ = nullptr;
  QCheckBox* flux_ = nullptr;
  QSpinBox* repeat_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* useButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QListWidget* historyList_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* readout_ = nullptr;
  QMenu* recentMenu_ = nullptr;

  std::unique_ptr<WorkbenchHistory> history_;
  Shown current_, before_;
  std::vector<ChannelStatistics> statistics_;
  ScreenStretch stretch_;
  bool manualStretch_ = false;
  bool beforeHeld_ = false, beforeToggled_ = false;
  QPoint pointer_{-1, -1};
  QStringList recent_;
  PipelineRun* run_ = nullptr;
  // "Use the measured step" measures on a thread of its own (seconds on a
  // large frame); its answer is dropped if the file shown changed meanwhile.
  std::thread measure_;
  bool measuring_ = false;
  QString runLabel_;
  BatchDialog* batch_ = nullptr;
};

}  // namespace destreak
