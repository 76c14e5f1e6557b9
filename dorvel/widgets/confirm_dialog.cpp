/*
 * Builds a dialog in its constructor as one column of icon, texts and a centred button row, either
 * fitted to that content or of a fixed height. A click closes the dialog and then emits a signal,
 * to which whenConfirmed and whenCancelled attach plain functions.
 */
#include "dorvel/widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dorvel/styles/icon_widgets.h"
#include "dorvel/widgets/overlay_host.h"

namespace dorvel::widgets {

namespace {

// Above and below the content of a panel that fits it.
constexpr int kFitPadding = 46;
constexpr int kButtonSpacing = 20;

}  // namespace

ConfirmDialog::ConfirmDialog(ConfirmDialogOptions options, QWidget* parent)
    : DialogPanel(options.width, options.height, parent, options.cornerRadius) {
  const bool fits = options.height == 0;
  // An explicit top of 0 differs from none: the first starts the content at the panel's edge, the
  // second centres it.
  const bool centred = !fits && !options.top;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(options.sideMargin, options.top.value_or(fits ? kFitPadding : 0), options.sideMargin,
                             fits ? kFitPadding : 0);
  column->setSpacing(0);
  if (centred) column->addStretch(1);
  if (options.icon) column->addWidget(new styles::ColoredIcon(*options.icon, options.iconSize), 0, Qt::AlignHCenter);
  // Under an icon the first text keeps its spaceAbove.
  bool first = !options.icon;
  for (const ConfirmDialogText& text : options.texts) {
    if (!first) column->addSpacing(text.spaceAbove);
    first = false;
    QLabel* label = styledLabel(text.text, text.style);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(text.wraps);
    // A wrapped label needs a known width to work out its height, which the fitted panel depends
    // on. The defaults give 460 - 80 = 380.
    label->setFixedWidth(options.width - 2 * options.sideMargin);
    if (!text.objectName.isEmpty()) label->setObjectName(text.objectName);
    column->addWidget(label);
  }
  column->addSpacing(options.buttonsGap);

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addStretch(1);
  if (options.cancel) {
    auto* cancel = new CancelButton(options.cancel->label, options.cancel->look);
    cancel->setObjectName(options.cancel->objectName);
    connect(cancel, &HoverControl::clicked, this, [this] {
      closeDialog(this);
      emit cancelled();
    });
    row->addWidget(cancel);
    row->addSpacing(kButtonSpacing);
  }
  // Refers into the constructor's parameter, so the click handlers, which run later, must not
  // capture it.
  const ConfirmDialogConfirm& confirmOptions = options.confirm;
  auto* confirm = confirmOptions.outlined ? new CancelButton(confirmOptions.label, confirmOptions.look)
                                          : new ConfirmButton(confirmOptions.label, confirmOptions.look);
  confirm->setObjectName(confirmOptions.objectName);
  connect(confirm, &HoverControl::clicked, this, [this] {
    closeDialog(this);
    emit confirmed();
  });
  row->addWidget(confirm);
  if (options.spaceAfterButtons) row->addSpacing(options.spaceAfterButtons);
  row->addStretch(1);
  column->addLayout(row);
  if (fits) {
    // Measured once everything is added, margins included; content added later would not enlarge
    // the panel.
    setFixedHeight(column->sizeHint().height());
  } else {
    // Takes all spare height below a given top, or shares it equally with the stretch above, which
    // centres the content.
    column->addStretch(1);
  }
}

// Each call adds a connection, so several functions run in the order they were attached.
void ConfirmDialog::whenConfirmed(std::function<void()> then) {
  if (then) connect(this, &ConfirmDialog::confirmed, this, std::move(then));
}

void ConfirmDialog::whenCancelled(std::function<void()> then) {
  if (then) connect(this, &ConfirmDialog::cancelled, this, std::move(then));
}

}  // namespace dorvel::widgets
