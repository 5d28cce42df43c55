// One driver from a job to the written files, for every format: each input
// is opened once by its codec (codecs/registry.h), its size checked once,
// its result named once, and run through the schedule that serves it. A BMP
// file in bands while the next is read (the banded schedule, which this
// owns: its reader, writer and committer threads); anything else held
// whole, through one shared pair of planes, the star tools called through
// pipeline/star_tools.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "filter/progress.h"
#include "pipeline/job.h"
#include "stars/field_map.h"
#include "stars/trail_estimate.h"

namespace destreak::filter {
class PictureSource;
}

namespace destreak::pipeline {

struct Callbacks {
  std::function<void(const Input& input)> begin;  // a file is about to be read
  filter::ProgressFn progress;
  std::function<void()> awaitingWrite;  // about to wait for a result's write
  // Every input's outcome, in the order of the inputs (up to the one a
  // cancel stopped).
  std::function<void(const FileOutcome& outcome)> done;
  // Polled between files, between the star tools' stages and from the
  // whole-picture passes' reports (a few hundred times a pass): once true,
  // the file under way fails with ECancelled, its result unwritten (the
  // atomic save discards its temporary file), and no later file starts.
  // Null: the run is never cancelled
  // (destreak-cli, which stops on SIGINT instead).
  std::function<bool()> cancelled;
};

class Pipeline {
 public:
  // Takes what the job's schedules need up front: the banded schedule's
  // threads when it may serve (falling back to the planes when the system
  // refuses them), the planes when it cannot. Throws what taking the
  // planes throws.
  explicit Pipeline(Job job);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs every input; true when every one succeeded.
  bool run(const Callbacks& callbacks);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --estimate for one file at `path`, opened as the pipeline opens it.
// Throws what opening throws and what measuring throws.
stars::TrailEstimate estimateFile(const std::string& path);

// --estimate with the field map: the common trail, and the map that says
// whether one step serves the whole field.
struct FieldEstimate {
  stars::TrailEstimate trail;
  stars::FieldMap map;
};
FieldEstimate estimateFieldFile(const std::string& path);
// The same for a picture already open: the trail and the map from one star
// sample.
FieldEstimate estimateField(const filter::PictureSource& picture);

}  // namespace destreak::pipeline
