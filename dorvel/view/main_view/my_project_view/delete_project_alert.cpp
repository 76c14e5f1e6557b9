#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::main_view {

namespace {

QLabel* centredText(const QString& text, widgets::TextStyle style) {
  QLabel* label = widgets::styledLabel(text, style);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(460 - 80);
  return label;
}

}  // namespace

DeleteProjectAlert::DeleteProjectAlert(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::DialogPanel(460, 0, parent, 5) {
  setObjectName("deleteProjectAlert");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 46, 40, 46);
  column->setSpacing(0);
  column->addWidget(centredText("Are you sure you want to delete \"" + QString::fromStdString(game.name()) + "\"?",
                                {18, 400, Qt::white}),
                    0, Qt::AlignHCenter);
  column->addSpacing(8);
  column->addWidget(centredText("When you delete this space, the published space will no longer be available.",
                                {14, 400, QColor::fromRgba(0x99FFFFFF)}),
                    0, Qt::AlignHCenter);
  column->addSpacing(25);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(110 - 40, 0, 0, 0);
  row->setSpacing(20);
  auto* cancel = new widgets::CancelButton(
      "Cancel", {.width = 110, .height = 40, .radius = 60, .labelStyle = {16, 500, QColor::fromRgba(0xFFFFC200)}});
  cancel->setObjectName("cancelButton");
  auto* confirm = new widgets::ConfirmButton(
      "Delete", {.width = 110, .height = 40, .radius = 99, .labelStyle = {16, 700, Qt::black}});
  confirm->setObjectName("deleteButton");
  row->addWidget(cancel);
  row->addWidget(confirm);
  row->addStretch(1);
  column->addLayout(row);
  connect(cancel, &widgets::CancelButton::clicked, this, [this] { widgets::closeDialog(this); });
  connect(confirm, &widgets::ConfirmButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
    const std::function<void()> then = onConfirm;
    widgets::closeDialog(this);
    if (then) then();
  });
  // The height fits the content: the question may wrap.
  setFixedHeight(column->sizeHint().height());
}

DeleteProjectAlert* showDeleteProjectAlert(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  auto* alert = new DeleteProjectAlert(game, std::move(onConfirm));
  widgets::OverlayHost::of(context)->openDialog(alert, QColor(0, 0, 0, 0));
  return alert;
}

}  // namespace dorvel::main_view
