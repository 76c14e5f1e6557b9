/*
 * Turns key presses and input-method events into browser calls. While handlingKeyDown_ is set,
 * insertText, setMarkedText and unmarkText only record what happened, and handleKeyDownAfter sends
 * the outcome; otherwise they call the browser directly. The opening and closing steps must
 * therefore come in pairs.
 */
#include "chromium/plugin/text_input_client.h"

#include "chromium/plugin/input_events.h"

namespace chromium {

void TextInputClient::handleKeyDown(const QKeyEvent& event, const kit::KeyEvent& keyEvent) {
  handleKeyDownBefore();
  if (!event.text().isEmpty()) insertText(event.text(), kit::Range::none());
  handleKeyDownAfter(keyEvent);
}

void TextInputClient::handleInputMethodEvent(const QInputMethodEvent& event) {
  // The commit goes first: insertText clears hasMarkedText_, and a preedit string in the same
  // event then sets it again.
  if (!event.commitString().isEmpty()) insertText(event.commitString(), kit::Range::none());
  if (!event.preeditString().isEmpty()) {
    setMarkedText(event.preeditString(), input::compositionUnderlines(event), input::compositionSelection(event),
                  kit::Range::none());
  } else if (event.commitString().isEmpty() && hasMarkedText_) {
    // The input method dropped what it was composing.
    hasMarkedText_ = false;
    markedText_.clear();
    underlines_.clear();
    if (browser_) browser_->imeCancelComposition();
  }
}

void TextInputClient::handleKeyDownBefore() {
  // Kept so that the closing step can tell a composition that ended during this key from one that
  // never existed.
  oldHasMarkedText_ = hasMarkedText_;
  handlingKeyDown_ = true;
  textToBeInserted_.clear();
  markedText_.clear();
  underlines_.clear();
  setMarkedTextReplacementRange_ = kit::Range::none();
  unmarkTextCalled_ = false;
}

void TextInputClient::insertText(const QString& text, kit::Range replacement) {
  if (handlingKeyDown_) {
    textToBeInserted_ += text.toStdString();
  } else if (browser_) {
    browser_->imeCommitText(text.toStdU16String(), replacement, 0);
  }
  hasMarkedText_ = false;
}

void TextInputClient::setMarkedText(const QString& text, std::vector<kit::CompositionUnderline> underlines,
                                    kit::Range selection, kit::Range replacement) {
  selectedRange_ = selection;
  markedText_ = text.toStdU16String();
  hasMarkedText_ = !markedText_.empty();
  underlines_ = std::move(underlines);
  if (handlingKeyDown_) {
    setMarkedTextReplacementRange_ = replacement;
  } else if (browser_) {
    browser_->imeSetComposition(markedText_, underlines_, replacement, selectedRange_);
  }
}

void TextInputClient::unmarkText() {
  hasMarkedText_ = false;
  markedText_.clear();
  underlines_.clear();
  if (handlingKeyDown_) {
    unmarkTextCalled_ = true;
  } else if (browser_) {
    browser_->imeFinishComposingText(false);
  }
}

void TextInputClient::handleKeyDownAfter(kit::KeyEvent keyEvent) {
  handlingKeyDown_ = false;
  if (!browser_) return;
  const bool composing = hasMarkedText_ || oldHasMarkedText_;
  // The size counts UTF-8 bytes: "a" is 1 and travels as a character event, while "é" is 2, skips
  // both key events and is committed below.
  if (!composing && textToBeInserted_.size() <= 1) {
    keyEvent.type = kit::KeyEventType::keyDown;
    browser_->sendKeyEvent(keyEvent);
    // This key gets no character event. The cleanup skipped here is done by the next
    // handleKeyDownBefore.
    if ((keyEvent.modifiers & kit::event_flags::keyPad) && keyEvent.key == input::kKeyPadClear) return;
    keyEvent.type = kit::KeyEventType::character;
    browser_->sendKeyEvent(keyEvent);
  }
  // A single byte went out as the character event above; more is text of its own.
  const std::size_t threshold = composing ? 0 : 1;
  // While composing, even one byte is committed, because no character event carried it.
  if (textToBeInserted_.size() > threshold) {
    browser_->imeCommitText(QString::fromStdString(textToBeInserted_).toStdU16String(), kit::Range::none(), 0);
    textToBeInserted_.clear();
  }
  if (hasMarkedText_) {
    // Empty here means the key left an older composition alone: the opening step clears
    // markedText_ but not hasMarkedText_.
    if (!markedText_.empty()) {
      browser_->imeSetComposition(markedText_, underlines_, setMarkedTextReplacementRange_, selectedRange_);
    }
  } else if (oldHasMarkedText_) {
    // Text was marked before the key and is not now. An explicit unmark finishes the composition;
    // otherwise it is cancelled, even after a commit above.
    if (unmarkTextCalled_) {
      browser_->imeFinishComposingText(false);
    } else {
      browser_->imeCancelComposition();
    }
  }
  setMarkedTextReplacementRange_ = kit::Range::none();
}

}  // namespace chromium
