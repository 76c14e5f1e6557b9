// The gallery: every shared control in each of its states and every icon at 32 and 64 px.
// `gallery --png <file>` writes a picture of the window and exits; without it the window stays open.

#include <QApplication>
#include <QCommandLineParser>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "dorvel/styles/icons.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/confirm_dialog.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/screenshot_card.h"
#include "dorvel/widgets/share_icon.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"

namespace {

using namespace dorvel::widgets;
namespace styles = dorvel::styles;

// Delivers a made-up enter event straight to the widget, so its hover look appears without the
// mouse being there. sendEvent() handles the event before it returns and takes no ownership, which
// is why the event can live on the stack.
void hover(QWidget* widget) {
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(widget, &enter);
}

// The palette is copied, changed and set back because a widget hands out its own only as const.
// The colour has its alpha first: 0x99 is 153 of 255, so the text is white at 60 percent.
QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(TextStyle{12, 400}.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(0x99FFFFFF));
  label->setPalette(palette);
  return label;
}

// Works like caption(), with a larger, bolder font and a fully opaque colour.
QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(TextStyle{18, 700}.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFFFFC200));
  label->setPalette(palette);
  return label;
}

// A 1440 x 648 stand-in for a screenshot: a diagonal gradient.
QImage samplePicture() {
  // A new QImage holds undefined pixels; the fill over the whole rectangle below sets each of
  // them.
  QImage picture(1440, 648, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 1440, 648);
  gradient.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
  gradient.setColorAt(1, QColor(0xE0, 0x5A, 0x8B));
  painter.fillRect(picture.rect(), gradient);
  return picture;
}

// A control above its caption.
QWidget* sample(QWidget* control, const QString& text) {
  // The box starts without a parent and belongs to the caller until a layout takes it. The control
  // and the caption become children of the box through its column, so they are destroyed with it.
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Left alignment keeps the control at its own width; without it the column would stretch the
  // control to the width of a longer caption.
  column->addWidget(control, 0, Qt::AlignLeft);
  column->addWidget(caption(text));
  return box;
}

// addLayout() makes the page the owner, so the returned pointer is only for adding samples and
// must not be deleted.
QHBoxLayout* row(QVBoxLayout* page) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(24);
  page->addLayout(layout);
  return layout;
}

// Every icon of both sets at 32 and 64 px with its name.
class IconSheet : public QWidget {
 public:
  // The size is fixed once, from the number of icons, so the page layout can't squeeze the cells.
  // Nine columns of 156 px make the sheet 1404 px wide.
  IconSheet() { setFixedSize(kColumns * kCellWidth, rows() * kCellHeight); }

 protected:
  static constexpr int kColumns = 9;
  static constexpr int kCellWidth = 156;
  static constexpr int kCellHeight = 104;

  // Counts the same two sets that paintEvent() walks through; a set added to one must be added to
  // the other, or the last rows fall outside the sheet.
  static int count() {
    return static_cast<int>(styles::ColoredIcons::all().size() + styles::VectorIcons::all().size());
  }
  // Division rounded up, so a part-filled last row still gets its height: 9 icons give 17 / 9 = 1
  // row, 10 give 18 / 9 = 2.
  static int rows() { return (count() + kColumns - 1) / kColumns; }

  // Both loops draw through `cell` and share one running index, so the vector icons follow
  // directly behind the coloured ones, even in the middle of a row.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int index = 0;
    // Places a cell by the current index and then advances it, so one call fills one cell. Index
    // 10, for example, is column 1 of row 1, with its corner at (156, 104).
    const auto cell = [&](const QString& name, const std::function<void(QPointF, double)>& draw) {
      const QPointF at((index % kColumns) * kCellWidth, (index / kColumns) * kCellHeight);
      // The inset of 2 px on each side leaves a gap of 4 px between neighbouring cells.
      painter.fillRect(QRectF(at + QPointF(2, 2), QSizeF(kCellWidth - 4, kCellHeight - 4)), QColor(0x21, 0x23, 0x26));
      // Both sizes are centred on the same height: the small one covers y 26 to 58 and the large
      // one y 10 to 74, so each has its middle at 42. The name starts below them at 80.
      draw(at + QPointF(10, 26), 32);
      draw(at + QPointF(56, 10), 64);
      painter.setPen(QColor::fromRgba(0x99FFFFFF));
      painter.setFont(TextStyle{11, 400}.font());
      painter.drawText(QRectF(at.x() + 4, at.y() + 80, kCellWidth - 8, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
      ++index;
    };
    for (const auto& [name, icon] : styles::ColoredIcons::all()) {
      // The length is passed along with the pointer, so the name need not end in a zero byte.
      cell(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
           [&](QPointF at, double size) { styles::paintColoredIcon(painter, *icon, at, size, 1.5); });
    }
    for (const auto& [name, icon] : styles::VectorIcons::all()) {
      // This one icon is drawn as an outline, while the rest of the set is filled.
      const auto style = name == "unchecked" ? styles::PaintingStyle::stroke : styles::PaintingStyle::fill;
      // The "V " in front tells a vector icon from a coloured one that has the same name.
      cell("V " + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), [&](QPointF at, double size) {
        styles::paintVectorIcon(painter, *icon, at, size, {0xFFFFFFFF, style, 1.5});
      });
    }
  }
};

// The constructor builds the whole page; enterStates() then brings in what depends on events or
// later text. The two are linked by the members: a control that should end up hovered goes into
// hovers_, and a field that should end up filled keeps its controller here.
class GalleryWindow : public QWidget {
 public:
  // Controls are created with plain new and never deleted here. Each one goes through a layout
  // into this window's tree of children, which destroys them together with the window.
  GalleryWindow() {
    setWindowTitle("Vellix widget gallery");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF141517));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(14);

    page->addWidget(heading("Buttons and small controls"));
    auto* buttons = row(page);
    // The dialogs' sizes.
    const DialogButtonOptions confirm{.width = 110, .height = 40, .radius = 99, .labelStyle = {16, 700, Qt::black}};
    const DialogButtonOptions cancel{
        .width = 110, .height = 40, .radius = 60, .labelStyle = {16, 500, QColor::fromRgba(0xFFFFC200)}};
    // The disabled options are copies that differ only in `enabled`, so the samples show the
    // effect of that flag and nothing else.
    DialogButtonOptions confirmDisabled = confirm;
    confirmDisabled.enabled = false;
    DialogButtonOptions cancelDisabled = cancel;
    cancelDisabled.enabled = false;
    buttons->addWidget(sample(new ConfirmButton("Confirm", confirm), "Confirm"));
    // The hovered sample is a second control with the same options. It is only noted here; its
    // enter event follows in enterStates(), after the window is shown.
    auto* confirmHovered = new ConfirmButton("Confirm", confirm);
    hovers_.push_back(confirmHovered);
    buttons->addWidget(sample(confirmHovered, "Confirm hovered"));
    buttons->addWidget(sample(new ConfirmButton("Confirm", confirmDisabled), "Confirm disabled"));
    buttons->addWidget(sample(new CancelButton("Cancel", cancel), "Cancel"));
    auto* cancelHovered = new CancelButton("Cancel", cancel);
    hovers_.push_back(cancelHovered);
    buttons->addWidget(sample(cancelHovered, "Cancel hovered"));
    buttons->addWidget(sample(new CancelButton("Cancel", cancelDisabled), "Cancel disabled"));
    buttons->addWidget(sample(new ExecutingButton({.width = 120}), "Executing"));
    buttons->addWidget(sample(new Loading, "Loading"));
    buttons->addWidget(sample(new ReloadButton, "ReloadButton"));
    // The stretch takes up the spare width, so the samples stay together at the left instead of
    // spreading over the row. The other rows end the same way.
    buttons->addStretch(1);

    auto* small = row(page);
    const QString manageTooltip = "Manage empty spaces";
    small->addWidget(sample(new TextButton(styles::VectorIcons::manage_space(), manageTooltip), "TextButton"));
    auto* textHovered = new TextButton(styles::VectorIcons::manage_space(), manageTooltip);
    textHovered->setFocusPolicy(Qt::NoFocus);  // shows the hover without taking the focus here
    hovers_.push_back(textHovered);
    small->addWidget(sample(textHovered, "TextButton hovered"));
    small->addWidget(sample(new Tab("My Spaces", {.selected = true}), "Tab selected"));
    small->addWidget(sample(new Tab("Templates"), "Tab"));
    small->addWidget(sample(new BackWidget, "Back"));
    auto* backHovered = new BackWidget;
    hovers_.push_back(backHovered);
    small->addWidget(sample(backHovered, "Back hovered"));
    small->addWidget(sample(new CloseIconWidget, "Close"));
    auto* closeHovered = new CloseIconWidget;
    hovers_.push_back(closeHovered);
    small->addWidget(sample(closeHovered, "Close hovered"));
    small->addWidget(sample(new IconWidget(styles::VectorIcons::edit(), 24), "IconWidget"));
    small->addWidget(sample(new CheckBox("Remember me", {.value = true}), "CheckBox checked"));
    small->addWidget(sample(new CheckBox("Remember me"), "CheckBox"));
    auto* checkHovered = new CheckBox("Remember me");
    hovers_.push_back(checkHovered);
    small->addWidget(sample(checkHovered, "CheckBox hovered"));
    small->addWidget(sample(new ShareIcon, "ShareIcon"));
    auto* shareHovered = new ShareIcon;
    hovers_.push_back(shareHovered);
    small->addWidget(sample(shareHovered, "ShareIcon hovered"));
    small->addStretch(1);

    auto* names = row(page);
    // Both labels share these options and the same fixed size, so only the text makes the
    // difference. The second text is one word without a space, which leaves nowhere to cut except
    // between characters.
    const ElidedLabelOptions nameOptions{.style = {14, 400}, .margin = 10};
    auto* whole = new ElidedLabel("My first space", nameOptions);
    whole->setFixedSize(168, 24);
    names->addWidget(sample(whole, "ElidedLabel"));
    auto* cut = new ElidedLabel("AnUnbrokenNameFarTooLongForItsCard", nameOptions);
    cut->setFixedSize(168, 24);
    names->addWidget(sample(cut, "ElidedLabel cut at a character"));
    // The picture area of 140 x 63 has the same proportions as samplePicture(), since 1440 / 648
    // and 140 / 63 are both about 2.22. The outline is shifted by half a pixel so that a line one
    // pixel wide falls on whole pixels.
    const ScreenshotCardOptions shotLook{.size = {152, 73},
                                         .picture = {0, 10, 140, 63},
                                         .outline = QRectF(0.5, 10.5, 140, 63),
                                         .backdrop = QColor(255, 255, 255, 15),
                                         .progressArea = {0, 40, 88, 14},
                                         .featurable = true};
    auto* featured = new ScreenshotCard(shotLook);
    featured->setPicture(samplePicture());
    featured->setState({.featured = true});
    names->addWidget(sample(featured, "ScreenshotCard featured"));
    auto* shotHovered = new ScreenshotCard(shotLook);
    shotHovered->setPicture(samplePicture());
    // This card gets its enter event right away, before it has a parent or is on screen, and is
    // therefore not put into hovers_.
    hover(shotHovered);
    names->addWidget(sample(shotHovered, "ScreenshotCard hovered"));
    auto* uploading = new ScreenshotCard(shotLook);
    uploading->setPicture(samplePicture());
    uploading->setState({.uploading = true});
    uploading->setProgress(0.425);
    names->addWidget(sample(uploading, "ScreenshotCard uploading"));
    names->addStretch(1);

    page->addWidget(heading("Inputs"));
    auto* inputs = row(page);
    auto* empty = new TextController(QString(), this);
    inputs->addWidget(sample(new InputBox(empty, "E-mail", {.width = 260, .height = 48}), "InputBox hint"));
    // The controller and the box are members because enterStates() sets the text and the focus
    // later. The controllers of the samples that stay empty are plain locals.
    focusedText_ = new TextController(QString(), this);
    focused_ = new InputBox(focusedText_, "E-mail", {.width = 260, .height = 48});
    inputs->addWidget(sample(focused_, "InputBox focused, clear button"));
    auto* errorText = new TextController(QString(), this);
    auto* errorBox = new InputBox(errorText, "E-mail", {.width = 260, .height = 48, .error = true});
    inputs->addWidget(sample(errorBox, "InputBox error"));
    const PasswordInputBoxOptions password{.width = 260, .height = 48};
    passwordText_ = new TextController(QString(), this);
    inputs->addWidget(sample(new PasswordInputBox(passwordText_, "Password", password), "Password hidden"));
    // Built with the same options as the hidden field. What makes it show its text is the click on
    // its toggle that enterStates() sends.
    shownPasswordText_ = new TextController(QString(), this);
    shownPassword_ = new PasswordInputBox(shownPasswordText_, "Password", password);
    inputs->addWidget(sample(shownPassword_, "Password shown"));
    inputs->addStretch(1);

    auto* counted = row(page);
    // Gets a text of 14 characters later, which stays under the maximum of 20.
    singleText_ = new TextController(QString(), this);
    counted->addWidget(sample(new SingleLineInputBox(singleText_, {.maxCount = 20, .width = 300}), "Single line"));
    // Gets a text of 27 characters later, 7 over the maximum, to bring out the error that
    // `checkError` asks for.
    overText_ = new TextController(QString(), this);
    counted->addWidget(sample(new SingleLineInputBox(overText_, {.maxCount = 20, .width = 300, .checkError = true}),
                              "Single line over max, error"));
    const MultiLineInputBoxOptions multi{.height = 110, .maxCount = 1000, .maxLines = 4, .width = 360};
    // Only this copy has a hint; the filled field below uses the options without one.
    MultiLineInputBoxOptions multiWithHint = multi;
    multiWithHint.hintText = "Describe the problem";
    // This controller gets no text in enterStates(), so the field stays empty and its hint can be
    // seen.
    multiText_ = new TextController(QString(), this);
    counted->addWidget(sample(new MultiLineInputBox(multiText_, multiWithHint), "Multi line hint"));
    multiFilledText_ = new TextController(QString(), this);
    counted->addWidget(sample(new MultiLineInputBox(multiFilledText_, multi), "Multi line over max"));
    counted->addStretch(1);

    page->addWidget(heading("Toasts and dialogs"));
    auto* toasts = row(page);
    toasts->addWidget(
        sample(new NotificationView(175, 44, "Send successfully.", NotificationType::success), "success toast"));
    toasts->addWidget(
        sample(new NotificationView(155, 44, "Failed to send.", NotificationType::warning), "warning toast"));
    // The alerts and dialogs are placed in the layout like other controls and are not run as
    // windows, so they don't block the gallery.
    toasts->addWidget(sample(new LogoutAlert({}), "LogoutAlert"));
    toasts->addWidget(sample(new KickedOutAlert({}), "KickedOutAlert"));
    toasts->addStretch(1);
    auto* confirms = row(page);
    confirms->addWidget(sample(
        new ConfirmDialog(
            {.texts = {{.text = "Are you sure you want to delete \"My first space\"?", .style = kConfirmTitleStyle},
                       {.text = "The deletion operation cannot be revoked."}},
             .cancel = ConfirmDialogCancel{},
             .confirm = {.label = "Delete"}}),
        "ConfirmDialog fitting its text"));
    // Unlike the dialog before it, this one sets its height. Designated initializers must name the
    // fields in the order in which the struct declares them, so a new option can't be put just
    // anywhere in the list.
    confirms->addWidget(
        sample(new ConfirmDialog({.height = 175,
                                  .icon = &styles::ColoredIcons::delete_warning(),
                                  .texts = {{.text = "Warning", .style = kConfirmTitleStyle, .spaceAbove = 10},
                                            {.text = "Your space will not be displayed on the Explore page."}},
                                  .confirm = {.label = "Publish Anyway",
                                              .look = {.width = 175,
                                                       .height = 40,
                                                       .radius = 60,
                                                       .labelStyle = {16, 500, QColor::fromRgba(0xFFFF4D4F)}},
                                              .outlined = true}}),
               "ConfirmDialog with an icon, outlined"));
    confirms->addStretch(1);

    page->addWidget(heading("Frames and decorations"));
    auto* frames = row(page);
    frames->addWidget(
        sample(framed(new TwoPartTitleBar(new QWidget, new QWidget), QSize(560, 300)), "TwoPartTitleBar"));
    frames->addWidget(
        sample(framed(new SingleBodyTitleBar(new QWidget, 0xFF212326), QSize(360, 300)), "SingleBodyTitleBar"));
    // Holds the three buttons side by side without gaps or margins, so that they count as one
    // sample with one caption.
    auto* windowButtons = new QWidget;
    auto* buttonRow = new QHBoxLayout(windowButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(0);
    namespace wf = engine::window_frame;
    for (const auto kind :
         {wf::WindowButtonKind::minimize, wf::WindowButtonKind::maximize, wf::WindowButtonKind::close}) {
      // All three buttons are shown hovered; the close button takes a colour set of its own, the
      // other two share one.
      auto* hovered =
          new wf::WindowButton(kind, kind == wf::WindowButtonKind::close ? closeButtonColors() : buttonColors());
      hovers_.push_back(hovered);
      buttonRow->addWidget(hovered);
    }
    frames->addWidget(sample(windowButtons, "Window buttons hovered"));
    auto* plain = new QWidget;
    plain->setFixedSize(100, 100);
    // The margins are empty, and the border and its child have the same size of 100 x 100.
    auto* dotted = new DottedBorder(plain, QColor::fromRgba(0x61FFFFFF), QMargins(), 8);
    dotted->setFixedSize(100, 100);
    frames->addWidget(sample(dotted, "DottedBorder"));
    auto* polka = new PolkaView(300, 300, {CornerSide::topLeft});
    frames->addWidget(sample(polka, "PolkaView top left"));
    frames->addStretch(1);

    page->addWidget(heading("Icons at 32 and 64 px"));
    page->addWidget(new IconSheet);
    page->addStretch(1);
  }

  // States that need the window on screen: hover, focus and text after creation.
  void enterStates() {
    // Call this once, after show(). The enter events go out first, and the focus is set last, when
    // the texts are in place.
    for (QWidget* widget : hovers_) hover(widget);
    passwordText_->setText("secret");
    shownPasswordText_->setText("secret");
    // A click is a press followed by a release, so both are sent to the toggle. The release names
    // the left button as its cause but reports no button as still held, the way Qt describes a
    // real one.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(shownPassword_->toggle(), &press);
    QCoreApplication::sendEvent(shownPassword_->toggle(), &release);
    singleText_->setText("My first space");
    overText_->setText("A name that is far too long");
    // Five characters over the maximum of 1000, and without a space, so a line can only wrap
    // inside the word.
    multiFilledText_->setText(QString(1005, QChar('x')));
    focusedText_->setText("player@vellix.dev");
    // A widget has the keyboard focus only while its window is active, so the window is activated
    // before the editor is focused.
    activateWindow();
    focused_->field()->focusEditor();
  }

 private:
  // A frame reads its window's size, so it is shown in a window of its own and pictured here.
  static QWidget* framed(QWidget* frame, QSize size) {
    // This window lives on the stack, and its layout makes the frame its child, so the frame is
    // destroyed on return. The caller must not use the frame afterwards; what it gets is a label
    // with a still picture that reacts to nothing.
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF141517));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    window.resize(size);
    window.show();
    // show() only queues part of the work. Running the event loop once lets the window handle its
    // pending events before its picture is taken.
    QCoreApplication::processEvents();
    auto* picture = new QLabel;
    picture->setPixmap(window.grab());
    return picture;
  }

  // Pointers that don't own: the controls belong to their parents in the window. The members below
  // are set in the constructor as well, so enterStates() can use them without checking.
  std::vector<QWidget*> hovers_;
  TextController* focusedText_;
  InputBox* focused_;
  TextController* passwordText_;
  TextController* shownPasswordText_;
  PasswordInputBox* shownPassword_;
  TextController* singleText_;
  TextController* overText_;
  TextController* multiText_;
  TextController* multiFilledText_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("gallery");
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption pngOption("png", "Write a picture of the gallery to <file> and exit.", "file");
  parser.addOption(pngOption);
  // Handles --help and unknown options by itself, ending the program, so the code below only sees
  // a valid command line.
  parser.process(app);

  // Has to come before the window is built, since the controls choose their fonts while they are
  // constructed. Missing fonts are reported, but the gallery still opens.
  if (registerApplicationFonts() == 0) std::fprintf(stderr, "gallery: the Rubik font files were not found\n");

  GalleryWindow window;
  window.show();
  window.enterStates();

  if (!parser.isSet(pngOption)) return app.exec();

  const QString file = parser.value(pngOption);
  // Stays 1 unless the picture is saved, so a failed save reaches the caller as the exit status.
  int status = 1;
  // The delay gives the event loop time to lay out and paint the states just entered. The lambda
  // may hold references to main's locals because app.exec() below doesn't return until the lambda
  // has run or the application ends otherwise.
  QTimer::singleShot(200, &window, [&] {
    const QImage picture = window.grab().toImage();
    // The format is named, so the file is a PNG whatever its extension.
    if (picture.save(file, "PNG")) {
      status = 0;
    } else {
      std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(file));
    }
    app.quit();
  });
  app.exec();
  return status;
}
