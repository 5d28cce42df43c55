/*
 * Words a pass's progress for display; a phase other than Sampling is shown as "Computing".
 */
#include "commands/progress_caption.h"

namespace destreak {

std::string progressCaption(filter::Phase phase, int percent) {
  std::string text = phase == filter::Phase::Sampling ? "Quantization " : "Computing ";
  text += std::to_string(percent);
  text += '%';
  return text;
}

}  // namespace destreak
