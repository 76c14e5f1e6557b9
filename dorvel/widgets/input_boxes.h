#pragma once

// The application's own text inputs (a bare `TextField` and four rounded boxes around it) and its
// check box. None of them owns the text: the owner passes a `TextController` and reads it back.
// Sizes and flags come in an options struct whose defaults are the controls' own:
//
//   auto* email = new InputBox(&emailText, tr("E-mail"), {.width = 360, .height = 48});
//   auto* about = new MultiLineInputBox(&aboutText, {.height = 120, .maxCount = 1000, .maxLines = 5, .width = 560});

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/text_style.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace dorvel::widgets {

// The editable text of one input, owned by the screen that shows it.
class TextController : public QObject {
  Q_OBJECT
 public:
  explicit TextController(QString text = {}, QObject* parent = nullptr) : QObject(parent), text_(std::move(text)) {}
  QString text() const { return text_; }
  void setText(const QString& text);
  void clear() { setText({}); }

 signals:
  void changed();

 private:
  QString text_;
};

// Turns a proposed new text into the accepted one (for example, cutting it to a length).
using InputFormatter = std::function<QString(const QString& oldText, const QString& newText)>;

struct TextFieldOptions {
  TextStyle hintStyle{16, 400, QColor::fromRgba(palette::kWhite38)};
  QString hintText;
  bool hideText = false;
  bool readOnly = false;
  TextStyle textStyle{16, 400, QColor::fromRgba(palette::kWhite87)};
  QColor cursorColor = QColor::fromRgba(palette::kCursor);
  std::vector<InputFormatter> inputFormatters;
  int maxLine = 1;
};

// The bare editable line (or lines) with its hint shown while the text is empty.
class TextField : public QWidget {
  Q_OBJECT
 public:
  TextField(TextController* controller, TextFieldOptions options, QWidget* parent = nullptr);

  // The editor that holds the keyboard focus for this field.
  QWidget* editor() const;
  bool editorHasFocus() const;
  void focusEditor();
  void setHideText(bool hide);
  // A read-only field keeps its text, focus and selection but takes no edits.
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return options_.readOnly; }
  bool hintShown() const;
  // The editing menu: cut, paste and select-all (copying is not offered). The caller owns it.
  QMenu* createContextMenu() const;
  QString shownText() const;  // what the editor displays (masked while hidden)

 signals:
  void focusChanged(bool focused);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void takeEditorText(const QString& text);
  void showContextMenu(QPoint at);

  QPointer<TextController> controller_;
  TextFieldOptions options_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  QString acceptedText_;
};

enum class BorderState { none, focus, error };

// What the rounded boxes share: fill, border, the field inside and the text state.
class InputBoxBase : public QWidget {
  Q_OBJECT
 public:
  TextField* field() const { return field_; }
  bool hasText() const { return hasText_; }
  bool hasInputFocus() const { return field_->editorHasFocus(); }
  BorderState borderState() const;
  QColor borderColor() const;

 protected:
  InputBoxBase(TextController* controller, int width, int height, double radius, QRgb fill, QMargins textInset,
               TextFieldOptions options, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  virtual bool errorShown() const { return false; }
  virtual void refresh();

  QPointer<TextController> controller_;
  TextField* field_;
  double radius_;
  QRgb fill_;
  QMargins inset_;
  bool hasText_ = false;
};

// The boxes with a clear button shown while they have text and focus.
class ClearableBox : public InputBoxBase {
  Q_OBJECT
 public:
  QWidget* clearButton() const { return clear_; }
  bool clearButtonShown() const;

 protected:
  using InputBoxBase::InputBoxBase;
  void makeClearButton();
  void refresh() override;
  virtual QPoint clearButtonPosition() const;

  QWidget* clear_ = nullptr;
};

// Fields without a default are set by the caller.
struct InputBoxOptions {
  bool hideText = false;
  int width = 0;
  bool readOnly = false;
  int height = 0;
  bool error = false;
};

class InputBox : public ClearableBox {
  Q_OBJECT
 public:
  InputBox(TextController* controller, QString hintText, InputBoxOptions options, QWidget* parent = nullptr);
  void setError(bool error);

 protected:
  bool errorShown() const override { return error_; }

 private:
  bool error_;
};

struct PasswordInputBoxOptions {
  bool hideText = true;  // at first; the toggle flips it
  int width = 0;
  bool readOnly = false;
  int height = 0;
};

class PasswordInputBox : public InputBoxBase {
  Q_OBJECT
 public:
  PasswordInputBox(TextController* controller, QString hintText, PasswordInputBoxOptions options,
                   QWidget* parent = nullptr);
  bool obscured() const { return obscured_; }
  QWidget* toggle() const { return toggle_; }
  bool toggleShown() const;

 protected:
  void refresh() override;

 private:
  bool obscured_;
  QWidget* toggle_;
};

// Shared by the boxes with a character counter.
class CountedBox : public ClearableBox {
  Q_OBJECT
 public:
  int maxCount() const { return maxCount_; }
  QString counterText() const;
  QColor counterColor() const;

 protected:
  CountedBox(TextController* controller, int width, int height, double radius, QMargins inset, TextFieldOptions options,
             int maxCount, int counterBottom, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;
  QPoint clearButtonPosition() const override;

  int maxCount_;
  int counterBottom_;  // the counter's baseline box distance from the bottom edge, 0 = centred
};

// One line, 48 px high, no hint, never read-only.
struct SingleLineInputBoxOptions {
  std::vector<InputFormatter> inputFormatters;
  int maxCount = 0;
  int width = 0;
  bool checkError = false;
};

class SingleLineInputBox : public CountedBox {
  Q_OBJECT
 public:
  SingleLineInputBox(TextController* controller, SingleLineInputBoxOptions options, QWidget* parent = nullptr);
  void setCheckError(bool checkError);

 protected:
  bool errorShown() const override { return checkError_; }

 private:
  bool checkError_;
};

// Never read-only.
struct MultiLineInputBoxOptions {
  int height = 0;
  int maxCount = 0;
  int maxLines = 0;
  int width = 0;
  QString hintText;
  std::vector<InputFormatter> inputFormatters;
};

class MultiLineInputBox : public CountedBox {
  Q_OBJECT
 public:
  MultiLineInputBox(TextController* controller, MultiLineInputBoxOptions options, QWidget* parent = nullptr);
};

struct CheckBoxOptions {
  int width = 20;  // the mark is drawn 20 px whatever the size
  int height = 20;
  bool value = false;  // read once, when the check box is made
};

// The check box with its label; flips on pointer-down and then emits changed.
class CheckBox : public QWidget {
  Q_OBJECT
 public:
  explicit CheckBox(QString label, CheckBoxOptions options = {}, QWidget* parent = nullptr);
  bool checked() const { return checked_; }
  bool hovered() const { return hovered_; }
  QString label() const { return label_; }

 signals:
  // After each flip; the owner keeps its own copy of the value and flips it here.
  void changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int markWidth_;
  int markHeight_;
  bool checked_;
  bool hovered_ = false;
  QString label_;
};

}  // namespace dorvel::widgets
