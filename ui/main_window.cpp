#include "ui/main_window.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/application.h"
#include "platform/errors.h"
#include "platform/version.h"
#include "ui/input_hold.h"
#include "ui/loupe_window.h"
#include "ui/native_frame_place.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"
#include "ui/picture_display.h"
#include "ui/startup_picture.h"

namespace destreak {

TForm1* Form1 = nullptr;

static_assert(sizeof(TForm1) <= kWindowBlockBytes, "the window object must fit its block");

namespace {

const void* gFailedAllocationAddress = nullptr;

// An entry box: takes any text and selects all of it whenever it receives
// the focus, however the focus came (Tab, a click, the program).
class EntryBox final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    selectAll();
  }
};

// The window's controls, one row each: position and size in client pixels,
// text. Stacking follows the order of creation in buildControls().
struct ControlRow {
  const char* name;
  int left, top, width, height;
  const char* text;
};
constexpr ControlRow kIma1{"Ima1", 0, 0, 720, 480, nullptr};
constexpr ControlRow kLabel1{"Label1", 168, 432, 24, 22, "X="};
constexpr ControlRow kLabel2{"Label2", 168, 456, 24, 22, "Y="};
constexpr ControlRow kEdit1{"Edit1", 192, 432, 81, 21, "0"};
constexpr ControlRow kEdit2{"Edit2", 192, 456, 81, 21, "0"};
constexpr ControlRow kButton2{"Button2", 8, 440, 65, 33, "Load"};
constexpr ControlRow kButton1{"Button1", 368, 440, 65, 33, "Apply"};

template <class W>
W* place(W* widget, const ControlRow& row) {
  widget->setObjectName(QString::fromLatin1(row.name));
  widget->setGeometry(row.left, row.top, row.width, row.height);
  return widget;
}

// The window font and the labels' font. Liberation Sans stands in for both
// named faces: it is metric-compatible with Arial and close to MS Sans Serif
// at this size. Pixel sizes, as the design gives character heights in pixels.
QFont windowFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

QFont labelFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(19);
  font.setWeight(QFont::Bold);
  return font;
}

// The client area's black ground, painted by the window itself so that the
// controls keep the ordinary palette.
class ClientArea final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

}  // namespace

void* TForm1::operator new(std::size_t bytes) {
  // One piece straight from the system, so that the planes are never split
  // and the memory is returned whole when the window goes. Populating it in
  // one call is cheaper than taking 68,000 page faults in the clearing below.
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
  void* block = bytes <= kWindowBlockBytes
                    ? mmap(nullptr, kWindowBlockBytes, PROT_READ | PROT_WRITE, kFlags, -1, 0)
                    : MAP_FAILED;
  if (block == MAP_FAILED) {
    gFailedAllocationAddress = __builtin_extract_return_addr(__builtin_return_address(0));
    throw EOutOfMemory(Msg::OutOfMemory);
  }
  // Fresh pages read as zero without being backed, and MAP_POPULATE backs
  // them only as far as it can; writing every byte makes the process hold
  // the memory from now on, as the planes need it anyway.
  std::memset(block, 0, kWindowBlockBytes);
  return block;
}

void TForm1::operator delete(void* block) noexcept {
  if (block != nullptr) munmap(block, kWindowBlockBytes);
}

const void* TForm1::failedAllocationAddress() noexcept { return gFailedAllocationAddress; }

QString TForm1::titleText() {
  return QStringLiteral("Destreak %1 (%2) by the Destreak authors").arg(QLatin1String(kVersion), QLatin1String(kReleaseDate));
}

// The designed place is in screen pixels, but Qt places a window in units
// that it scales by the desktop's text size (1.5 at 144 dpi), which would
// push the window to 674, 537.
QPoint TForm1::logicalFramePosition(double devicePixelRatio) {
  return nearestLogicalPosition(QPoint(kFrameLeftPx, kFrameTopPx), devicePixelRatio);
}

TForm1::TForm1() : QWidget(nullptr), state_(new State) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(titleText());
  setFont(windowFont());
  buildControls();
  state_->input = new InputHold(this);
  // The frame's corner at the designed place; the client area at its size.
  resize(kClientWidthPx, kClientHeightPx);
  placeFrameAt(*this, QPoint(kFrameLeftPx, kFrameTopPx));
  Button1->setFocus(Qt::OtherFocusReason);
  setMainWindow(this);
  attachLoupeWindow(*this);
  runHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
  setMainWindow(nullptr);
  delete state_;
}

void TForm1::buildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("ClientScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll_->setWidgetResizable(false);
  // Let the black ground show through the area beyond the controls.
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  layout->addWidget(scroll_);

  auto* client = new ClientArea;
  client->setObjectName(QStringLiteral("Client"));
  client->setFixedSize(kClientWidthPx, kClientHeightPx);

  // Beneath everything: the picture box; over it the labels; above both the
  // buttons and entry boxes.
  Ima1 = place(new PictureBox(client), kIma1);
  Ima1->picture().setBitmap(startupBitmap());

  for (QLabel** label : {&Label1, &Label2}) {
    const ControlRow& row = label == &Label1 ? kLabel1 : kLabel2;
    *label = place(new QLabel(QString::fromLatin1(row.text), client), row);
    (*label)->setFont(labelFont());
    QPalette palette = (*label)->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    (*label)->setPalette(palette);
    (*label)->setAutoFillBackground(true);
    (*label)->setFocusPolicy(Qt::NoFocus);
  }

  Edit1 = place(new EntryBox(QString::fromLatin1(kEdit1.text), client), kEdit1);
  Edit2 = place(new EntryBox(QString::fromLatin1(kEdit2.text), client), kEdit2);
  Button2 = place(new QPushButton(QString::fromLatin1(kButton2.text), client), kButton2);
  Button1 = place(new QPushButton(QString::fromLatin1(kButton1.text), client), kButton1);
  for (QPushButton* button : {Button1, Button2}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    button->installEventFilter(this);
  }
  for (QLineEdit* edit : {Edit1, Edit2}) {
    edit->setFocusPolicy(Qt::StrongFocus);
    // Any text of any length: Qt would cut it at 32767 characters by default.
    edit->setMaxLength(std::numeric_limits<int>::max());
  }

  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Button1);

  scroll_->setWidget(client);

  OpenPictureDialog1 = OpenDialogSlot(this);

  // The button's wrapper: a failure in a command shows the error box and the
  // loop goes on.
  connect(Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { runHandler([this] { Button2Click(); }); });
  connect(Ima1, &PictureBox::doubleClicked, this, [this](QPoint at) {
    // The box stretches the picture over itself: the pixel shown at that point.
    const Picture& shown = Ima1->picture();
    const QSize box = Ima1->size();
    emit pictureDoubleClicked(QPoint(nearestSource(std::clamp(at.x(), 0, box.width() - 1), box.width(), shown.widthPx()),
                                     nearestSource(std::clamp(at.y(), 0, box.height() - 1), box.height(), shown.heightPx())));
  });

  Ima1->pictureChanged();
}

void TForm1::FormCreate() {}

const Picture& TForm1::picture() const { return Ima1->picture(); }

void TForm1::setStep(const QString& xText, const QString& yText) {
  Edit1->setText(xText);
  Edit2->setText(yText);
}

void TForm1::setCaption(const QString& text) { setWindowTitle(text); }

void TForm1::paintEvent(QPaintEvent*) {
  // Black wherever the window is larger than its controls.
  QPainter(this).fillRect(rect(), Qt::black);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (state_->busy) {
    // A command runs: close once it is done rather than under it.
    state_->closeDeferred = true;
    event->ignore();
    return;
  }
  event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A push button outside a dialog ignores Enter; here Enter presses the
  // focused button, as Space does by itself. Enter in an entry box presses none.
  if (event->type() == QEvent::KeyPress && (watched == Button1 || watched == Button2)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace destreak
