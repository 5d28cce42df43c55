#include "ui/main_window.h"

namespace destreak {

void TForm1::Button2Click() {}

void TForm1::OpenPictureDialog1CanClose(bool& canClose) { (void)canClose; }

}  // namespace destreak
