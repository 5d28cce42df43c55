/*
 * Checks how a program path becomes a window title, how the text of a startup failure is put
 * together, and which message box an error brings up. The box tests share a fixture that installs
 * a hook, so each BoxRequest lands in a list that the test then reads. They throw inside
 * runHandler() or call reportStartupFailure(), then compare caption, text, buttons, icon and
 * owner. The main window is set for the whole process, so a test that sets it puts it back to null
 * before its local widget is destroyed.
 */
#include "platform/application.h"

#include <dlfcn.h>

#include <new>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>

namespace destreak {
namespace {

TEST(ApplicationTitle, FileNameUpToTheFirstDotCapitalisedThenLowerCase) {
  struct Case { const char* path; const char* title; };
  const Case cases[] = {
      {"/usr/local/bin/destreak", "Destreak"},
      {"PROGRAM.EXE", "Program"},
      {"C:\\Tools\\DeStreak.v2.exe", "Destreak"},  // from the first dot on
      {"/opt/my.app/bin/RUN", "Run"},               // dots in folders do not count
      {"build/x", "X"},
      {"/usr/bin/élan.bin", "Élan"},
      {"/home/u/.hidden", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applicationTitleFor(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
  }
}

TEST(StartupFailureText, NamesClassModuleOffsetAndEndsInOneFullStop) {
  // The offset is padded to eight upper-case hex digits, so 0x1a2b0 becomes 0001A2B0. The first
  // message gains a full stop; the second already has one and must not get another.
  EXPECT_EQ(startupFailureText("EOutOfMemory", "destreak", 0x1a2b0, "Mémoire insuffisante"),
            "Exception EOutOfMemory dans le module destreak à 0001A2B0.\nMémoire insuffisante.");
  EXPECT_EQ(startupFailureText("EOutOfMemory", "destreak", 0xDEADBEEF, "Mémoire insuffisante."),
            "Exception EOutOfMemory dans le module destreak à DEADBEEF.\nMémoire insuffisante.");
}

class BoxesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv for its whole life, so these are static
    // rather than locals of this function.
    static int argc = 1;
    static char name[] = "application_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process and widgets need it, so an existing one is
    // reused and a new one is left alive after the suite.
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  void SetUp() override {
    previous_ = setMessageBoxHook([this](const BoxRequest& r) {
      shown_.push_back(r);
      // The plain pointer is taken during the call, so a test compares the owner as it was when
      // the box was asked for.
      owners_.push_back(r.owner.data());
    });
  }
  // The hook captures this fixture, so it has to be gone before the fixture is destroyed.
  void TearDown() override { setMessageBoxHook(previous_); }

  const BoxRequest& onlyBox() {
    EXPECT_EQ(shown_.size(), 1u);
    return shown_.back();
  }

  MessageBoxHook previous_;
  std::vector<BoxRequest> shown_;
  std::vector<QWidget*> owners_;
};

TEST_F(BoxesTest, AnErrorLeavingACommandShowsTheErrorBoxAndTheCallerGoesOn) {
  QWidget mainWindow;
  setMainWindow(&mainWindow);
  bool after = false;
  runHandler([] { throw EConvertError(Msg::ConvertError, {"x"}); });
  // Reached only if runHandler() swallows the error and returns normally.
  after = true;
  setMainWindow(nullptr);

  const BoxRequest& box = onlyBox();
  EXPECT_TRUE(after);
  EXPECT_EQ(box.caption, applicationTitle());
  EXPECT_EQ(box.caption, QStringLiteral("Application_test"));
  EXPECT_EQ(box.text, QString::fromUtf8("'x' n'est pas une valeur entière correcte."));
  EXPECT_EQ(box.buttons, BoxButtons::Ok);
  EXPECT_EQ(box.icon, BoxIcon::Stop);
  EXPECT_EQ(owners_.back(), &mainWindow) << "with no active window the main window owns the box";
}

TEST_F(BoxesTest, EveryKindOfErrorGetsItsText) {
  struct Case {
    const char* what;
    void (*raise)();
    const char* text;
  };
  // A full stop is added to the stream error and to "disk on fire", but not after a closing
  // bracket: an empty extension gives "(.)" and the text ends there.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "Mémoire insuffisante."},
      {"message ending in )", [] { throw EInvalidGraphic(Msg::UnknownExtension, {""}); },
       "Extension de fichier graphique inconnue (.)"},
      {"stream error", [] { throw EReadError(Msg::ReadError); }, "Erreur de lecture du flux."},
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire."},
  };
  for (const Case& c : cases) {
    // Each case must bring up exactly one box, so those of earlier cases are dropped first.
    shown_.clear();
    runHandler(c.raise);
    ASSERT_EQ(shown_.size(), 1u) << c.what;
    EXPECT_EQ(shown_.back().text, QString::fromUtf8(c.text)) << c.what;
    EXPECT_EQ(shown_.back().icon, BoxIcon::Stop) << c.what;
  }
}

TEST_F(BoxesTest, AnOpenModalDialogOwnsTheBox) {
  QWidget mainWindow;
  mainWindow.show();
  setMainWindow(&mainWindow);
  QDialog dialog(&mainWindow);
  dialog.setModal(true);
  // show() returns at once where exec() would wait, so the dialog is still open when the handler
  // throws.
  dialog.show();
  runHandler([] { throw EFOpenError(Msg::FOpenError, {"/tmp/none.bmp"}); });
  dialog.hide();
  setMainWindow(nullptr);
  onlyBox();
  EXPECT_EQ(owners_.back(), &dialog);
}

TEST_F(BoxesTest, StartupFailureBoxHasNoOwnerAndExitCodeOne) {
  QWidget mainWindow;
  setMainWindow(&mainWindow);
  // An address inside this executable, so the offset is from its load address.
  const void* here = reinterpret_cast<const void*>(&applicationTitleFor);
  const int code = reportStartupFailure(EOutOfMemory(Msg::OutOfMemory), here);
  setMainWindow(nullptr);

  EXPECT_EQ(code, 1);
  const BoxRequest& box = onlyBox();
  EXPECT_EQ(box.caption, QStringLiteral("Erreur d'application"));
  // Null even though a main window is set: this box does not fall back to it as the handler's box
  // does.
  EXPECT_EQ(owners_.back(), nullptr);
  EXPECT_EQ(box.icon, BoxIcon::Stop);
  EXPECT_EQ(box.buttons, BoxButtons::Ok);

  Dl_info info{};
  ASSERT_NE(dladdr(here, &info), 0);
  // The expected offset is worked out separately here, as the address minus the base at which the
  // dynamic loader placed the module.
  const auto offset = reinterpret_cast<std::uintptr_t>(here) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  EXPECT_EQ(box.text, QString::fromStdString(startupFailureText("EOutOfMemory", module.toStdString(), offset,
                                                                "Mémoire insuffisante")));
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Exception EOutOfMemory dans le module application_test à ")))
      << box.text.toStdString();
  // These bounds catch an address reported without taking off the load base, or taken off against
  // the wrong module.
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, static_cast<std::uintptr_t>(QFileInfo(QCoreApplication::applicationFilePath()).size()));
}

}  // namespace
}  // namespace destreak
