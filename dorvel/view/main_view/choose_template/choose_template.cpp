/*
 * Shows a dialog of template cards, loads them page by page and hands the chosen one to a
 * callback. ChooseTemplateView requests the first page and rebuilds its body for each state; a
 * page with templates becomes a TemplateGrid, which then requests further pages itself when
 * scrolled to its end. A click in the grid sets the selection and thereby enables the create
 * button. The loads are static coroutines that hold their widget weakly, and creating goes on
 * after the dialog has closed, with copies of what it needs.
 */
#include "dorvel/view/main_view/choose_template/choose_template.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::main_view {

namespace {

// The dialog's sizes, in pixels.
constexpr struct {
  QSize dialogSize{916, 656};
  // The band at the top: the title, the close icon in its top right corner, a line under it.
  int bandHeight = 64;
  int lineHeight = 1;
  int closeInset = 10;
  int loadingTop = 200;
  // The grid: three cards a row, 53 px from the left edge, 20 px apart and above every row.
  QSize gridArea{916, 488};
  int gridGap = 20;
  // Three cards and two gaps take 3 * 256 + 2 * 20 = 808 px, so a row runs from 53 to 861 of the
  // grid's 916.
  int gridLeft = 53;
  int loadingRowHeight = 80;
  // A card: the picture over the name bar, in a 1-px border.
  QSize cardSize{256, 160};
  // The name bar gets the rest of the card: 160 - 117 = 43 px.
  int pictureHeight = 117;
  int cardRadius = 8;
  int nameMargin = 10;  // left and right of the name
  // The buttons, centred 20 px under the grid.
  int gridToButtons = 20;
  int buttonGap = 20;
  int buttonWidth = 110;
  int buttonHeight = 40;
  int cancelRadius = 60;
  int createRadius = 99;
} kMetrics;
// A page of 39 is over 38 and counts as full, while one of 38 ends the list. With exactly 78
// templates the pages hold 39, 39 and 0, and the empty third one ends the paging.
constexpr int kFullPage = TemplateGrid::kPageSize - 1;  // a page holding more than this may have a successor

const widgets::TextStyle kNameStyle{16, 700, Qt::white};

}  // namespace

TemplateGrid::TemplateGrid(MainPageStore& store, std::vector<Template> templates, bool hasMore, QWidget* parent)
    : widgets::CardGridView(parent),
      store_(store),
      templates_(std::move(templates)),
      hasMore_(hasMore),
      images_(new CachedImageSet({kMetrics.cardSize.width(), kMetrics.pictureHeight}, kMetrics.cardRadius, this)) {
  setObjectName("templateGrid");
  setFixedSize(kMetrics.gridArea);
  setGridLayout({.columns = 3, .cell = kMetrics.cardSize, .gap = kMetrics.gridGap, .sideMargin = kMetrics.gridLeft});
  setCellCount(static_cast<int>(templates_.size()));
  // A card may be painted before its picture has arrived, so each arrival repaints the visible
  // cells.
  connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
  connect(this, &CardGridView::cellClicked, this, [this](int cell, QPoint) {
    // Set before the signal goes out, so that a listener reading selectedIndex() already gets the
    // new cell.
    selectedIndex_ = cell;
    viewport()->update();
    emit selectionChanged(cell);
  });
  connect(this, &CardGridView::positionChanged, this, [this] { checkEnd(); });
}

void TemplateGrid::checkEnd() {
  if (!atEnd() || !hasMore_ || loadingMore_) return;
  // Raised before the row is added, so that position changes from here until the answer comes stop
  // at the check above and no page is requested twice.
  loadingMore_ = true;
  setTrailingRow([] { return new widgets::Loading; }, kMetrics.loadingRowHeight);
  // The offset is the number of templates already held: after the first full page the next request
  // starts at 39.
  engine::async::fireAndForget(loadMore(QPointer<TemplateGrid>(this), store_, static_cast<int>(templates_.size())));
}

QCoro::Task<> TemplateGrid::loadMore(QPointer<TemplateGrid> self, MainPageStore& store, int offset) {
  std::optional<TemplatePage> page = co_await store.getTemplates(offset, kPageSize);
  if (!self) co_return;
  // Both are undone before the answer is looked at. After a failure hasMore_ is still true, so the
  // next position change at the end asks for the same offset again.
  self->loadingMore_ = false;
  self->setTrailingRow({}, 0);
  if (!page) {
    self->viewport()->update();
    widgets::Toast::toast(self, "Failed to load.", widgets::NotificationType::warning, 148);
    co_return;
  }
  self->hasMore_ = static_cast<int>(page->values.size()) > kFullPage;
  // New templates go only to the back, so the indexes of the earlier ones, and with them the
  // selection, stay right.
  for (Template& added : page->values) self->templates_.push_back(std::move(added));
  // The count follows the vector: paintCell uses the cell number as an index into templates_, so
  // there must never be more cells than templates.
  self->setCellCount(static_cast<int>(self->templates_.size()));
}

void TemplateGrid::paintCell(QPainter& painter, int cell, const QRect& rect) const {
  const Template& shown = templates_[static_cast<std::size_t>(cell)];
  // Moves the outline's 1-px pen onto pixel centres: a 256 px wide card at 0 gets its lines at 0.5
  // and 255.5, which stay sharp under antialiasing.
  const QRectF card = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPixmap* picture = shown.mainimage().empty() ? nullptr : images_->cover(shown.mainimage());
  widgets::paintCardPicture(painter, picture, QRectF(rect.left(), rect.top(), rect.width(), kMetrics.pictureHeight),
                            kMetrics.cardRadius, QColor::fromRgba(palette::kCardPicturePlaceholder));
  const QFont font = kNameStyle.font();
  // The name is shortened to the width between the margins, 256 - 2 * 10 = 236 px for a full card.
  const QString name = widgets::elideAtCharacters(widgets::joinChar(QString::fromStdString(shown.name())),
                                                  QFontMetricsF(font), rect.width() - 2 * kMetrics.nameMargin);
  widgets::paintNameBar(
      painter,
      QRectF(rect.left(), rect.top() + kMetrics.pictureHeight, rect.width(), rect.height() - kMetrics.pictureHeight),
      kMetrics.cardRadius, QColor::fromRgba(palette::kCardNameBar), name, font, Qt::white, kMetrics.nameMargin);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  // The outline comes last so that neither the picture nor the name bar covers it; the selected
  // card differs only in its colour.
  painter.setPen(QPen(QColor::fromRgba(cell == selectedIndex_ ? palette::kAmber : palette::kCardOutline), 1));
  painter.drawRoundedRect(card, kMetrics.cardRadius, kMetrics.cardRadius);
}

// Keeps `global` and `mainPage` by reference, so both must outlive the dialog. The first page is
// requested before the constructor returns.
ChooseTemplateView::ChooseTemplateView(const GlobalStore& global, MainPageStore& mainPage,
                                       std::function<void()> onClose, CreateFromTemplate onCreate, QWidget* parent)
    : widgets::DialogPanel(kMetrics.dialogSize.width(), kMetrics.dialogSize.height(), parent),
      global_(global),
      mainPage_(mainPage),
      onClose_(std::move(onClose)),
      onCreate_(std::move(onCreate)) {
  setObjectName("chooseTemplate");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* band = new QWidget;
  band->setFixedSize(kMetrics.dialogSize.width(), kMetrics.bandHeight);
  auto* title = widgets::styledLabel("Choose a Template", {24, 700, Qt::white}, band);
  title->setAlignment(Qt::AlignCenter);
  // The title leaves the band's last pixel row to the line: it covers 0 to 63 and the line sits at
  // y = 63.
  title->setGeometry(0, 0, kMetrics.dialogSize.width(), kMetrics.bandHeight - kMetrics.lineHeight);
  auto* line = new QWidget(band);
  line->setGeometry(0, kMetrics.bandHeight - kMetrics.lineHeight, kMetrics.dialogSize.width(), kMetrics.lineHeight);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));
  auto* close = new widgets::CloseIconWidget(band);
  close->setObjectName("closeButton");
  close->move(kMetrics.dialogSize.width() - kMetrics.closeInset - close->width(), kMetrics.closeInset);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { closeThen(); });
  column->addWidget(band);

  // Only the contents of this widget change with the state. The band above stays, so the close
  // icon works while loading, after a failure and with no templates.
  body_ = new QWidget;
  new QVBoxLayout(body_);
  body_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);
  reload();
}

void ChooseTemplateView::reload() {
  showState(State::loading);
  // Each load carries its own number. If a reload raises request_ to 2 while request 1 is still
  // out, answer 1 no longer matches and is dropped.
  engine::async::fireAndForget(loadFirstPage(QPointer<ChooseTemplateView>(this), mainPage_, ++request_));
}

QCoro::Task<> ChooseTemplateView::loadFirstPage(QPointer<ChooseTemplateView> self, MainPageStore& store,
                                                quint64 request) {
  std::optional<TemplatePage> page = co_await store.getTemplates(0, TemplateGrid::kPageSize);
  // A closed dialog, or an answer overtaken by a newer request, changes nothing.
  if (!self || self->request_ != request) co_return;
  if (!page) {
    self->showState(State::failed);
  } else if (page->values.empty()) {
    self->showState(State::empty);
  } else {
    const bool hasMore = static_cast<int>(page->values.size()) > kFullPage;
    self->showState(State::grid, std::move(page->values), hasMore);
  }
}

void ChooseTemplateView::showState(State state, std::vector<Template> templates, bool hasMore) {
  state_ = state;
  // Cleared before the old widgets go, so that create() and grid() cannot reach a grid that is
  // waiting to be deleted.
  grid_ = nullptr;
  QLayout* layout = body_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deletion waits for the event loop because reload() is called from a control inside the very
    // body being removed. The layout item is deleted separately, as takeAt gives it to the caller
    // and it does not own its widget.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  switch (state) {
    case State::loading:
    case State::failed:
      layout->addWidget(
          widgets::makeLoadingOrReloadBody(state == State::loading, kMetrics.loadingTop, [this] { reload(); }));
      break;
    case State::empty: break;
    case State::grid: {
      auto* holder = new QWidget;
      auto* gridColumn = new QVBoxLayout(holder);
      gridColumn->setContentsMargins(0, 0, 0, 0);
      gridColumn->setSpacing(kMetrics.gridToButtons);
      grid_ = new TemplateGrid(mainPage_, std::move(templates), hasMore);
      gridColumn->addWidget(grid_);
      auto* buttons = new QHBoxLayout;
      buttons->setSpacing(kMetrics.buttonGap);
      buttons->addStretch(1);
      auto* cancel = new widgets::CancelButton("Cancel", {.width = kMetrics.buttonWidth,
                                                          .height = kMetrics.buttonHeight,
                                                          .radius = kMetrics.cancelRadius,
                                                          .labelStyle = {16, 500, QColor::fromRgba(palette::kAmber)}});
      cancel->setObjectName("cancelButton");
      connect(cancel, &widgets::CancelButton::clicked, this, [this] { closeThen(); });
      auto* confirm = new widgets::ConfirmButton("Create", {.width = kMetrics.buttonWidth,
                                                            .height = kMetrics.buttonHeight,
                                                            .radius = kMetrics.createRadius,
                                                            .enabled = false,
                                                            .labelStyle = widgets::kBlackButtonLabel});
      confirm->setObjectName("createButton");
      // The button starts disabled and is enabled by the first selection. A rebuilt grid comes
      // with a new button, so the two start without a choice together.
      connect(grid_, &TemplateGrid::selectionChanged, confirm, [confirm] { confirm->setActive(true); });
      connect(confirm, &widgets::ConfirmButton::clicked, this, [this] { create(); });
      buttons->addWidget(cancel);
      buttons->addWidget(confirm);
      buttons->addStretch(1);
      gridColumn->addLayout(buttons);
      gridColumn->addStretch(1);
      layout->addWidget(holder);
      break;
    }
  }
}

void ChooseTemplateView::closeThen() {
  // Copied first, because closing may destroy this view and its members with it; nothing after
  // closeDialog may touch a member.
  std::function<void()> onClose = onClose_;
  widgets::closeDialog(this);
  if (onClose) onClose();
}

void ChooseTemplateView::create() {
  // Covers a click without a grid or a selection; -1 would otherwise be used as an index below.
  if (!grid_ || grid_->selectedIndex() < 0) return;
  // A copy and not a reference, since the template belongs to the grid, which goes away with the
  // dialog while the creation still runs.
  const Template chosen = grid_->templates()[static_cast<std::size_t>(grid_->selectedIndex())];
  GAEvent::custom("create_space",
                  {{"create_from", "my_spaces"}, {"template_id", chosen.id()}, {"user_id", global_.currentUser().id()}})
      .send();
  // The dialog goes away now: what follows holds only the window, the callbacks and the session.
  QPointer<QWidget> window = this->window();
  CreateFromTemplate onCreate = onCreate_;
  // Taken before closing and before any wait, so it stands for the session in which the button was
  // clicked.
  const SessionTicket session = mainPage_.sessionTicket();
  closeThen();
  // This lambda is itself a coroutine and reads its captures after the wait, so the lambda object
  // has to live until the task ends.
  engine::async::guarded([window, onCreate, chosen, session]() -> QCoro::Task<> {
    // An empty callback counts as a failed creation and leads to the message below.
    const bool created = onCreate ? co_await onCreate(chosen) : false;
    if (!created && window && session.isSameSession()) {
      widgets::Toast::toast(window, "Create space failed, please retry.", widgets::NotificationType::warning, 275);
    }
  });
}

ChooseTemplateView* showChooseTemplate(QWidget* context, const GlobalStore& global, MainPageStore& mainPage,
                                       std::function<void()> onClose, CreateFromTemplate onCreate) {
  auto* view = new ChooseTemplateView(global, mainPage, std::move(onClose), std::move(onCreate));
  widgets::OverlayHost::of(context)->openDialog(view, Qt::transparent);
  return view;
}

}  // namespace dorvel::main_view
