/*
 * Joins the phase's word, which brings its own trailing space, to the percentage, which is printed
 * as given, without clamping it to 0 .. 100.
 */
#include "commands/progress_caption.h"

namespace destreak {

std::string progressCaption(filter::Phase phase, int percent) {
  std::string text;
  switch (phase) {
    case filter::Phase::Sampling: text = "Quantization "; break;
    case filter::Phase::Measuring: text = "Measuring "; break;
    case filter::Phase::Trials: text = "Trials "; break;
    case filter::Phase::Darkest: text = "Computing "; break;
  }
  text += std::to_string(percent);
  text += '%';
  return text;
}

}  // namespace destreak
