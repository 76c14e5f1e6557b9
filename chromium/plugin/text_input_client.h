#pragma once

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"

namespace chromium {

// Lets input methods (dead keys, accented letters, composing scripts) work in one off-screen
// browser. A key press is handled in three steps: it opens (handleKeyDownBefore), the text the key
// inserts and the input method's marked text are collected, and when it closes (handleKeyDownAfter)
// the browser gets one of: a key down and a character, committed text, a composition update, or
// the composition's end. Outside a key press, what the input method does goes to the browser at
// once.
//
// The toolkit's forms map as follows: a key press's text is what the key inserts; an input-method
// event's commit string is inserted text, its preedit string is marked text (underlined by its
// text formats, its cursor the selection), and an event with neither while text is marked drops
// the composition.
class TextInputClient {
 public:
  explicit TextInputClient(std::shared_ptr<kit::Browser> browser) : browser_(std::move(browser)) {}

  // The browser closed: nothing reaches it any more.
  void detach() { browser_.reset(); }

  // One key press, its text inserted in between; `keyEvent` is the browser's form of the key.
  void handleKeyDown(const QKeyEvent& event, const kit::KeyEvent& keyEvent);
  // What an input method did outside a key press.
  void handleInputMethodEvent(const QInputMethodEvent& event);

  void handleKeyDownBefore();
  void handleKeyDownAfter(kit::KeyEvent keyEvent);
  void insertText(const QString& text, kit::Range replacement);
  void setMarkedText(const QString& text, std::vector<kit::CompositionUnderline> underlines, kit::Range selection,
                     kit::Range replacement);
  void unmarkText();

  bool hasMarkedText() const { return hasMarkedText_; }
  bool handlingKeyDown() const { return handlingKeyDown_; }

 private:
  bool handlingKeyDown_ = false;
  bool hasMarkedText_ = false;
  bool oldHasMarkedText_ = false;
  bool unmarkTextCalled_ = false;
  kit::Range selectedRange_ = kit::Range::none();
  std::string textToBeInserted_;  // UTF-8
  std::u16string markedText_;
  std::vector<kit::CompositionUnderline> underlines_;
  kit::Range setMarkedTextReplacementRange_ = kit::Range::none();
  std::shared_ptr<kit::Browser> browser_;
};

}  // namespace chromium
