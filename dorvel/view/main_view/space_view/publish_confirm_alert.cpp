#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"

#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>

namespace dorvel::main_view {

namespace {

const QString kBeforeName = QStringLiteral(" \u201C");
const QString kAfterName = QStringLiteral("\u201D has been published, Whether or not to replace\uFF1F");

QString replaceQuestion(const QString& name) { return kBeforeName + name + kAfterName; }

// The question on the one line of `label`: the words around the name always show whole, and a name
// too long for the rest of the line is cut in its middle.
QString fittedQuestion(const QString& name, const QLabel& label) {
  const QFontMetricsF metrics(label.font());
  const double line = label.contentsRect().width();
  double room = line - metrics.horizontalAdvance(kBeforeName + kAfterName);
  QString question = replaceQuestion(metrics.elidedText(name, Qt::ElideMiddle, std::max(0.0, room)));
  // Measured as one run the line can differ from its parts by a fraction of a pixel.
  while (metrics.horizontalAdvance(question) > line && room > 0) {
    room -= 1;
    question = replaceQuestion(metrics.elidedText(name, Qt::ElideMiddle, std::max(0.0, room)));
  }
  return question;
}

}  // namespace

PublishConfirmAlert::PublishConfirmAlert(const Game& game, std::function<void()> onConfirm,
                                         std::function<void()> onCancel, QWidget* parent)
    : widgets::ConfirmDialog(
          // One line: at the title's size the question would not fit the panel; at the body's it does.
          {.width = kSpaceDialogWidth,
           .height = 196,
           .sideMargin = 16,
           .texts = {{.text = replaceQuestion(QString::fromStdString(game.name())),
                      .wraps = false,
                      .objectName = "question"}},
           .cancel = widgets::ConfirmDialogCancel{}},
          parent) {
  setObjectName("publishConfirmAlert");
  auto* question = findChild<QLabel*>("question");
  question->setText(fittedQuestion(QString::fromStdString(game.name()), *question));
  whenCancelled(std::move(onCancel));
  whenConfirmed(std::move(onConfirm));
}

PublishConfirmAlert* showPublishConfirmAlert(QWidget* context, const Game& game, std::function<void()> onConfirm,
                                             std::function<void()> onCancel) {
  auto* alert = new PublishConfirmAlert(game, std::move(onConfirm), std::move(onCancel));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
