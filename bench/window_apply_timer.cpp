// The window's Apply as a user meets it: from the key press on the focused
// Apply button to the caption back at the title text, which comes after the
// picture box has taken the new pixels, on a picture loaded as Load loads
// it. Runs offscreen unless a display is asked for; prints one time in
// milliseconds per run (bench/compare reads them).
//
//   window_apply_timer FILE X Y [RUNS]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE X Y [RUNS]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  signal(SIGXFSZ, SIG_IGN);
  const std::string file = argv[1];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 1;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // A failed Apply would wait for its error box to be closed.
  destreak::setMessageBoxHook([](const destreak::BoxRequest& box) {
    std::fprintf(stderr, "window_apply_timer: %s\n", box.text.toUtf8().constData());
    std::_Exit(1);
  });
  auto* window = new destreak::TForm1;
  window->show();
  window->Edit1->setText(QString::fromUtf8(argv[2]));
  window->Edit2->setText(QString::fromUtf8(argv[3]));
  window->OpenPictureDialog1->FileName = QString::fromStdString(file);
  const QString title = destreak::TForm1::titleText();
  for (int run = 0; run < runs; ++run) {
    // Each run starts from the file's own pixels, loaded as Load does.
    window->Ima1->picture().loadFromFile(file);
    window->Ima1->pictureChanged();
    window->Button1->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();

    QEventLoop loop;
    bool started = false;
    std::chrono::steady_clock::time_point end;
    const auto connection = QObject::connect(window, &QWidget::windowTitleChanged, [&](const QString& caption) {
      if (caption != title) {
        started = true;
      } else if (started) {
        end = std::chrono::steady_clock::now();
        loop.quit();
      }
    });
    const auto begin = std::chrono::steady_clock::now();
    QTest::keyClick(window->Button1, Qt::Key_Space);
    loop.exec();
    QObject::disconnect(connection);
    if (!QTest::qWaitFor([&] { return !window->state().busy; })) {
      std::fprintf(stderr, "window_apply_timer: the window stayed busy after the Apply\n");
      std::_Exit(1);
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(end - begin).count());
    std::fflush(stdout);
  }
  std::_Exit(0);
}
