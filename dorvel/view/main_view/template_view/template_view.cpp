/*
 * Shows the templates page: two tabs over a body that is a loading display, a retry display, an
 * empty widget or a grid of template cards. Each load takes a ticket, and applyLoad stores the
 * answer and rebuilds the body only while that ticket is the latest. The grid paints its cards
 * with paintTemplateCard and gets further pages through templatesFrom. A click on a card runs
 * createFromTemplate, which creates a draft space, minimises the window and starts the studio on
 * it.
 */
#include "dorvel/view/main_view/template_view/template_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/window_frame/window_frame.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace dorvel::main_view {

namespace {

// The templates page's sizes, in pixels; the cards' picture and panel heights come from the grid.
constexpr struct {
  int headerHeight = 67;
  int tabsLeft = 80;
  int tabGap = 80;
  int gridBottom = 10;
  double cardRadius = 8;
  double cardMargin = 10;
  // "Create from Template" over a hovered card: the icon, a gap, the label.
  double createIconSize = 28;
  double createIconGap = 10;
} kMetrics;
const QString kCreateLabel = QStringLiteral("Create from Template");
// Shared by measuring and drawing, so the label wraps the same way in both.
constexpr int kCreateFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;

// Made on the first call, not at program start, because Qt fonts need the application object;
// later paints reuse it.
const QFont& createLabelFont() {
  static const QFont font = widgets::TextStyle{18, 700, Qt::white}.font();
  return font;
}

const QFont& nameFont() {
  static const QFont font = widgets::TextStyle{16, 700, Qt::white}.font();
  return font;
}

}  // namespace

// Returns the size of the wrapped text, not of the room it was given. A 240-px card leaves 240 -
// 20 - 28 - 10 = 182 px; the 1000 is only a height the text will not reach.
QSizeF createLabelSize(double cardWidth) {
  // Beside the icon and its gap, within the card's 10-px margins.
  const double room = cardWidth - 2 * kMetrics.cardMargin - kMetrics.createIconSize - kMetrics.createIconGap;
  return QFontMetricsF(createLabelFont()).boundingRect(QRectF(0, 0, room, 1000), kCreateFlags, kCreateLabel).size();
}

void paintTemplateCard(QPainter& painter, const Template& shown, const QRect& rect, const QPixmap* picture,
                       bool hovered) {
  painter.setRenderHint(QPainter::Antialiasing);
  // Inside the 1-px frame: the image, then the 46-px panel. A template without a picture shows none.
  const double imageHeight = widgets::kImageRatio * rect.width();
  // The height follows from the width alone, so the rect must already be tall enough for the image
  // and the panel under it.
  const QRectF image(rect.left(), rect.top() + 1, rect.width(), imageHeight);
  if (!shown.mainimage().empty()) {
    widgets::paintCardPicture(painter, picture, image, kMetrics.cardRadius,
                              QColor::fromRgba(palette::kCardImagePlaceholder));
  }
  const QRectF bar(rect.left(), image.bottom(), rect.width(), widgets::kCardPanel);
  const QString name = widgets::elideAtCharacters(QString::fromStdString(shown.name()), QFontMetricsF(nameFont()),
                                                  rect.width() - 2 * kMetrics.cardMargin);
  widgets::paintNameBar(painter, bar, kMetrics.cardRadius, QColor::fromRgba(palette::kCardPanelFill), name, nameFont(),
                        Qt::white, kMetrics.cardMargin);
  // The frame comes after the image and the panel so that neither covers it.
  painter.setPen(QPen(QColor::fromRgba(palette::kCardFrame), 1));
  painter.setBrush(Qt::NoBrush);
  // A 1-px pen is centred on its path, so the half-pixel inset puts the line on whole pixels: a
  // left edge at 10 gives a path at 10.5, covering 10 to 11.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.cardRadius, kMetrics.cardRadius);
  if (!hovered) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kBarrier));
  painter.drawRoundedRect(QRectF(rect), kMetrics.cardRadius, kMetrics.cardRadius);
  const QSizeF label = createLabelSize(rect.width());
  // Centres icon, gap and label as one block. A label filling its room on a 240-px card starts at
  // (240 - 28 - 10 - 182) / 2 = 10, exactly the card's margin.
  const double left =
      rect.left() + (rect.width() - kMetrics.createIconSize - kMetrics.createIconGap - label.width()) / 2;
  const double middle = rect.top() + rect.height() / 2.0;
  styles::paintColoredIcon(painter, styles::ColoredIcons::new_project(), {left, middle - kMetrics.createIconSize / 2},
                           kMetrics.createIconSize, 1.5);
  painter.setFont(createLabelFont());
  painter.setPen(Qt::white);
  // One pixel more than the block, so the lines break where they were measured.
  painter.drawText(QRectF(left + kMetrics.createIconSize + kMetrics.createIconGap, middle - label.height() / 2,
                          label.width() + 1, label.height()),
                   kCreateFlags, kCreateLabel);
}

namespace {

QCoro::Task<std::optional<std::vector<Template>>> templatesFrom(MainPageStore& store, int offset) {
  std::optional<TemplatePage> page = co_await store.getTemplates(offset, TemplateView::kFurtherPage);
  if (!page) co_return std::nullopt;
  co_return std::move(page->values);
}

// The context is a QPointer because the page may be destroyed during the wait; the store is a
// plain reference and must outlive the call.
QCoro::Task<void> createAndOpen(MainPageStore& store, QPointer<QWidget> context, Template chosen) {
  const std::optional<std::string> gameId = co_await store.createDraftGames(chosen);
  if (context.isNull()) co_return;  // the page went away meanwhile: nothing to change
  if (!gameId) {
    widgets::Toast::toast(context, "Create space failed, please retry.", widgets::NotificationType::warning, 280);
    co_return;
  }
  engine::window_frame::minimize(context->window());
  // The launch is not awaited, so its result is not looked at here.
  engine::async::fireAndForget(store.launchStudio(*gameId, "", chosen.id()));
}

}  // namespace

void createFromTemplate(PageStores stores, QWidget* context, const Template& chosen) {
  // Checked before the event is sent, so a refused click is not counted as a creation.
  if (stores.mainPage.studioRunning()) {
    widgets::Toast::toast(context, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  GAEvent::custom(
      "create_space",
      {{"create_from", "templates"}, {"template_id", chosen.id()}, {"user_id", stores.global.currentUser().id()}})
      .send();
  // The lambda only passes its captures on; createAndOpen takes the context and the template by
  // value, so they live in its own frame across the wait.
  engine::async::guarded([&store = stores.mainPage, context = QPointer<QWidget>(context), chosen] {
    return createAndOpen(store, context, chosen);
  });
}

TemplateView::TemplateView(PageStores stores, QWidget* parent) : QWidget(parent), stores_(stores) {
  setObjectName("TemplateView");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(kMetrics.headerHeight);
  auto* tabs = new QHBoxLayout(header);
  tabs->setContentsMargins(kMetrics.tabsLeft, 0, 0, 0);
  tabs->setSpacing(kMetrics.tabGap);
  auto* mySpaces = new widgets::Tab("My Spaces", {.selected = false}, header);
  mySpaces->setObjectName("mySpacesTab");
  connect(mySpaces, &widgets::Tab::clicked, this, [this] { stores_.mainPage.switchTo(PageEnum::mySpace); });
  auto* templates = new widgets::Tab("Templates", {.selected = true}, header);
  templates->setObjectName("templatesTab");
  connect(templates, &widgets::Tab::clicked, this, [this] { stores_.mainPage.switchTo(PageEnum::template_); });
  tabs->addWidget(mySpaces, 0, Qt::AlignBottom);
  tabs->addWidget(templates, 0, Qt::AlignBottom);
  tabs->addStretch(1);
  column_->addWidget(header);
  // Comes last because showState already needs column_, with the header in it, to place the body.
  load(kFirstPage, true);
}

void TemplateView::reload() { load(kReloadPage, false); }

// Starting a load makes the ticket of any load still waiting out of date. On a reload, count only
// serves applyLoad's test for more templates, so it must match the store's default.
void TemplateView::load(int count, bool first) {
  const auto ticket = load_.start();
  showState();
  engine::async::guarded([self = QPointer<TemplateView>(this), &store = stores_.mainPage, count, first, ticket] {
    // The reload asks with the store's default count.
    return applyLoad(self, first ? store.getTemplates(0, count) : store.getTemplates(0), count, first, ticket);
  });
}

QCoro::Task<void> TemplateView::applyLoad(QPointer<TemplateView> self, QCoro::Task<std::optional<TemplatePage>> answer,
                                          int count, bool first, engine::store::LoadTicket ticket) {
  std::optional<TemplatePage> page = co_await std::move(answer);
  // The null test must come first, since the ticket is checked through self. An overtaken answer
  // changes nothing and sends no event.
  if (self.isNull() || !self->load_.isLatest(ticket)) co_return;
  if (first) {
    GAEvent::custom("page_loaded", {{"page_name", "templates"}, {"load_success", page ? "true" : "false"}}).send();
  }
  std::optional<std::vector<Template>> templates;
  if (page) {
    // A full page means there may be more: with a count of 20, 20 templates give true and 19 give
    // false. The size must be read before the values are moved out below.
    self->moreAvailable_ = static_cast<int>(page->values.size()) > count - 1;
    templates = std::move(page->values);
  }
  // A failed request arrives as an empty optional, a successful one without templates as an empty
  // vector, which keeps the retry display apart from the empty page.
  self->load_.finish(ticket, std::move(templates));
  self->showState();
}

void TemplateView::showState() {
  QWidget* next = nullptr;
  if (load_.loading()) {
    next = widgets::makeLoadingState(-1, this);
  } else if (load_.failed()) {
    next = widgets::makeReloadState([this] { reload(); }, this);
  } else if (load_.value().empty()) {
    next = new QWidget(this);
    next->setObjectName("emptyTemplates");
  } else {
    TemplateListView::Options options;
    options.fetch = [&store = stores_.mainPage](int offset) { return templatesFrom(store, offset); };
    // The same full-page rule as in applyLoad, measured against the count templatesFrom asks for.
    options.moreAfter = [](std::size_t pageSize) { return static_cast<int>(pageSize) > kFurtherPage - 1; };
    options.pictureUrl = [](const Template& shown) { return shown.mainimage(); };
    options.paintCard = paintTemplateCard;
    options.onClick = [this](const Template& chosen) { createFromTemplate(stores_, this, chosen); };
    options.bottomSpace = kMetrics.gridBottom;
    // The list moves into the grid and load_ keeps an empty one. Calling showState again without a
    // new load would therefore show the empty widget in place of the grid.
    grid_ = new TemplateListView(std::move(load_.value()), moreAvailable_, std::move(options), this);
    load_.value().clear();
    next = grid_;
  }
  widgets::replacePageBody(body_, next, column_, 1);
}

}  // namespace dorvel::main_view
