// The workbench's Applies, for undo and redo. Each step's result is the
// file the pipeline wrote for it in the session's own temporary folder (one
// sub-folder per step, removed with the window), so memory holds only the
// picture shown, whatever the number of steps; the disk holds one result
// per step until the window closes. Nothing lands beside the source until
// Save.
//
// Names: a step applied to the state before it is named from that state's
// name as destreak-cli names a result, so after two steps of a TIFF the name
// is `m42o1_3o2_2.tif`: the file destreak-cli writes when given the first
// result as its input.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

class QTemporaryDir;

namespace destreak {

struct HistoryStep {
  QString label;       // the step with its options, as the list shows it
  std::string result;  // the pipeline's result file
};

class WorkbenchHistory {
 public:
  explicit WorkbenchHistory(std::string source);
  ~WorkbenchHistory();

  const std::string& source() const { return source_; }
  // The file shown now: the source, or the result of the last step undone to.
  const std::string& current() const;
  int position() const { return position_; }  // steps applied, 0: the source
  const std::vector<HistoryStep>& steps() const { return steps_; }
  bool canUndo() const { return position_ > 0; }
  bool canRedo() const { return position_ < static_cast<int>(steps_.size()); }
  void undo() { if (canUndo()) --position_; }
  void redo() { if (canRedo()) ++position_; }
  void moveTo(int position);

  // A fresh folder for the next step's result (empty when none can be had).
  std::string nextFolder();
  // The step after the current one; the steps that were undone go.
  void push(HistoryStep step);

  // Where Save writes: the current name, beside the source.
  std::string savePath() const;

 private:
  std::string source_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::vector<HistoryStep> steps_;
  int position_ = 0;
  int made_ = 0;
};

}  // namespace destreak
