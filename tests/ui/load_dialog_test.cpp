// The Load command driven through the real dialog on the offscreen platform:
// press Load, find the dialog once it is open, set the name in its box,
// confirm or cancel, and look at the window, FileName and the boxes shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/application.h"
#include "platform/message_box.h"
#include "commands/picture.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"
#include "ui/preview_pane.h"

#include "tests/cli/bmp_bytes.h"
#include "tests/platform/thread_limit.h"

// Readable failure messages for paths and texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace destreak {
namespace {

// ---- fixtures: tiny files written by the test ----

void put16(QByteArray& b, int v) {
  b.append(char(v & 0xFF));
  b.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v) {
  put16(b, int(v & 0xFFFF));
  put16(b, int(v >> 16));
}

// A 24-bit bottom-up BMP whose pixel (x, y) has the colour colourAt(x, y).
QByteArray bmp24(int w, int h, const std::function<QRgb(int, int)>& colourAt) {
  const int stride = (w * 3 + 3) / 4 * 4;
  QByteArray b("BM");
  put32(b, 54 + stride * h);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, w);
  put32(b, h);
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const QRgb c = colourAt(x, y);
      b.append(char(qBlue(c)));
      b.append(char(qGreen(c)));
      b.append(char(qRed(c)));
    }
    b.append(QByteArray(stride - w * 3, '\0'));
  }
  return b;
}

QByteArray plainBmp(int w, int h) {
  return bmp24(w, h, [](int x, int y) { return qRgb(x * 40, y * 40, 200); });
}

// A 2 x 2, 32-bit icon: directory, one entry, the image's info header (height
// doubled for the AND mask), colour pixels, then the mask.
QByteArray icoBytes() {
  QByteArray image;
  put32(image, 40);
  put32(image, 2);
  put32(image, 4);
  put16(image, 1);
  put16(image, 32);
  for (int i = 0; i < 6; ++i) put32(image, 0);
  for (int i = 0; i < 4; ++i) put32(image, 0xFF2040C0);
  image.append(QByteArray(8, '\0'));
  QByteArray b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 1);
  b.append(char(2));
  b.append(char(2));
  b.append(char(0));
  b.append(char(0));
  put16(b, 1);
  put16(b, 32);
  put32(b, image.size());
  put32(b, 22);
  return b + image;
}

// A placeable Windows metafile of 100 x 50 units at 96 units per inch (so
// 100 x 50 pixels), holding only its end record.
QByteArray wmfBytes() {
  QByteArray placeable;
  put32(placeable, 0x9AC6CDD7);
  put16(placeable, 0);
  for (int v : {0, 0, 100, 50}) put16(placeable, v);
  put16(placeable, 96);
  put32(placeable, 0);
  int sum = 0;
  for (int i = 0; i < placeable.size(); i += 2)
    sum ^= std::uint8_t(placeable[i]) | std::uint8_t(placeable[i + 1]) << 8;
  put16(placeable, sum);
  QByteArray meta;
  put16(meta, 1);       // in memory
  put16(meta, 9);       // header words
  put16(meta, 0x300);   // version
  put32(meta, 9 + 3);   // file words
  put16(meta, 0);       // objects
  put32(meta, 3);       // largest record, words
  put16(meta, 0);
  put32(meta, 3);       // end record: 3 words, function 0
  put16(meta, 0);
  return placeable + meta;
}

// An enhanced metafile: the 88-byte header record and the end record.
QByteArray emfBytes() {
  QByteArray b;
  put32(b, 1);
  put32(b, 88);
  for (int v : {0, 0, 99, 49}) put32(b, v);
  for (int v : {0, 0, 2645, 1322}) put32(b, v);
  put32(b, 0x464D4520);  // " EMF"
  put32(b, 0x10000);
  put32(b, 88 + 20);
  put32(b, 2);
  put16(b, 1);
  put16(b, 0);
  for (int i = 0; i < 3; ++i) put32(b, 0);
  for (int v : {1024, 768, 320, 240}) put32(b, v);
  for (int v : {14, 20, 0, 16, 20}) put32(b, v);
  return b;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// ---- the dialog, driven from inside its modal loop ----

// The file view on show (the dialog keeps a list and a detail view).
QAbstractItemView* fileView(OpenPictureDialog& d) {
  if (d.viewMode() == QFileDialog::Detail) return d.findChild<QTreeView*>("treeView");
  return d.findChild<QListView*>("listView");
}

// The file names a view lists, sorted; waits for the folder to be read.
QStringList listedNames(OpenPictureDialog& d, int atLeast) {
  QAbstractItemView* view = fileView(d);
  QStringList listed;
  QElapsedTimer clock;
  clock.start();
  do {
    QTest::qWait(10);
    listed.clear();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
      listed << view->model()->index(row, 0, root).data().toString();
    listed.sort();
  } while (listed.size() < atLeast && clock.elapsed() < 5000);
  return listed;
}

struct SeenBox {
  QString caption;
  QString text;
  QWidget* owner = nullptr;
  bool ownerVisible = false;
};

// What identifies the picture the window holds.
struct Held {
  GraphicKind kind;
  std::int32_t width, height;
  bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Held& h) {
  return out << "kind " << int(h.kind) << ", " << h.width << " x " << h.height;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previousCurrent_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    Form1 = new TForm1;
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    previousHook_ = setMessageBoxHook([this](const BoxRequest& r) {
      boxes_.push_back({r.caption, r.text, r.owner.data(), r.owner && r.owner->isVisible()});
    });
  }

  void TearDown() override {
    setMessageBoxHook(previousHook_);
    delete Form1;
    Form1 = nullptr;
    QDir::setCurrent(previousCurrent_);
  }

  QString path(const QString& name) const { return dir_.filePath(name); }
  OpenPictureDialog& dialog() const { return *Form1->OpenPictureDialog1; }
  static Held held() {
    const Picture& p = Form1->Ima1->picture();
    return {p.kind(), p.widthPx(), p.heightPx()};
  }

  // Presses Load and runs `step` in the dialog's modal loop once it is open.
  // A step that leaves the dialog open fails the test and the dialog is
  // cancelled, so that a fault never hangs the run.
  void pressLoad(const std::function<void(OpenPictureDialog&)>& step) {
    bool opened = false, leftOpen = false;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* open = qobject_cast<OpenPictureDialog*>(QApplication::activeModalWidget());
      if (open == nullptr) {
        if (clock.elapsed() > 20000) poll.stop();
        return;
      }
      poll.stop();
      opened = true;
      step(*open);
      if (open->isVisible()) {
        leftOpen = true;
        open->reject();
      }
    });
    poll.start();
    Form1->Button2->click();
    EXPECT_TRUE(opened) << "the dialog never opened";
    EXPECT_FALSE(leftOpen) << "the dialog was still open after the step";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  // Loads `name` by typing it and pressing Enter; no box may show.
  void loadOk(const QString& name) {
    pressLoad([&](OpenPictureDialog& d) {
      d.fileNameEdit()->setText(name);
      QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  }

  QTemporaryDir dir_;
  QString previousCurrent_;
  MessageBoxHook previousHook_;
  std::vector<SeenBox> boxes_;
};

// ---- cancel, and what the dialog is like while open ----

enum class CancelBy { Button, Escape, CloseBox };
std::string cancelName(CancelBy way) {
  return way == CancelBy::Button ? "CancelButton" : way == CancelBy::Escape ? "Escape" : "CloseBox";
}

class CancelTest : public LoadTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelTest, FirstLoadCancelledChangesNothing) {
  writeFile(path("a.bmp"), plainBmp(3, 2));
  writeFile(path("B.BMP"), plainBmp(3, 2));
  writeFile(path("c.txt"), "text");
  Form1->Edit1->setText("2");
  Form1->Edit2->setText("4");
  const Held before = held();
  const QString caption = Form1->windowTitle();

  pressLoad([&](OpenPictureDialog& d) {
    // Modal over the window, which takes no input meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), &d);
    EXPECT_NE(d.windowModality(), Qt::NonModal);
    EXPECT_EQ(d.parentWidget(), Form1);
    // Qt's own dialog, any name allowed, the system's own title.
    EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(d.fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_TRUE(d.defaultSuffix().isEmpty());
    EXPECT_FALSE(d.windowTitle().isEmpty());
    EXPECT_TRUE(d.isSizeGripEnabled());
    EXPECT_EQ(d.nameFilters(), QStringList{"Bitmaps (*.bmp)"});
    // The first time: the current directory, nothing in the box.
    EXPECT_EQ(QDir(d.directory()).canonicalPath(), QDir(dir_.path()).canonicalPath());
    EXPECT_EQ(d.fileNameEdit()->text(), QString());
    // Every *.bmp is listed, whatever its case, and nothing else.
    EXPECT_EQ(listedNames(d, 2), (QStringList{"B.BMP", "a.bmp"}));

    d.fileNameEdit()->setText("a.bmp");  // typed, then given up
    switch (GetParam()) {
      case CancelBy::Button: {
        auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        buttons->button(QDialogButtonBox::Cancel)->click();
        break;
      }
      case CancelBy::Escape:
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Escape);
        break;
      case CancelBy::CloseBox:
        d.close();
        break;
    }
  });

  EXPECT_TRUE(dialog().FileName.isEmpty());
  EXPECT_EQ(held(), before);
  EXPECT_EQ(Form1->windowTitle(), caption);
  EXPECT_EQ(Form1->Edit1->text(), "2");
  EXPECT_EQ(Form1->Edit2->text(), "4");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(Form1->isEnabled());
  QTRY_COMPARE(QApplication::activeWindow(), Form1);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
                         ::testing::Values(CancelBy::Button, CancelBy::Escape, CancelBy::CloseBox),
                         [](const auto& info) { return cancelName(info.param); });

// ---- confirming loads while the dialog is still open ----

enum class ConfirmBy { Enter, OpenButton, DoubleClick };
std::string confirmName(ConfirmBy way) {
  return way == ConfirmBy::Enter ? "Enter" : way == ConfirmBy::OpenButton ? "OpenButton" : "DoubleClick";
}

class ConfirmTest : public LoadTest, public ::testing::WithParamInterface<ConfirmBy> {};

TEST_P(ConfirmTest, LoadsWhileOpenAndKeepsTheRestOfTheWindow) {
  const QString sky = path("sky.bmp");
  writeFile(sky, plainBmp(5, 3));
  Form1->Edit1->setText("7");
  Form1->Edit2->setText("-3");
  Form1->PixelColors[0] = 12345;
  Form1->PixelLevels[1] = 678;
  const QString caption = Form1->windowTitle();

  bool visibleDuringLoad = false;
  QString fileNameDuringLoad;
  Held heldAfterLoad{};
  pressLoad([&](OpenPictureDialog& d) {
    // Watch the confirm step from inside the chain the window set up.
    auto inner = d.OnCanClose;
    ASSERT_TRUE(inner);
    d.OnCanClose = [&, inner](bool& canClose) {
      visibleDuringLoad = d.isVisible();
      fileNameDuringLoad = d.FileName;
      inner(canClose);
      heldAfterLoad = held();
    };
    switch (GetParam()) {
      case ConfirmBy::Enter:
        d.fileNameEdit()->setText("sky.bmp");
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
        break;
      case ConfirmBy::OpenButton: {
        d.fileNameEdit()->setText("sky.bmp");
        auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        open->click();
        break;
      }
      case ConfirmBy::DoubleClick: {
        QAbstractItemView* list = fileView(d);
        ASSERT_NE(list, nullptr);
        auto* model = qobject_cast<QFileSystemModel*>(list->model());
        ASSERT_NE(model, nullptr);
        QModelIndex item;
        QTRY_VERIFY_WITH_TIMEOUT((item = model->index(sky)).isValid() &&
                                     !list->visualRect(item).isEmpty(),
                                 5000);
        const QPoint at = list->visualRect(item).center();
        // The view takes a double click only on the item it was pressed on.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        break;
      }
    }
  });

  EXPECT_TRUE(visibleDuringLoad);
  EXPECT_EQ(fileNameDuringLoad, sky);
  EXPECT_EQ(heldAfterLoad, (Held{GraphicKind::Bitmap, 5, 3}));
  EXPECT_EQ(dialog().FileName, sky);
  EXPECT_EQ(held(), (Held{GraphicKind::Bitmap, 5, 3}));
  // The box shows it at once: its top-left pixel is the picture's, not the
  // start-up picture's.
  EXPECT_EQ(Form1->Ima1->grab().toImage().pixel(0, 0), qRgb(0, 0, 200));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Form1->windowTitle(), caption);
  EXPECT_EQ(Form1->Edit1->text(), "7");
  EXPECT_EQ(Form1->Edit2->text(), "-3");
  EXPECT_EQ(Form1->PixelColors[0], 12345);
  EXPECT_EQ(Form1->PixelLevels[1], 678);
  QTRY_COMPARE(QApplication::activeWindow(), Form1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ConfirmTest,
                         ::testing::Values(ConfirmBy::Enter, ConfirmBy::OpenButton,
                                           ConfirmBy::DoubleClick),
                         [](const auto& info) { return confirmName(info.param); });

TEST_F(LoadTest, SecondLoadStartsFromThePreviousFileInItsFolder) {
  QDir(dir_.path()).mkdir("night");
  const QString first = path("night/m42.bmp");
  writeFile(first, plainBmp(4, 4));
  loadOk(first);
  ASSERT_EQ(dialog().FileName, first);

  pressLoad([&](OpenPictureDialog& d) {
    EXPECT_EQ(d.fileNameEdit()->text(), first);
    EXPECT_EQ(QDir(d.directory()).canonicalPath(), QFileInfo(first).canonicalPath());
    d.reject();
  });
  EXPECT_EQ(dialog().FileName, first);

  // The pre-filled name confirms to the same file again, from any folder.
  writeFile(first, plainBmp(6, 2));
  pressLoad([&](OpenPictureDialog& d) {
    d.setDirectory(dir_.path());
    QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
  });
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dialog().FileName, first);
  EXPECT_EQ(held(), (Held{GraphicKind::Bitmap, 6, 2}));
}

// The pre-filled name selects nothing in the list, so a name typed while the
// box does not yet have the keyboard focus is confirmed alone.
TEST_F(LoadTest, TypedNameWinsOverTheFileStillSelectedInTheList) {
  writeFile(path("good.bmp"), plainBmp(4, 4));
  writeFile(path("other.bmp"), plainBmp(6, 2));
  loadOk("good.bmp");

  pressLoad([&](OpenPictureDialog& d) {
    auto* list = d.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
    d.fileNameEdit()->clearFocus();  // as when the dialog is not yet active
    d.fileNameEdit()->setText("other.bmp");
    d.accept();
  });
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dialog().FileName, path("other.bmp"));
  EXPECT_EQ(held(), (Held{GraphicKind::Bitmap, 6, 2}));
}

// A typed wildcard is a pattern to list by, not a file to load; the next
// opening lists the bitmaps again.
TEST_F(LoadTest, TypedPatternListsMatchingFilesAndStaysOpen) {
  writeFile(path("a.bmp"), plainBmp(2, 2));
  writeFile(path("star.ico"), icoBytes());
  writeFile(path("sun.ico"), icoBytes());
  pressLoad([&](OpenPictureDialog& d) {
    ASSERT_EQ(listedNames(d, 1), QStringList{"a.bmp"});
    d.fileNameEdit()->setText("*.ico");
    QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(listedNames(d, 2), (QStringList{"star.ico", "sun.ico"}));
    d.reject();
  });
  EXPECT_TRUE(dialog().FileName.isEmpty());
  EXPECT_TRUE(boxes_.empty());
  pressLoad([&](OpenPictureDialog& d) {
    EXPECT_EQ(listedNames(d, 1), QStringList{"a.bmp"});
    d.reject();
  });
}

// Typed key by key, a full path whose folders have one-character names is
// confirmed by Enter and by Open alike, from the folder that holds the file
// and from another. (Qt 6.4's own dialog leaves Open greyed and ignores
// Enter for such a path while its folder is shown.)
TEST_F(LoadTest, APathTypedKeyByKeyIsConfirmedWhateverItsFolderNames) {
  ASSERT_TRUE(QDir().mkpath(path("x/a")));
  const QString file = path("x/a/m42.bmp");
  writeFile(file, plainBmp(5, 3));
  struct Row { const char* name; QString shown; bool byEnter; };
  const Row rows[] = {
      {"EnterInItsFolder", path("x/a"), true},
      {"OpenInItsFolder", path("x/a"), false},
      {"EnterElsewhere", dir_.path(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Form1->OpenPictureDialog1->FileName.clear();
    pressLoad([&](OpenPictureDialog& d) {
      d.setDirectory(row.shown);
      // The box has the keyboard, as when the user types into it.
      QApplication::setActiveWindow(&d);
      d.fileNameEdit()->setFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return d.fileNameEdit()->hasFocus(); }));
      d.fileNameEdit()->clear();
      QTest::keyClicks(d.fileNameEdit(), file);
      ASSERT_EQ(d.fileNameEdit()->text(), file);
      auto* open = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
      ASSERT_NE(open, nullptr);
      EXPECT_TRUE(open->isEnabled()) << "Open greyed for " << file.toStdString();
      if (row.byEnter) {
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
      } else {
        open->click();
      }
    });
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(dialog().FileName, file);
    EXPECT_EQ(held(), (Held{GraphicKind::Bitmap, 5, 3}));
    writeFile(path("blank.bmp"), plainBmp(1, 1));
    loadOk(path("blank.bmp"));
  }
}

// A path far beyond 260 characters is taken whole.
TEST_F(LoadTest, LongPathIsTakenWhole) {
  QString folder = dir_.path();
  while (folder.size() < 400) {
    folder += "/a-rather-long-folder-name-for-the-night-sky";
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  const QString deep = folder + "/deep.bmp";
  writeFile(deep, plainBmp(2, 2));
  loadOk(deep);
  EXPECT_EQ(dialog().FileName, deep);
  EXPECT_EQ(held(), (Held{GraphicKind::Bitmap, 2, 2}));
}

// ---- what each kind of file gives ----

struct KindRow {
  const char* name;
  QByteArray bytes;
  Held want;
  bool applyFails;  // Apply cannot process anything but a bitmap
};

void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }

class KindTest : public LoadTest, public ::testing::WithParamInterface<KindRow> {};

TEST_P(KindTest, LoadsByExtensionAnyCase) {
  const KindRow& row = GetParam();
  const QString file = path(row.name);
  writeFile(file, row.bytes);
  loadOk(row.name);
  EXPECT_EQ(dialog().FileName, file);
  EXPECT_EQ(held(), row.want);
  if (!row.applyFails) return;

  Form1->Edit1->setText("2");
  Form1->Edit2->setText("4");
  Form1->Button1->click();
  QTRY_VERIFY_WITH_TIMEOUT(!boxes_.empty(), 10000);
  EXPECT_EQ(boxes_.front().text, "Impossible de modifier que les images comportant un bitmap.");
  EXPECT_EQ(held(), row.want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KindTest,
    ::testing::Values(KindRow{"upper.BMP", plainBmp(3, 5), {GraphicKind::Bitmap, 3, 5}, false},
                      KindRow{"zero.bmp", QByteArray(), {GraphicKind::Bitmap, 0, 0}, false},
                      KindRow{"star.ico", icoBytes(), {GraphicKind::Icon, 2, 2}, true},
                      KindRow{"plan.WMF", wmfBytes(), {GraphicKind::Metafile, 100, 50}, true},
                      KindRow{"plan.emf", emfBytes(), {GraphicKind::Metafile, 100, 50}, true}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

// ---- failures: the box over the open dialog, then the dialog closes ----

struct FailRow {
  const char* name;     // typed in the box
  bool create;          // write `bytes` under that name first
  QByteArray bytes;
  const char* message;  // what the box says; "%s" stands for the full path
};

void PrintTo(const FailRow& row, std::ostream* out) { *out << row.name; }

class FailTest : public LoadTest, public ::testing::WithParamInterface<FailRow> {};

TEST_P(FailTest, ShowsTheErrorOverTheDialogAndKeepsThePicture) {
  const FailRow& row = GetParam();
  const QString file = path(row.name);
  if (row.create) writeFile(file, row.bytes);
  writeFile(path("good.bmp"), plainBmp(3, 2));
  loadOk("good.bmp");
  const Held before = held();

  OpenPictureDialog* seenDialog = nullptr;
  pressLoad([&](OpenPictureDialog& d) {
    seenDialog = &d;
    d.fileNameEdit()->setText(row.name);
    QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
  });

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QString::fromUtf8(row.message).replace("%s", file));
  EXPECT_EQ(boxes_[0].caption, applicationTitle());
  EXPECT_EQ(boxes_[0].owner, seenDialog);
  EXPECT_TRUE(boxes_[0].ownerVisible);
  EXPECT_FALSE(dialog().isVisible());
  EXPECT_EQ(dialog().FileName, file);
  EXPECT_EQ(held(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailTest,
    ::testing::Values(
        // Nothing follows the dot, and ")" takes no full stop.
        FailRow{"noext", false, {}, "Extension de fichier graphique inconnue (.)"},
        FailRow{"noext_file", true, plainBmp(2, 2), "Extension de fichier graphique inconnue (.)"},
        FailRow{"photo.png", true, "png", "Extension de fichier graphique inconnue (.png)"},
        FailRow{"missing.bmp", false, {}, "Impossible d'ouvrir le fichier %s."},
        FailRow{"bad.bmp", true, QByteArray(40, 'x'), "Image bitmap incorrecte."},
        FailRow{"short.bmp", true, QByteArray("BM\x10\0\0", 5), "Erreur de lecture du flux."},
        FailRow{"bad.ico", true, QByteArray(30, 'x'), "Image icône incorrecte."},
        FailRow{"bad.emf", true, QByteArray(30, 'x'), "MetaFichier incorrect."}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

// A FIFO named like a picture fails at once with the open message instead
// of waiting for a writer; the preview does not wait for one either. A
// watchdog plays the writer after 10 s so that a fault fails the test
// instead of hanging it.
TEST_F(LoadTest, AFifoFailsAtOnce) {
  const QString fifo = path("p.bmp");
  const QByteArray fifoName = QFile::encodeName(fifo);
  ASSERT_EQ(::mkfifo(fifoName.constData(), 0644), 0);
  std::promise<void> done;
  std::thread watchdog([&, finished = done.get_future()] {
    if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
    for (int i = 0; i < 100; ++i) {
      const int fd = ::open(fifoName.constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  QElapsedTimer clock;
  clock.start();
  pressLoad([&](OpenPictureDialog& d) {
    d.fileNameEdit()->setText("p.bmp");
    QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
  });
  const qint64 loadMs = clock.elapsed();
  done.set_value();
  watchdog.join();
  EXPECT_LT(loadMs, 10000) << "the load waited for a writer";
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(fifo));
  EXPECT_EQ(dialog().FileName, fifo);
}

// After a failed load, Apply works on the picture still shown and names its
// result after the file that failed.
TEST_F(LoadTest, ApplyAfterAFailedLoadKeepsThePictureAndTakesTheFailedName) {
  writeFile(path("good.bmp"), plainBmp(9, 7));
  loadOk("good.bmp");
  pressLoad([&](OpenPictureDialog& d) {
    d.fileNameEdit()->setText("missing.bmp");
    QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
  });
  ASSERT_EQ(boxes_.size(), 1u);
  boxes_.clear();

  Form1->Edit1->setText("2");
  Form1->Edit2->setText("4");
  Form1->Button1->click();
  const QString result = path("missingo2_4.bmp");
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result) || !boxes_.empty(), 10000);
  // The file is complete before Apply has ended; the window must not go
  // (at the end of the test) while its worker still runs.
  QTRY_VERIFY_WITH_TIMEOUT(!Form1->state().busy, 10000);
  ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  Picture written;
  written.loadFromFile(QFile::encodeName(result).toStdString());
  EXPECT_EQ(written.widthPx(), 9);
  EXPECT_EQ(written.heightPx(), 7);
  EXPECT_FALSE(QFileInfo::exists(path("goodo2_4.bmp")));
}

// ---- the preview pane ----

TEST_F(LoadTest, PreviewShowsTheSelectedFileAndNothingForABadOne) {
  writeFile(path("sky.bmp"), plainBmp(30, 20));
  writeFile(path("bad.bmp"), QByteArray(40, 'x'));
  const Held before = held();

  pressLoad([&](OpenPictureDialog& d) {
    PreviewPane* pane = d.previewPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->isVisible());
    // At the right of the file list.
    QAbstractItemView* list = fileView(d);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(pane->mapTo(&d, QPoint(0, 0)).x(), list->mapTo(&d, QPoint(list->width(), 0)).x());

    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_NE(model, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(model->index(path("bad.bmp")).isValid(), 5000);

    // Typing a listed name selects that file, which shows it, read on its own.
    QSignalSpy shown(pane, &PreviewPane::previewShown);
    d.fileNameEdit()->setText("sky.bmp");
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasPicture(), 5000);
    EXPECT_EQ(pane->pictureSize(), QSize(30, 20));
    EXPECT_EQ(pane->sizeText(), "30 x 20");

    // So does picking one in the list.
    list->setCurrentIndex(model->index(path("bad.bmp")));
    QTRY_COMPARE_WITH_TIMEOUT(pane->path(), path("bad.bmp"), 5000);
    shown.clear();
    QVERIFY(shown.wait(5000));
    EXPECT_FALSE(pane->hasPicture());
    EXPECT_EQ(pane->sizeText(), QString());
    d.reject();
  });
  EXPECT_TRUE(boxes_.empty());  // a preview that fails says nothing
  EXPECT_EQ(held(), before);    // and the window's picture is not touched
}

// A result that comes for an older selection is dropped. The older file's
// read is held until the selection has moved on, so the two results arrive
// in the order that must not win.
TEST(PreviewPaneTest, DropsTheResultOfAnOlderSelection) {
  std::promise<void> slowStarted, releaseSlow;
  std::shared_future<void> released = releaseSlow.get_future().share();
  PreviewPane pane(nullptr, [&](const QString& path) {
    PreviewImage image;
    image.readable = true;
    if (path == "slow") {
      slowStarted.set_value();
      released.wait();
      image.widthPx = 40, image.heightPx = 30;
    } else {
      image.widthPx = 7, image.heightPx = 9;
    }
    return image;
  });
  QSignalSpy shown(&pane, &PreviewPane::previewShown);

  pane.showFile("slow");
  ASSERT_EQ(slowStarted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pane.showFile("small");
  releaseSlow.set_value();

  // The slow result is posted before the small file is even read, so it
  // has been handled by the time the small one shows.
  ASSERT_TRUE(shown.wait(10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(pane.pictureSize(), QSize(7, 9));

  pane.clear();
  EXPECT_FALSE(pane.hasPicture());
}

// What the pane draws: a picture smaller than the pane at its own size, a
// larger one reduced to fit with its aspect kept.
TEST(PreviewPaneTest, DrawsSmallPicturesAsTheyAreAndLargeOnesToFit) {
  QTemporaryDir dir;
  struct Row {
    int w, h;
    bool fits;
  };
  for (const Row row : {Row{30, 20, true}, Row{1000, 500, false}, Row{200, 900, false}}) {
    SCOPED_TRACE(::testing::Message() << row.w << " x " << row.h);
    const QString file = dir.filePath(QStringLiteral("p%1x%2.bmp").arg(row.w).arg(row.h));
    writeFile(file, bmp24(row.w, row.h, [](int, int) { return qRgb(255, 0, 0); }));
    PreviewPane pane;
    pane.resize(240, 240);
    QSignalSpy shown(&pane, &PreviewPane::previewShown);
    pane.showFile(file);
    ASSERT_TRUE(shown.wait(10000));
    const QImage drawn = pane.grab().toImage();
    QRect red;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (drawn.pixel(x, y) == qRgb(255, 0, 0)) red |= QRect(x, y, 1, 1);
    ASSERT_FALSE(red.isEmpty());
    EXPECT_TRUE(pane.contentsRect().contains(red));
    if (row.fits) {
      EXPECT_EQ(red.size(), QSize(row.w, row.h));
    } else {
      EXPECT_LT(std::max(red.width() - row.w * red.height() / row.h,
                         row.w * red.height() / row.h - red.width()),
                2);
      EXPECT_GT(std::max(red.width(), red.height()), 100);  // reduced, not shrunk to a dot
    }
  }
}

// Without a thread for the reader the pane reads on its own thread, and
// still shows the file.
TEST(PreviewPaneTest, WithoutAThreadReadsHere) {
  QTemporaryDir dir;
  const QString file = dir.filePath("a.bmp");
  writeFile(file, plainBmp(30, 20));
  testing::ThreadLimit none(0);
  PreviewPane pane(nullptr);
  QSignalSpy shown(&pane, &PreviewPane::previewShown);
  pane.showFile(file);
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(pane.sizeText(), QStringLiteral("30 x 20"));
}

// The reduced copy: fits the box with the aspect kept, never enlarges, and
// keeps the colours where the colour word puts them (red in the low byte).
TEST(PreviewImageTest, ReducesToFitAndKeepsColours) {
  QTemporaryDir dir;
  const QString big = dir.filePath("big.bmp"), small = dir.filePath("small.bmp");
  writeFile(big, plainBmp(1200, 300));
  writeFile(small, bmp24(3, 2, [](int x, int y) { return x == 2 && y == 1 ? qRgb(250, 10, 0) : qRgb(0, 0, 255); }));

  const PreviewImage reduced = readPreviewImage(big, 512);
  ASSERT_TRUE(reduced.readable);
  EXPECT_EQ(reduced.widthPx, 1200);
  EXPECT_EQ(reduced.heightPx, 300);
  EXPECT_EQ(reduced.sample.size(), QSize(512, 128));

  const PreviewImage kept = readPreviewImage(small, 512);
  ASSERT_TRUE(kept.readable);
  ASSERT_EQ(kept.sample.size(), QSize(3, 2));
  EXPECT_EQ(kept.sample.pixel(2, 1), qRgb(250, 10, 0));
  EXPECT_EQ(kept.sample.pixel(0, 0), qRgb(0, 0, 255));

  EXPECT_FALSE(readPreviewImage(dir.filePath("none.bmp"), 512).readable);
  EXPECT_FALSE(readPreviewImage(QString(), 512).readable);
}

// Resident memory now, and the peak since the last reset, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// A small file claiming a huge picture costs the preview a few rows, not the
// picture: the 2.2 MB RLE file claiming 8192 x 32768 (1 GiB decoded) and the
// 62-byte 1-bit file claiming 1048576 x 8192.
TEST(PreviewImageTest, AHugeClaimIsPreviewedWithoutHoldingThePicture) {
  QTemporaryDir dir;
  const std::string rle = dir.filePath("rle.bmp").toStdString(), bits = dir.filePath("bits.bmp").toStdString();
  testing::writeFile(rle, testing::rle8Claiming(8192, 32768));
  testing::writeFile(bits, testing::oneBitClaiming(1048576, 8192));
  struct Case {
    std::string path;
    int width, height;
    QSize sample;
  };
  for (const Case& c : {Case{rle, 8192, 32768, {128, 512}}, Case{bits, 1048576, 8192, {512, 4}}}) {
    // Writing 5 to clear_refs resets the peak (VmHWM) to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    const PreviewImage image = readPreviewImage(QString::fromStdString(c.path), 512);
    const long peak = statusKiB("VmHWM:");
    ASSERT_TRUE(image.readable) << c.path;
    EXPECT_EQ(image.widthPx, c.width);
    EXPECT_EQ(image.heightPx, c.height);
    EXPECT_EQ(image.sample.size(), c.sample);
    EXPECT_LT(peak - before, 50 * 1024) << c.path << ": peak grew by " << peak - before << " KiB";
  }
  // The rows shown hold their own runs: in row r from the bottom, the run
  // starting at 255 k is grey (k + r) mod 256.
  const PreviewImage image = readPreviewImage(QString::fromStdString(rle), 512);
  for (const auto& [sx, sy] : {std::pair{0, 0}, std::pair{127, 511}, std::pair{40, 300}}) {
    const int grey = (sx * 64 / 255 + 32767 - sy * 64) % 256;
    EXPECT_EQ(image.sample.pixel(sx, sy), qRgb(grey, grey, grey)) << sx << ", " << sy;
  }
}

}  // namespace
}  // namespace destreak

int main(int argc, char** argv) {
  // Test discovery runs the program without the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
