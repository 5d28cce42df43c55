// The window program: create the application, build the main window, run
// the loop. It takes no command line.
#include <csignal>
#include <new>

#include <QApplication>
#include <QIcon>

#include "platform/application.h"
#include "platform/errors.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  // A file-size limit must show up as a write error, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);

  // The application comes first, before the large window block, so that
  // the start-up failure box can still be shown when the block cannot be had.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/destreak/destreak.ico")));

  try {
    destreak::Form1 = new destreak::TForm1;
  } catch (const destreak::Exception& error) {
    return destreak::reportStartupFailure(error, destreak::TForm1::failedAllocationAddress());
  } catch (const std::bad_alloc&) {
    return destreak::reportStartupFailure(destreak::EOutOfMemory(destreak::Msg::OutOfMemory),
                                          destreak::TForm1::failedAllocationAddress());
  }

  destreak::Form1->show();
  destreak::Form1->activateWindow();
  const int code = QApplication::exec();
  delete destreak::Form1;
  destreak::Form1 = nullptr;
  return code;
}
