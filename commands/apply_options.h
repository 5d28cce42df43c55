// What an Apply run may be told besides its step, shared by the window's
// Apply (commands/apply.h) and destreak-cli's pipeline.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "filter/passes.h"

namespace destreak {

struct ApplyOptions {
  // How many times the two passes run before the write (destreak-cli's
  // --repeat); the window always runs them once.
  int repeat = 1;
  // Where the result goes; empty: beside the loaded file (destreak-cli's
  // --output-dir sets it).
  std::string outputDir;
  filter::EngineOptions engine;
  // destreak-cli's --star-mask: the darkest-pixel pass writes through the
  // sink this makes of the picture (one that passes some writes on), and
  // afterPass runs after each pass (--keep-flux, the sky put back). Unset:
  // the pass writes the picture itself.
  std::function<std::unique_ptr<filter::PictureSink>(filter::PictureSink& picture)> passSink;
  std::function<void(filter::PictureSink& picture)> afterPass;
};

}  // namespace destreak
