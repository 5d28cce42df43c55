/*
 * Checks the main window's place, controls, fonts, keyboard handling, scrolling, startup picture
 * and closing against fixed expected values. One window is built before the first test and shared
 * by the suite, so a test that changes its size or texts has to leave them as the others expect.
 * The form's own handlers for the two buttons are cut off at set-up, and the key tests watch the
 * click signals with spies instead. The closing test builds a second window, because closing the
 * shared one would hide it from the rest.
 */
#include "ui/main_window.h"

#include <memory>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/picture_box.h"
#include "ui/picture_display.h"

namespace destreak {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "destreak";
    static char* argv[] = {name, nullptr};
    // QApplication keeps references to argc and argv, so they are static and outlive this
    // function. An existing application is reused, since Qt allows one per process.
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    form_ = new TForm1;
    Form1 = form_;
    // The key tests press buttons: count the presses instead of running the
    // commands behind them.
    QObject::disconnect(form_->Button1, &QPushButton::clicked, form_, nullptr);
    // The null slot argument drops every connection from this signal to the form. Spies made later
    // are separate receivers and still see the clicks.
    QObject::disconnect(form_->Button2, &QPushButton::clicked, form_, nullptr);
    form_->show();
    // No widget has the keyboard focus until the window is active, so the wait must come before
    // the focus is read. It is recorded here because later tests move it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    initialFocus_ = QApplication::focusWidget();
  }
  static void TearDownTestSuite() {
    delete form_;
    form_ = Form1 = nullptr;
  }
  // The scrolling test ends at 1000 x 700; without this reset the next test would start with that
  // size.
  void TearDown() override { form_->resize(kClientWidthPx, kClientHeightPx); }

  static QScrollArea* scrollArea() { return form_->findChild<QScrollArea*>(); }

  static inline TForm1* form_ = nullptr;
  static inline QWidget* initialFocus_ = nullptr;
};

TEST_F(MainWindowTest, WindowOpensAtItsPlaceWithItsCaptionAndClientSize) {
  EXPECT_EQ(form_->frameGeometry().topLeft(), QPoint(449, 358));
  EXPECT_EQ(form_->size(), QSize(720, 480));
  const QString title = form_->windowTitle();
  EXPECT_EQ(title, TForm1::titleText());
  // Comparing the title with titleText() alone would pass if both were wrong, so its parts are
  // also looked for as literals.
  for (const char* part : {"Destreak", "0.2", "the Destreak authors"}) {
    EXPECT_TRUE(title.contains(QString::fromLatin1(part))) << title.toStdString();
  }
  EXPECT_EQ(initialFocus_, form_->Button1) << "the focus starts on Apply";
}

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesWithTheirTexts) {
  struct Row { QWidget* widget; QRect geometry; const char* text; };
  const Row rows[] = {
      {form_->Ima1, {0, 0, 720, 480}, nullptr},
      {form_->Label1, {168, 432, 24, 22}, "X="},
      {form_->Label2, {168, 456, 24, 22}, "Y="},
      {form_->Edit1, {192, 432, 81, 21}, "0"},
      {form_->Edit2, {192, 456, 81, 21}, "0"},
      {form_->Button2, {8, 440, 65, 33}, "Load"},
      {form_->Button1, {368, 440, 65, 33}, "Apply"},
  };
  // Geometries are relative to the parent, so the expected rectangles hold only while the controls
  // share this one.
  QWidget* client = form_->Ima1->parentWidget();
  for (const Row& r : rows) {
    const std::string name = r.widget->objectName().toStdString();
    EXPECT_EQ(r.widget->parentWidget(), client) << name;
    EXPECT_EQ(r.widget->geometry(), r.geometry) << name;
    EXPECT_TRUE(r.widget->isVisible()) << name;
    if (r.text == nullptr) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(r.widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(r.widget)) text = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(r.widget)) text = button->text();
    EXPECT_EQ(text, QString::fromLatin1(r.text)) << name;
  }
  // Stacking: the picture box beneath the labels, the labels beneath the rest.
  const QObjectList& order = client->children();
  // The index in children() is the stacking order: a later sibling is drawn over an earlier one.
  // The picture box covers the full 720 x 480, so a control below it would be hidden.
  EXPECT_LT(order.indexOf(form_->Ima1), order.indexOf(form_->Label1));
  EXPECT_LT(order.indexOf(form_->Label2), order.indexOf(form_->Edit1));
  EXPECT_FALSE(form_->Button1->isDefault() || form_->Button1->autoDefault());
  EXPECT_FALSE(form_->Button2->isDefault() || form_->Button2->autoDefault());
}

TEST_F(MainWindowTest, FontsAndColoursStandInForTheDesignedOnes) {
  for (QWidget* w : std::initializer_list<QWidget*>{form_->Edit1, form_->Edit2, form_->Button1, form_->Button2}) {
    // QFontInfo reports the font actually matched, not the one requested, so this fails where the
    // family is not installed.
    const QFontInfo info(w->font());
    EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans")) << w->objectName().toStdString();
    EXPECT_EQ(info.pixelSize(), 11) << w->objectName().toStdString();
    EXPECT_FALSE(info.bold()) << w->objectName().toStdString();
  }
  for (QLabel* label : {form_->Label1, form_->Label2}) {
    const QFontInfo info(label->font());
    EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(info.pixelSize(), 19);
    EXPECT_TRUE(info.bold());
    // White on its own black ground, over the picture.
    const QImage shot = label->grab().toImage();
    // Smoothed glyph edges are grey, so one pure white pixel anywhere is enough.
    bool white = false;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) white = white || shot.pixelColor(x, y) == Qt::white;
    EXPECT_TRUE(white);
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(Qt::black));
  }
}

TEST_F(MainWindowTest, TabCyclesApplyLoadXY) {
  // Four Tabs from Apply come back to Apply, which proves the cycle closes; Backtab then steps to
  // the last entry box.
  form_->Button1->setFocus(Qt::OtherFocusReason);
  const QWidget* expected[] = {form_->Button2, form_->Edit1, form_->Edit2, form_->Button1};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), form_->Edit2);
}

TEST_F(MainWindowTest, EnterAndSpacePressTheFocusedButtonOnly) {
  QSignalSpy apply(form_->Button1, &QPushButton::clicked);
  QSignalSpy load(form_->Button2, &QPushButton::clicked);
  struct Case { QWidget* focus; Qt::Key key; int applies, loads; };
  const Case cases[] = {
      {form_->Button1, Qt::Key_Return, 1, 0}, {form_->Button1, Qt::Key_Enter, 1, 0},
      {form_->Button1, Qt::Key_Space, 1, 0},  {form_->Button2, Qt::Key_Return, 0, 1},
      {form_->Button2, Qt::Key_Space, 0, 1},  {form_->Edit1, Qt::Key_Return, 0, 0},
      {form_->Edit2, Qt::Key_Enter, 0, 0},
  };
  for (const Case& c : cases) {
    // Spies accumulate, so both are emptied to make the counts belong to this key alone.
    apply.clear();
    load.clear();
    c.focus->setFocus(Qt::OtherFocusReason);
    // The click sends press and release; a button reacts to Space on the release.
    QTest::keyClick(c.focus, c.key);
    const std::string what = c.focus->objectName().toStdString() + " key " + std::to_string(c.key);
    EXPECT_EQ(apply.count(), c.applies) << what;
    EXPECT_EQ(load.count(), c.loads) << what;
  }
}

TEST_F(MainWindowTest, EntryBoxesSelectTheirWholeTextOnFocus) {
  form_->Edit1->setText(QStringLiteral("-12 abc"));
  form_->Edit2->setText(QStringLiteral("3"));
  // Leaves nothing selected, so the selection found below must come from the focus change.
  form_->Edit1->deselect();
  form_->Button2->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_->Button2, Qt::Key_Tab);
  EXPECT_EQ(form_->Edit1->selectedText(), QStringLiteral("-12 abc"));
  form_->Button1->setFocus(Qt::OtherFocusReason);
  form_->Edit2->setFocus(Qt::OtherFocusReason);  // focus given by the program
  EXPECT_EQ(form_->Edit2->selectedText(), QStringLiteral("3"));
  // Any text of any length is kept as typed.
  const QString longText(40000, u'7');
  // QLineEdit cuts text at 32767 characters by default, so 40000 shows that the limit was raised.
  form_->Edit1->setText(longText);
  EXPECT_EQ(form_->Edit1->text().size(), longText.size());
  // The controls test expects "0" in both boxes of this shared form.
  form_->Edit1->setText(QStringLiteral("0"));
  form_->Edit2->setText(QStringLiteral("0"));
}

TEST_F(MainWindowTest, ScrollBarsWhenSmallerAndNothingMovesWhenLarger) {
  QWidget* client = form_->Ima1->parentWidget();
  struct Case { QSize size; bool horizontal, vertical; };
  const Case cases[] = {
      {{720, 480}, false, false}, {{719, 480}, true, true},  // the bar takes room from the other side
      {{720, 300}, true, true},   {{400, 300}, true, true},
      {{1000, 700}, false, false},
  };
  // At 720 x 300 the vertical bar narrows the view below 720, so the horizontal one appears too.
  for (const Case& c : cases) {
    form_->resize(c.size);
    QApplication::processEvents();
    const std::string what = std::to_string(c.size.width()) + "x" + std::to_string(c.size.height());
    EXPECT_EQ(scrollArea()->horizontalScrollBar()->isVisible(), c.horizontal) << what;
    EXPECT_EQ(scrollArea()->verticalScrollBar()->isVisible(), c.vertical) << what;
    EXPECT_EQ(client->size(), QSize(720, 480)) << what;
    EXPECT_EQ(client->mapTo(form_, QPoint(0, 0)), QPoint(0, 0)) << what;
    EXPECT_EQ(form_->Button1->geometry(), QRect(368, 440, 65, 33)) << what;
  }
  // Beyond the controls the enlarged window is black.
  form_->resize(1000, 700);
  QApplication::processEvents();
  const QImage shot = form_->grab().toImage();
  // One point right of the 720 px client, one below its 480 px, and the last corner pixel.
  for (const QPoint p : {QPoint(900, 100), QPoint(100, 650), QPoint(999, 699)}) {
    EXPECT_EQ(shot.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
  }
}

TEST_F(MainWindowTest, ShowsTheStartupPictureAsItsFileHoldsIt) {
  // Qt's own BMP reader as the independent reading of the embedded file.
  const QImage expected = QImage(QStringLiteral(":/destreak/startup.bmp")).convertToFormat(QImage::Format_RGB32);
  // A resource that failed to load gives an empty image and stops here.
  ASSERT_EQ(expected.size(), QSize(720, 480));
  EXPECT_EQ(form_->Ima1->picture().widthPx(), 720);
  EXPECT_EQ(form_->Ima1->picture().heightPx(), 480);
  // Box and picture are both 720 x 480, so scaling changes nothing and exact equality can be
  // asked. QImage equality also needs equal formats, hence the conversion above.
  EXPECT_EQ(form_->Ima1->scaledCopy(), expected);
}

TEST_F(MainWindowTest, ClosingNeedsNoAnswer) {
  // The window object is far too large for the stack: always through new.
  std::unique_ptr<TForm1> other(new TForm1);
  other->show();
  // The window is still read and then freed by the unique_ptr, so closing must hide it without
  // deleting it.
  EXPECT_TRUE(other->close());
  EXPECT_FALSE(other->isVisible());
}

}  // namespace
}  // namespace destreak
