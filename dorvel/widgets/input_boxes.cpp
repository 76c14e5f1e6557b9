/*
 * Text boxes built around a shared TextController, plus a separate check box. A user's edit goes
 * from the Qt editor through TextField's formatters into the controller, whose changed signal then
 * brings the editor and the surrounding box up to date; a write by the program enters at the
 * controller and takes the same way back. InputBoxBase draws the frame and tracks whether there is
 * text, and its subclasses override refresh to place and show their buttons. Those buttons must
 * exist before the first refresh reaches them.
 */
#include "dorvel/widgets/input_boxes.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <cmath>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"

namespace dorvel::widgets {

namespace {

constexpr int kIconSize = 15;
const TextStyle kBoxText{16, 400, QColor::fromRgba(palette::kWhite87)};
const TextStyle kBoxHint{16, 400, QColor::fromRgba(palette::kWhite38)};
const TextStyle kCounter{16, 400, QColor::fromRgba(palette::kWhite60)};

// The editor is made transparent because what lies beneath it has to show through: the box's fill
// and the hint, which TextField paints itself. A multi-line editor needs this on its viewport too,
// as that is the widget its text is drawn on.
void styleEditor(QWidget* editor, const TextFieldOptions& options) {
  editor->setFont(options.textStyle.font());
  QPalette palette = editor->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Text, options.textStyle.color);
  palette.setColor(QPalette::Highlight, QColor::fromRgba(palette::kSelection));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  editor->setPalette(palette);
  editor->setAutoFillBackground(false);
}

// A 15-px colour icon that can be clicked, inside a box.
class BoxIconButton : public QWidget {
 public:
  BoxIconButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    setFixedSize(kIconSize, kIconSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  void setIcon(const styles::ColoredIcons& icon) {
    // Only the address is kept, so the icon must outlive the button.
    icon_ = &icon;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!icon_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    styles::paintColoredIcon(painter, *icon_, {}, kIconSize, 1.5);
  }
  // Accepting the press keeps it from reaching the box below, which would focus the editor, and
  // makes the matching release arrive here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Acting on release inside the icon lets the user cancel a click by dragging off it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  const styles::ColoredIcons* icon_ = nullptr;
  std::function<void()> onTap_;
};

}  // namespace

void TextController::setText(const QString& text) {
  text_ = text;
  emit changed();  // every write notifies, as the owner's listeners expect
}

TextField::TextField(TextController* controller, TextFieldOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  QWidget* editor = nullptr;
  // Exactly one of the two editors is created, and the other methods tell the modes apart by which
  // pointer is set. The choice is final: nothing switches editors later.
  if (options_.maxLine <= 1) {
    line_ = new QLineEdit(this);
    line_->setFrame(false);
    line_->setTextMargins(0, 0, 0, 0);
    line_->setContentsMargins(0, 0, 0, 0);
    line_->setEchoMode(options_.hideText ? QLineEdit::Password : QLineEdit::Normal);
    line_->setReadOnly(options_.readOnly);
    line_->setText(controller->text());
    line_->setContextMenuPolicy(Qt::CustomContextMenu);
    // textEdited reports only the user's edits, not setText, so writes from the controller do not
    // come back as input.
    connect(line_, &QLineEdit::textEdited, this, &TextField::takeEditorText);
    connect(line_, &QWidget::customContextMenuRequested, this, &TextField::showContextMenu);
    editor = line_;
  } else {
    lines_ = new QPlainTextEdit(this);
    lines_->setFrameShape(QFrame::NoFrame);
    lines_->document()->setDocumentMargin(0);
    lines_->setReadOnly(options_.readOnly);
    lines_->setPlainText(controller->text());
    lines_->viewport()->setAutoFillBackground(false);
    lines_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines_->setContextMenuPolicy(Qt::CustomContextMenu);
    // QPlainTextEdit has no signal for user edits alone; textChanged also fires for setPlainText.
    // Comparing with acceptedText_ filters out the program's own writes, which is why that field
    // has to be updated before each setPlainText. The initial text is set before this connection
    // for the same reason.
    connect(lines_, &QPlainTextEdit::textChanged, this, [this] {
      if (lines_->toPlainText() != acceptedText_) takeEditorText(lines_->toPlainText());
    });
    connect(lines_, &QWidget::customContextMenuRequested, this, &TextField::showContextMenu);
    editor = lines_;
  }
  styleEditor(editor, options_);
  if (lines_) styleEditor(lines_->viewport(), options_);
  editor->installEventFilter(this);
  acceptedText_ = controller->text();
  connect(controller, &TextController::changed, this, [this] {
    if (!controller_) return;
    const QString text = controller_->text();
    acceptedText_ = text;
    // After normal typing the editor already holds this text. Writing it again would move the
    // cursor, so someone typing in the middle of a word would be thrown out of place.
    if (line_ && line_->text() != text) line_->setText(text);
    if (lines_ && lines_->toPlainText() != text) lines_->setPlainText(text);
    update();
  });
}

QWidget* TextField::editor() const { return line_ ? static_cast<QWidget*>(line_) : lines_; }

bool TextField::editorHasFocus() const { return editor()->hasFocus(); }

void TextField::focusEditor() { editor()->setFocus(Qt::OtherFocusReason); }

void TextField::setHideText(bool hide) {
  options_.hideText = hide;
  // Only the single-line editor can mask its text; with the multi-line one the option is stored
  // without effect.
  if (line_) line_->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setReadOnly(bool readOnly) {
  options_.readOnly = readOnly;
  if (line_) line_->setReadOnly(readOnly);
  if (lines_) lines_->setReadOnly(readOnly);
}

bool TextField::hintShown() const {
  return controller_ && controller_->text().isEmpty() && !options_.hintText.isEmpty();
}

QString TextField::shownText() const { return line_ ? line_->displayText() : lines_->toPlainText(); }

// Runs an edit through the formatters in order. Each gets the last accepted text and the result of
// the formatter before it, so their order matters. With a digits-only formatter and "12" accepted,
// typing "a" offers "12a", gets "12" back, and the editor is reset to "12". The controller is
// written last, and even when the text ends up unchanged, so its listeners still hear of the
// attempt.
void TextField::takeEditorText(const QString& text) {
  QString accepted = text;
  for (const InputFormatter& formatter : options_.inputFormatters) accepted = formatter(acceptedText_, accepted);
  if (accepted != text) {
    if (line_) line_->setText(accepted);
    if (lines_) {
      acceptedText_ = accepted;  // keeps the change signal below from coming back here
      lines_->setPlainText(accepted);
      // setPlainText leaves the cursor at the start, whereas QLineEdit::setText already puts it at
      // the end.
      lines_->moveCursor(QTextCursor::End);
    }
  }
  acceptedText_ = accepted;
  if (controller_) controller_->setText(accepted);
}

// The menu has no parent, so the caller owns it and must delete it. Its actions act directly on
// the editor, which means that cut and pasted text passes through the formatters like typed text.
QMenu* TextField::createContextMenu() const {
  auto* menu = new QMenu;
  if (line_) {
    menu->addAction(tr("Cut"), line_, &QLineEdit::cut)->setEnabled(!options_.readOnly && line_->hasSelectedText());
    menu->addAction(tr("Paste"), line_, &QLineEdit::paste)->setEnabled(!options_.readOnly);
    menu->addAction(tr("Select All"), line_, &QLineEdit::selectAll);
  } else {
    menu->addAction(tr("Cut"), lines_, &QPlainTextEdit::cut)->setEnabled(!options_.readOnly);
    menu->addAction(tr("Paste"), lines_, &QPlainTextEdit::paste)->setEnabled(!options_.readOnly);
    menu->addAction(tr("Select All"), lines_, &QPlainTextEdit::selectAll);
  }
  return menu;
}

void TextField::showContextMenu(QPoint at) {
  std::unique_ptr<QMenu> menu(createContextMenu());
  // exec returns only once the menu has closed, so the menu can be freed at the end of this scope.
  menu->exec(editor()->mapToGlobal(at));
}

void TextField::paintEvent(QPaintEvent*) {
  if (!hintShown()) return;
  QPainter painter(this);
  painter.setFont(options_.hintStyle.font());
  painter.setPen(options_.hintStyle.color);
  // The hint has to start where typed text would: on the first line of a multi-line editor, but
  // centred in a single-line one.
  const Qt::Alignment vertical = lines_ ? Qt::AlignTop : Qt::AlignVCenter;
  painter.drawText(rect(), Qt::AlignLeft | vertical, options_.hintText);
}

void TextField::resizeEvent(QResizeEvent*) { editor()->setGeometry(rect()); }

bool TextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    emit focusChanged(event->type() == QEvent::FocusIn);
  }
  // Returning false lets the editor handle the focus event as well; otherwise its cursor would not
  // react.
  return false;
}

InputBoxBase::InputBoxBase(TextController* controller, int width, int height, double radius, QRgb fill,
                           QMargins textInset, TextFieldOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), radius_(radius), fill_(fill), inset_(textInset) {
  setFixedSize(width, height);
  setCursor(Qt::IBeamCursor);
  field_ = new TextField(controller, std::move(options), this);
  // hasText starts false even over a filled controller and follows the first change.
  connect(controller, &TextController::changed, this, [this] {
    hasText_ = controller_ && !controller_->text().isEmpty();
    refresh();
  });
  connect(field_, &TextField::focusChanged, this, [this] { refresh(); });
}

BorderState InputBoxBase::borderState() const {
  // An error outranks focus, so a faulty box stays marked while the user is typing in it.
  if (errorShown()) return BorderState::error;
  if (hasInputFocus()) return BorderState::focus;
  return BorderState::none;
}

QColor InputBoxBase::borderColor() const {
  switch (borderState()) {
    case BorderState::error: return QColor::fromRgba(palette::kErrorBorder);
    case BorderState::focus: return QColor::fromRgba(palette::kAmber);
    case BorderState::none: break;
  }
  return Qt::transparent;
}

void InputBoxBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor border = borderColor();
  // The transparent colour stands for no border, and then no pen is used at all.
  painter.setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
  painter.setBrush(QColor::fromRgba(fill_));
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The radius is capped at half the shorter side, which gives fully round ends: a 48-px-high box
  // with radius 30 has an area 47 px high and is drawn with 23.5.
  const double r = std::min(radius_, std::min(area.width(), area.height()) / 2);
  painter.drawRoundedRect(area, r, r);
}

void InputBoxBase::mousePressEvent(QMouseEvent* event) {
  // The inset around the field belongs to the box, so a click there would otherwise not reach the
  // editor.
  field_->focusEditor();
  event->accept();
}

void InputBoxBase::resizeEvent(QResizeEvent*) {
  field_->setGeometry(rect().marginsRemoved(inset_));
  // The buttons at the right end follow a new width.
  refresh();
}

void InputBoxBase::refresh() { update(); }

// isHidden tells whether the button itself was hidden, so the answer also holds while the box is
// not on screen, when isVisible would be false.
bool ClearableBox::clearButtonShown() const { return clear_ && !clear_->isHidden(); }

// Must be called in the constructor of each concrete box: refresh uses clear_ without a test, and
// the first text, focus or size change calls it.
void ClearableBox::makeClearButton() {
  auto* button = new BoxIconButton(
      [this] {
        if (controller_) controller_->clear();
        field_->focusEditor();
      },
      this);
  button->setIcon(styles::ColoredIcons::clear());
  button->setObjectName("clearButton");
  button->hide();
  clear_ = button;
}

// In a 300-px box the button starts at 277, while InputBox's right inset of 30 ends the text at
// 270, so the two do not overlap.
QPoint ClearableBox::clearButtonPosition() const { return {width() - kIconSize - 8, (height() - kIconSize) / 2}; }

void ClearableBox::refresh() {
  clear_->move(clearButtonPosition());
  clear_->setVisible(hasText_ && hasInputFocus());
  InputBoxBase::refresh();
}

InputBox::InputBox(TextController* controller, QString hintText, InputBoxOptions options, QWidget* parent)
    : ClearableBox(controller, options.width, options.height, 30, palette::kWhite8, QMargins(16, 0, 30, 0),
                   TextFieldOptions{.hintStyle = kBoxHint,
                                    .hintText = std::move(hintText),
                                    .hideText = options.hideText,
                                    .readOnly = options.readOnly,
                                    .textStyle = kBoxText},
                   parent),
      error_(options.error) {
  makeClearButton();
}

void InputBox::setError(bool error) {
  error_ = error;
  update();
}

PasswordInputBox::PasswordInputBox(TextController* controller, QString hintText, PasswordInputBoxOptions options,
                                   QWidget* parent)
    : InputBoxBase(controller, options.width, options.height, 30, palette::kWhite8, QMargins(16, 0, 30, 0),
                   TextFieldOptions{.hintStyle = kBoxHint,
                                    .hintText = std::move(hintText),
                                    .hideText = options.hideText,
                                    .readOnly = options.readOnly,
                                    .textStyle = TextStyle{15, 400, QColor::fromRgba(palette::kCursor)}},
                   parent),
      obscured_(options.hideText) {
  auto* toggle = new BoxIconButton(
      [this] {
        obscured_ = !obscured_;
        field_->setHideText(obscured_);
        refresh();
      },
      this);
  toggle->setObjectName("passwordToggle");
  toggle->hide();
  toggle_ = toggle;
  // Gives the toggle its first icon. It stays hidden even over a filled controller, because
  // hasText_ is still false here.
  refresh();
}

bool PasswordInputBox::toggleShown() const { return !toggle_->isHidden(); }

void PasswordInputBox::refresh() {
  // The cast holds because the constructor stores nothing but a BoxIconButton in toggle_.
  auto* toggle = static_cast<BoxIconButton*>(toggle_);
  toggle->setIcon(obscured_ ? styles::ColoredIcons::hide() : styles::ColoredIcons::show());
  toggle->move(width() - 30, (height() - kIconSize) / 2);
  // Unlike the clear button, the toggle needs only text and stays visible when the box loses the
  // focus.
  toggle->setVisible(hasText_);
  InputBoxBase::refresh();
}

CountedBox::CountedBox(TextController* controller, int width, int height, double radius, QMargins inset,
                       TextFieldOptions options, int maxCount, int counterBottom, QWidget* parent)
    : ClearableBox(controller, width, height, radius, palette::kWhite4, inset, std::move(options), parent),
      maxCount_(maxCount),
      counterBottom_(counterBottom) {
  makeClearButton();
}

// Shows the limit itself until it is passed, then the excess as a negative number: with a limit of
// 20, 12 characters give "20" and 23 give "-3". Length is counted in UTF-16 units, so a character
// outside the basic plane counts as two. Without a controller the length is 0.
QString CountedBox::counterText() const {
  const qsizetype length = controller_ ? controller_->text().size() : 0;
  return QString::number(length <= maxCount_ ? maxCount_ : maxCount_ - length);
}

QColor CountedBox::counterColor() const {
  const qsizetype length = controller_ ? controller_->text().size() : 0;
  return QColor::fromRgba(length <= maxCount_ ? palette::kWhite60 : palette::kAlert);
}

// Places the button 8 px left of the counter, measuring the counter's current text because "-3"
// and "20" differ in width. In a box 400 px wide with a 20-px counter, x is 344.5, cut to 344. A
// counterBottom_ of 0 means centred vertically; any other value is the counter's distance from the
// lower edge.
QPoint CountedBox::clearButtonPosition() const {
  const int counterWidth = QFontMetrics(kCounter.font()).horizontalAdvance(counterText());
  const int x = static_cast<int>(width() - 12.5 - counterWidth - 8 - kIconSize);
  const int y = counterBottom_ ? height() - counterBottom_ - kIconSize - 2 : (height() - kIconSize) / 2;
  return {x, y};
}

void CountedBox::paintEvent(QPaintEvent* event) {
  // The box comes first, since its fill would cover the counter.
  InputBoxBase::paintEvent(event);
  QPainter painter(this);
  painter.setFont(kCounter.font());
  painter.setPen(counterColor());
  const QFontMetrics metrics(kCounter.font());
  const QRectF area = counterBottom_
                          ? QRectF(0, height() - counterBottom_ - metrics.height(), width() - 12.5, metrics.height())
                          : QRectF(0, 0, width() - 12.5, height());
  painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, counterText());
}

SingleLineInputBox::SingleLineInputBox(TextController* controller, SingleLineInputBoxOptions options, QWidget* parent)
    : CountedBox(
          controller, options.width, 48, 30, QMargins(16, 0, 16, 0),
          TextFieldOptions{
              .hintStyle = kBoxHint, .textStyle = kBoxText, .inputFormatters = std::move(options.inputFormatters)},
          options.maxCount, 0, parent),
      checkError_(options.checkError) {}

void SingleLineInputBox::setCheckError(bool checkError) {
  checkError_ = checkError;
  update();
}

MultiLineInputBox::MultiLineInputBox(TextController* controller, MultiLineInputBoxOptions options, QWidget* parent)
    : CountedBox(controller, options.width, options.height, 20, QMargins(16, 10, 16, 10),
                 TextFieldOptions{.hintStyle = kBoxHint,
                                  .hintText = std::move(options.hintText),
                                  .textStyle = kBoxText,
                                  .inputFormatters = std::move(options.inputFormatters),
                                  .maxLine = std::max(2, options.maxLines)},
                 options.maxCount, 10, parent) {}

CheckBox::CheckBox(QString label, CheckBoxOptions options, QWidget* parent)
    : QWidget(parent),
      markWidth_(options.width),
      markHeight_(options.height),
      checked_(options.value),
      label_(std::move(label)) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // paintEvent draws the label in this same font with the same 5-px gap; change them together, or
  // the fixed width will cut the label.
  const QFontMetrics metrics(TextStyle{14, 400}.font());
  setFixedSize(options.width + 5 + metrics.horizontalAdvance(label_), std::max(options.height, metrics.height()));
}

void CheckBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(palette::kCheckBoxBackground));
  painter.setRenderHint(QPainter::Antialiasing);
  const QRgb color = hovered_ ? palette::kWhite : palette::kWhite60;
  const QPointF markAt(0, (height() - markHeight_) / 2.0);
  if (checked_) {
    styles::paintColoredIcon(painter, styles::ColoredIcons::checked(), markAt, 20, 1.5);
  } else {
    styles::paintVectorIcon(painter, styles::VectorIcons::unchecked(), markAt, 20,
                            {color, styles::PaintingStyle::stroke, 1.5});
  }
  painter.setFont(TextStyle{14, 400}.font());
  painter.setPen(QColor::fromRgba(color));
  painter.drawText(QRectF(markWidth_ + 5, 0, width() - markWidth_ - 5, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   label_);
}

void CheckBox::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CheckBox::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void CheckBox::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Toggles on the press, whichever button it is, and before the signal, so a listener reading the
  // state gets the new value.
  checked_ = !checked_;
  update();
  emit changed();
}

}  // namespace dorvel::widgets
