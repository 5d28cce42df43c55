// The window program: create the application, build the main window, run
// the loop. Its one option, `--inspect [FILES]`, opens the workbench (the
// inspection window on its own) instead, on the first file, the others in
// its recent list.
#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QSettings>

#include "app/paint_threads.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "ui/loupe_window.h"
#include "ui/main_window.h"
#include "ui/workbench_window.h"

namespace {

// Ends here, without the application's teardown: a pool thread that did not
// start would keep it waiting for ever (see app/paint_threads.h).
[[noreturn]] void endProgram(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Under an address-space limit, one malloc arena: each further one
  // reserves 64 MB of address space as soon as two threads meet in malloc,
  // so the limit a start needs would depend on timing (650 MB to 1.2 GB
  // for the 400 MB it uses), and a start that fits could show the failure
  // box. Without a limit the reservations cost nothing, and the threads
  // keep arenas of their own (one is up to a third slower for the loupe).
  if (rlimit space{}; getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
  // A file-size limit must show up as a write error, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);

  // The application comes first, before the large window block, so that
  // the start-up failure box can still be shown when the block cannot be had.
  QApplication app(argc, argv);
  // The program keeps no settings and writes no file but its results. Qt's
  // file dialog saves its history, last folder and view in the user's
  // QtProject settings when it goes, and reads them when it is made: point
  // that store at a folder that can never exist, so that both find nothing.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/destreak-keeps-no-settings"));
  }
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/destreak/destreak.ico")));
  // The threads Qt would otherwise start at the first label or paint, while
  // there is room for them: before the window block, so that the failure
  // box has them too. The accessibility bridge's bus connection waits for
  // ever on a thread that could not be started.
  QAccessible::isActive();
  destreak::reservePaintThreads(4);

  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1 && arguments[1] == QStringLiteral("--inspect")) {
    auto* workbench = new destreak::WorkbenchWindow;
    for (qsizetype i = arguments.size() - 1; i >= 2; --i) workbench->openFile(arguments[i]);
    workbench->show();
    const int code = QApplication::exec();
    delete workbench;
    endProgram(code);
  }

  // The inspection window reaches the workbench through this, for the file
  // the main window shows; each workbench goes with its own close.
  destreak::setWorkbenchOpener([](const QString& path) {
    auto* workbench = new destreak::WorkbenchWindow;
    workbench->setAttribute(Qt::WA_DeleteOnClose);
    if (!path.isEmpty()) workbench->openFile(path);
    workbench->show();
    workbench->activateWindow();
  });
  try {
    destreak::Form1 = new destreak::TForm1;
  } catch (const destreak::Exception& error) {
    endProgram(destreak::reportStartupFailure(error, destreak::TForm1::failedAllocationAddress()));
  } catch (const std::bad_alloc&) {
    endProgram(destreak::reportStartupFailure(destreak::EOutOfMemory(destreak::Msg::OutOfMemory),
                                              destreak::TForm1::failedAllocationAddress()));
  }

  destreak::Form1->show();
  destreak::Form1->activateWindow();
  const int code = QApplication::exec();
  delete destreak::Form1;
  destreak::Form1 = nullptr;
  endProgram(code);
}
