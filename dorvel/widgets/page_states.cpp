/*
 * Builds the widgets a page shows while loading or after a failed load, and swaps them in as the
 * page's body. The builders wire the caller's callbacks to button clicks with the built widget as
 * context, so a connection ends with its widget. A callback may replace the very body whose button
 * was clicked, which is why the swap defers deletion.
 */
#include "dorvel/widgets/page_states.h"

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/text_style.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dorvel::widgets {

QWidget* makeLoadingState(int top, QWidget* parent) {
  auto* state = new QWidget(parent);
  state->setObjectName("loadingState");
  auto* column = new QVBoxLayout(state);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Zero counts as given and puts the spinner at the top edge. A negative value adds a stretch
  // that shares the free height equally with the one below, which centres the pair.
  if (top >= 0) {
    column->addSpacing(top);
  } else {
    column->addStretch(1);
  }
  column->addWidget(new Loading(state), 0, Qt::AlignHCenter);
  QLabel* text = styledLabel("Loading...", kSecondaryText, state);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return state;
}

ReloadPill::ReloadPill(QWidget* parent) : HoverControl(parent) {
  setObjectName("reloadPill");
  setFixedSize(110, 40);
  setCursor(Qt::PointingHandCursor);
}

void ReloadPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(hovered() ? palette::kWhite : palette::kWhite60), 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset keeps the 1 px outline inside the widget and on pixel centres; the radius
  // of 20 is half the fixed height, giving round ends.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
  painter.setFont(TextStyle{16, 500, Qt::white}.font());
  // Resets the pen, as the outline's is dimmer while not hovered and the text stays white.
  painter.setPen(Qt::white);
  painter.drawText(QRectF(rect()), Qt::AlignCenter, "Reload");
}

// The callback must be callable, as the click runs it unchecked.
QWidget* makeReloadState(std::function<void()> onReload, QWidget* parent) {
  auto* state = new QWidget(parent);
  state->setObjectName("reloadState");
  auto* column = new QVBoxLayout(state);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pill = new ReloadPill(state);
  QObject::connect(pill, &ReloadPill::clicked, state, std::move(onReload));
  column->addWidget(pill, 0, Qt::AlignCenter);
  return state;
}

QWidget* makeBackAndReloadState(std::function<void()> onReload, std::function<void()> onBack, QWidget* parent) {
  auto* failure = new QWidget(parent);
  auto* back = new BackWidget({}, failure);
  back->setObjectName("backWidget");
  back->move(50, 40);
  QObject::connect(back, &BackWidget::clicked, failure, std::move(onBack));
  auto* layout = new QVBoxLayout(failure);
  layout->addWidget(makeReloadState(std::move(onReload), failure));
  return failure;
}

// Anything but loading is taken as failure, so the caller handles loaded content itself. The
// result has no parent until it is put in a layout, as replacePageBody does.
QWidget* makeLoadingOrReloadBody(bool loading, int loadingTop, std::function<void()> onReload) {
  if (loading) return new LoadingPanel(loadingTop);
  auto* body = new QWidget;
  auto* centre = new QVBoxLayout(body);
  auto* reloadButton = new ReloadButton;
  QObject::connect(reloadButton, &ReloadButton::clicked, body, std::move(onReload));
  centre->addWidget(reloadButton, 0, Qt::AlignCenter);
  return body;
}

// The new body must be a different widget from the current one, which is about to be deleted. If
// the old body is already gone, the guarded pointer is null and only the insertion happens.
void replacePageBody(QPointer<QWidget>& current, QWidget* next, QBoxLayout* column, int stretch) {
  if (current) {
    current->hide();
    current->deleteLater();
  }
  current = next;
  column->addWidget(next, stretch);
}

}  // namespace dorvel::widgets
