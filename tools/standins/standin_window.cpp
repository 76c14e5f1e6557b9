/*
 * Builds a plain widget from a list of text lines and a list of actions, with a Close button last.
 * Close and the window manager's close both end in the one stored callback; the button calls it
 * directly, without passing through closeEvent.
 */
#include "tools/standins/standin_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace vellix::standin {

bool canShowWindow() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as absent; one non-empty value is enough.
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

StandinWindow::StandinWindow(const QString& title, const QStringList& lines, std::vector<WindowAction> actions,
                             std::function<void()> onClose)
    : onClose_(std::move(onClose)) {
  setObjectName("standinWindow");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  for (const QString& line : lines) {
    auto* shown = new QLabel(line, this);
    shown->setObjectName("startLine");
    // Plain text keeps markup characters in a line from being rendered as rich text.
    shown->setTextFormat(Qt::PlainText);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (WindowAction& action : actions) {
    auto* button = new QPushButton(action.label, this);
    button->setObjectName(action.objectName);
    // The vector is this constructor's own copy, so run can be moved into the connection.
    connect(button, &QPushButton::clicked, this, std::move(action.run));
    buttons->addWidget(button);
  }
  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  connect(close, &QPushButton::clicked, this, [this] { onClose_(); });
  buttons->addWidget(close);
  column->addLayout(buttons);
}

void StandinWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  onClose_();
}

}  // namespace vellix::standin
