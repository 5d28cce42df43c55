#include "ui/main_window.h"

namespace destreak {

void TForm1::Button1Click() {}

}  // namespace destreak
