/*
 * Loads one game's detail and lays it out as a back icon, a main column with carousel and
 * thumbnails, and a creator panel with the play and share buttons. A fetch takes a ticket, shows
 * the spinner and, once its answer is accepted, builds the content from it. Selecting an image or
 * resizing throws the main column away and builds it anew from the selected index and the window's
 * size, while the back icon and the panel are kept and only moved. Work that waits for the store
 * runs in static coroutines that hold the widget weakly, since the user can leave the page
 * meanwhile.
 */
#include "dorvel/view/main_view/game_detail_view/game_detail_view.h"

#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/view/main_view/game_detail_view/detail_layout.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/grid_geometry.h"
#include "dorvel/widgets/number_text.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/pictures.h"
#include "dorvel/widgets/share_icon.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"
#include "engine/window_frame/window_frame.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace dorvel::main_view {

namespace {

// The game detail page's sizes, in pixels; the main image's and the thumbnails' come from the
// window (detail_layout.h).
constexpr struct {
  // One row 40 px from the top: the leading space, back, the main column, the creator panel.
  double contentTop = 40;
  // The leading space: 30.85 plus (body width - 459 - main image width) / 2.5.
  double leadingSpace = 30.85;
  // Part of the leading space formula in layoutContent(); a change to the back icon, the gaps or
  // the panel width does not update it.
  int rowFixedWidth = 459;
  double backSize = 32;
  double backToColumn = 28.9;
  double columnToPanel = 40;
  // The main column: the title row, the carousel, the strip and the description.
  int titleHeight = 32;
  int draftBoxWidth = 82;
  int draftBoxHeight = 32;
  int draftBoxRadius = 6;
  int draftBoxToName = 12;
  int titleToCarousel = 19;
  int carouselToStrip = 14;  // 13.71, in whole pixels
  int stripToDescription = 22;
  int arrowSize = 22;
  int arrowInset = 13;  // from the main image's left and right edges
  int hairlineHeight = 1;
  // The creator panel.
  int panelWidth = 260;
  int avatarTop = 53;
  int avatarSize = 56;
  int avatarBorder = 2;
  int avatarToNickname = 12;
  int nicknameToCounts = 30;
  int countsHeight = 101;
  int countGap = 6;       // around the bar after a count
  int countsApart = 50;   // between the visits and the online count
  int countRounding = 2;  // each count's label rounds its text's width up to a whole pixel
  int countsToUpdated = 13;
  int updatedToPlay = 153;
  int playWidth = 185;  // a draft's spans the panel
  int playHeight = 40;
  int playRadius = 50;
  int playToShare = 20;
} kMetrics;

// `font`, made smaller where need be so that `texts` side by side take at most `room` pixels; never
// larger than it was.
QFont fittedFont(QFont font, const QStringList& texts, double room) {
  // Sums the advances of the texts without any gap between them, so the caller has to take gaps
  // off `room` first.
  const auto widthIn = [&texts](const QFont& shown) {
    const QFontMetricsF metrics(shown);
    double width = 0;
    for (const QString& text : texts) width += metrics.horizontalAdvance(text);
    return width;
  };
  const double natural = widthIn(font);
  // Text that fits keeps its font. The test for 0 also keeps the division below from dividing by
  // zero when the texts are empty.
  if (natural <= room || natural <= 0) return font;
  // Widths grow about in step with the size; hinting may round up, so step down until it fits.
  int size = std::max(1, static_cast<int>(font.pixelSize() * room / natural));
  // The first guess scales in proportion: 20 px text that is 200 wide in a room of 150 starts at
  // 15 px. This needs a font sized in pixels, as pixelSize() is -1 for one sized in points. The
  // loop ends at 1 px even if the texts are still too wide.
  font.setPixelSize(size);
  while (size > 1 && widthIn(font) > room) font.setPixelSize(--size);
  return font;
}

// Rounds to the nearest pixel, halves away from zero, so a negative strip offset of -31.8 becomes
// -32.
int px(double value) { return static_cast<int>(std::lround(value)); }

// Measures the top-level window that contains the widget, not the widget itself.
QSizeF windowSizeOf(const QWidget* widget) { return QSizeF(widget->window()->size()); }

// A picture of the carousel or the strip: the space's image, or the drawn stand-in when it has none.
QWidget* makePicture(const std::vector<std::string>& urls, int index, QWidget* parent) {
  // An empty list is handled before the lookup because at() throws for an index outside the list;
  // with images present, `index` has to be a valid one.
  if (urls.empty()) return new widgets::DefaultGamePicture(parent);
  auto* image = new CachedImageView(parent);
  image->setPlaceholderColor(QColor::fromRgba(palette::kDetailPicturePlaceholder));
  image->setImage(CachedImage(urls.at(static_cast<std::size_t>(index))));
  return image;
}

// A thin light frame over a picture; a dark veil too when `veiled`.
class PictureFrame : public QWidget {
 public:
  PictureFrame(bool veiled, QWidget* parent) : QWidget(parent), veiled_(veiled) {
    // The frame covers the whole picture, so without this it would take the clicks and hovering
    // meant for the widgets below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (veiled_) painter.fillRect(rect(), QColor::fromRgba(palette::kLightVeil));
    painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1));
    // A 1 px pen is centred on its path; moving the path in by half a pixel keeps the whole line
    // inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  bool veiled_;
};

// The main image; the arrows show while the pointer is over it.
class CarouselImage : public QWidget {
 public:
  // Built for one fixed selection: an arrow hands its callback the index shown now, not the one to
  // go to. A new selection therefore needs a new CarouselImage, which layoutContent() makes.
  CarouselImage(const std::vector<std::string>& urls, int selected, double width, std::function<void(int)> previous,
                std::function<void(int)> next, QWidget* parent)
      : QWidget(parent) {
    setObjectName("carouselImage");
    setFixedSize(px(width), px(widgets::kImageRatio * width));
    QWidget* picture = makePicture(urls, selected, this);
    picture->setGeometry(rect());
    (new PictureFrame(false, this))->setGeometry(rect());
    // Centres the arrow vertically: a 520 px wide image is 234 high, so the 22 px arrow starts at
    // 117 - 11 = 106.
    const int arrowTop = px(widgets::kImageRatio * width / 2 - kMetrics.arrowSize / 2);
    const int count = static_cast<int>(urls.size());
    if (count > 0 && selected != 0) {
      previous_ = new widgets::IconWidget(styles::VectorIcons::pre_game(), kMetrics.arrowSize, this);
      previous_->setObjectName("previousArrow");
      previous_->setCursor(Qt::PointingHandCursor);
      previous_->move(kMetrics.arrowInset, arrowTop);
      connect(previous_, &widgets::IconWidget::clicked, this, [previous, selected] { previous(selected); });
    }
    if (count > 0 && selected != count - 1) {
      next_ = new widgets::IconWidget(styles::VectorIcons::next_game(), kMetrics.arrowSize, this);
      next_->setObjectName("nextArrow");
      next_->setCursor(Qt::PointingHandCursor);
      // `this->` is needed because the constructor's `width` parameter hides the method. At 520 px
      // the arrow starts at 520 - 13 - 22 = 485.
      next_->move(this->width() - kMetrics.arrowInset - kMetrics.arrowSize, arrowTop);
      connect(next_, &widgets::IconWidget::clicked, this, [next, selected] { next(selected); });
    }
    // Sets the first state explicitly, as child widgets would otherwise appear together with their
    // parent, pointer or not.
    setHovered(underMouse());
  }

  void setHovered(bool hovered) {
    // Either pointer is null when the selected image has no neighbour on that side.
    if (previous_) previous_->setVisible(hovered);
    if (next_) next_->setVisible(hovered);
  }

 protected:
  void enterEvent(QEnterEvent*) override { setHovered(true); }
  void leaveEvent(QEvent*) override { setHovered(false); }

 private:
  QPointer<widgets::IconWidget> previous_;
  QPointer<widgets::IconWidget> next_;
};

// A thumbnail of the strip; a click selects it.
class Thumbnail : public QWidget {
 public:
  Thumbnail(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// The strip of up to five thumbnails under the main image ("InnerImageView").
QWidget* makeThumbnailStrip(const std::vector<std::string>& urls, int selected, double width, double thumbnailWidth,
                            const std::function<void(int)>& select, QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName("thumbnailStrip");
  strip->setFixedSize(px(width), px(widgets::kImageRatio * thumbnailWidth));
  const QSize thumbnailSize(px(thumbnailWidth), px(widgets::kImageRatio * thumbnailWidth));
  // A game without images still gets one thumbnail with the drawn picture. It has no click action
  // because there is no index to select.
  if (urls.empty()) {
    auto* thumbnail = new Thumbnail(nullptr, strip);
    thumbnail->setObjectName("thumbnail");
    thumbnail->setGeometry(QRect(QPoint(0, 0), thumbnailSize));
    makePicture(urls, 0, thumbnail)->setGeometry(thumbnail->rect());
    return strip;
  }
  const int count = static_cast<int>(urls.size());
  const ThumbnailWindow shown = thumbnailWindow(count, selected, width, thumbnailWidth);
  // Stops after five thumbnails or at the end of the list. With 8 images and number 5 selected,
  // counted from 0, thumbnailWindow() gives first = 3 and the strip shows 3 to 7 with the selected
  // one in the middle.
  for (int i = 0; i < kShownThumbnails && shown.first + i < count; ++i) {
    const int index = shown.first + i;
    auto* thumbnail = new Thumbnail([select, index] { select(index); }, strip);
    thumbnail->setObjectName("thumbnail");
    thumbnail->setProperty("imageIndex", index);
    // Each position is rounded from its exact value, so rounding errors do not add up along the
    // strip. In a 1160 x 760 window with the last of 8 images selected, the offset is about -31.8:
    // the first thumbnail starts at -32 and is cut by the strip's edge, and the fifth starts at
    // 417 and ends at 519.
    thumbnail->setGeometry(QRect(QPoint(px(i * (thumbnailWidth + kThumbnailGap) + shown.offset), 0), thumbnailSize));
    // The frame made next lies above the picture because later siblings are stacked on top. It
    // veils every thumbnail but the selected one.
    makePicture(urls, index, thumbnail)->setGeometry(thumbnail->rect());
    (new PictureFrame(index != selected, thumbnail))->setGeometry(thumbnail->rect());
  }
  return strip;
}

// The "DRAFT" badge before a draft's name.
class DraftBox : public QWidget {
 public:
  explicit DraftBox(QWidget* parent) : QWidget(parent) {
    setObjectName("draftBox");
    setFixedSize(kMetrics.draftBoxWidth, kMetrics.draftBoxHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::kAmber), 1));
    painter.setBrush(QColor::fromRgba(palette::kAmberTint));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.draftBoxRadius,
                            kMetrics.draftBoxRadius);
    painter.setFont(widgets::TextStyle{16, 700, QColor::fromRgba(palette::kAmber)}.font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, "DRAFT");
  }
};

// A horizontal hairline `width` wide.
QWidget* hairline(int width, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(width, kMetrics.hairlineHeight);
  // A plain QWidget paints no background of its own as a child; with this it fills itself with the
  // palette's Window colour set below.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  // The local variable does not get in the way of the `palette` namespace, since a name before
  // `::` is looked up only among namespaces, types and templates.
  palette.setColor(QPalette::Window, QColor::fromRgba(palette::kDetailHairline));
  line->setPalette(palette);
  return line;
}

QString dateText(const google::protobuf::Timestamp& time) {
  return QString::fromStdString(dateTimeToUtcYYYYMMDD(QDateTime::fromMSecsSinceEpoch(box::toMilliseconds(time))));
}

}  // namespace

GameDetailView::GameDetailView(PageStores stores, QWidget* parent) : QWidget(parent), store_(stores.mainPage) {
  setObjectName("GameDetailView");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  // The value starts out with the current user as owner; showState() reads it only when the load
  // is neither running nor failed.
  load_.value().owner = stores.global.currentUser();
  fetch();
}

void GameDetailView::reload() { fetch(); }

// Reads the page record again on each call, so a reload asks for the game the store names at that
// moment. The id and status are copied into the lambda and stay as they were when the fetch began.
void GameDetailView::fetch() {
  const auto ticket = load_.start();
  showState();
  const PageData& record = store_.pageData();
  engine::async::guarded([self = QPointer<GameDetailView>(this), &store = store_, id = record.gameId,
                          status = record.gameStatus,
                          ticket] { return applyFetch(self, store.getGameDetail(id, status), ticket); });
}

// Static because the page may be destroyed during the co_await, where a member coroutine would
// resume on a dead `this`. The null check has to come first, as finish() works on the page's own
// load_.
QCoro::Task<void> GameDetailView::applyFetch(QPointer<GameDetailView> self,
                                             QCoro::Task<std::optional<GameDetail>> answer,
                                             engine::store::LoadTicket ticket) {
  std::optional<GameDetail> detail = co_await std::move(answer);
  // The page went away meanwhile, or a newer fetch started.
  if (self.isNull() || !self->load_.finish(ticket, std::move(detail))) co_return;
  self->showState();
}

void GameDetailView::showState() {
  QWidget* next = nullptr;
  if (load_.loading()) {
    next = widgets::makeLoadingState(-1, this);
  } else if (load_.failed()) {
    // The back icon belongs to the loaded content, so the failed state needs its own way back
    // besides the reload.
    next = widgets::makeBackAndReloadState([this] { reload(); }, [this] { store_.back(); }, this);
  } else {
    // The content takes the detail by value and keeps its own copy, independent of later loads in
    // load_.
    content_ = new GameDetailMainView(store_, load_.value(), this);
    next = content_;
  }
  widgets::replacePageBody(body_, next, column_);
}

// draft_ and urls_ are computed from detail_, not from the moved-from parameter, so detail_ has to
// stay declared before them in the class. The page event is sent once per built content, hence
// again after a successful reload. layoutContent() comes last because it moves the back icon and
// the panel.
GameDetailMainView::GameDetailMainView(MainPageStore& store, GameDetail detail, QWidget* parent)
    : QWidget(parent),
      detail_(std::move(detail)),
      draft_(detail_.game.status() == "DRAFT"),
      urls_(carouselUrls(detail_.game)) {
  setObjectName("GameDetailMainView");
  GAEvent::custom("page_loaded", {{"page_name", "play_detail"}}).send();
  auto* back = new widgets::BackWidget({}, this);
  back->setObjectName("backWidget");
  connect(back, &widgets::BackWidget::clicked, this, [&store] { store.back(); });
  panel_ = new InnerProfileView(store, detail_, draft_, this);
  layoutContent();
}

// Depends on the window alone, so it already gives the final width in the constructor, before this
// widget has been given its size.
double GameDetailMainView::calculateWidth() const { return detailImageWidth(windowSizeOf(this)); }

double GameDetailMainView::calculateThumbnailWidth() const { return detailThumbnailWidth(windowSizeOf(this)); }

// `index` has to be valid for urls_: it is not checked here, and makePicture() throws for one
// outside the list.
void GameDetailMainView::selectGame(int index) {
  selected_ = index;
  layoutContent();
}

// The image and thumbnail widths follow the window, so a resize rebuilds the column. Only child
// widgets are moved or sized there, which does not resize this widget again.
void GameDetailMainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

// Works in fractional pixels and rounds only where a widget is placed, so that rounding one
// position does not shift the next.
void GameDetailMainView::layoutContent() {
  const QSizeF window = windowSizeOf(this);
  const double w = calculateWidth();
  const double t = calculateThumbnailWidth();
  // Two fifths of the room left over go before the back icon: 100 px more to spare move everything
  // 40 px to the right. A shortage makes the space smaller than 30.85 in the same way.
  const double leading =
      kMetrics.leadingSpace + (window.width() - widgets::kNavigationWidth - w - kMetrics.rowFixedWidth) / 2.5;
  // Found by its object name, which has to match the one set in the constructor; the result is
  // used without a null check.
  findChild<widgets::BackWidget*>("backWidget")->move(px(leading), px(kMetrics.contentTop));
  const double columnLeft = leading + kMetrics.backSize + kMetrics.backToColumn;
  panel_->move(px(columnLeft + w + kMetrics.columnToPanel), px(kMetrics.contentTop));

  // The old column may hold the very arrow or thumbnail whose click led here, with its callback
  // still running. Deleting it at once would destroy that callback under its own feet, so deletion
  // waits for the event loop, and hide() takes the column off the screen until then.
  if (row_) {
    row_->hide();
    row_->deleteLater();
  }
  auto* mainColumn = new QWidget(this);
  mainColumn->setObjectName("mainColumn");
  row_ = mainColumn;
  auto* column = new QVBoxLayout(mainColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* title = new QWidget(mainColumn);
  title->setFixedSize(px(w), kMetrics.titleHeight);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(0);
  if (draft_) {
    titleRow->addWidget(new DraftBox(title));
    titleRow->addSpacing(kMetrics.draftBoxToName);
  }
  // The badge and its gap come out of the title's width: for a draft in a 520 px column, 520 - (82
  // + 12) = 426 px stay for the name.
  const double nameWidth = draft_ ? w - (kMetrics.draftBoxWidth + kMetrics.draftBoxToName) : w;
  auto* name =
      new widgets::ElidedLabel(QString::fromStdString(detail_.game.name()), {.style = widgets::kPageTitle}, title);
  name->setObjectName("gameName");
  name->setFixedWidth(px(nameWidth));
  titleRow->addWidget(name);
  titleRow->addStretch(1);
  column->addWidget(title);
  column->addSpacing(kMetrics.titleToCarousel);

  const int selected = selected_;
  column->addWidget(new CarouselImage(
      urls_, selected, w, [this](int i) { preGame(i); }, [this](int i) { nextGame(i); }, mainColumn));
  column->addSpacing(kMetrics.carouselToStrip);
  column->addWidget(makeThumbnailStrip(
      urls_, selected, w, t, [this](int i) { selectGame(i); }, mainColumn));
  column->addSpacing(kMetrics.stripToDescription);
  // Trimming serves only the test for a blank description; a real one is shown with its own spaces
  // and line breaks.
  const QString description = QString::fromStdString(detail_.game.description()).trimmed().isEmpty()
                                  ? QString("The creator has not added any descriptions.")
                                  : QString::fromStdString(detail_.game.description());
  auto* text = new QLabel(mainColumn);
  text->setObjectName("description");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setFont(widgets::kBodyText.font());
  text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::cssColor(palette::kDescriptionText)));
  // Escaping has to come before the line breaks are put in: markup typed by the creator then shows
  // as plain characters, while the inserted <br> tags still work.
  text->setText("<p style=\"line-height:150%\">" + description.toHtmlEscaped().replace('\n', "<br>") + "</p>");
  text->setFixedWidth(px(w));
  // Keeps the unformatted description at hand, since the label's own text() returns the HTML.
  text->setProperty("plainText", description);
  column->addWidget(text);
  column->addStretch(1);
  // No layout manages this widget's children, so the column is placed by hand. The floor at 0
  // covers a widget shorter than the top gap: a height of 30 would give 30 - 40 = -10.
  mainColumn->setGeometry(px(columnLeft), px(kMetrics.contentTop), px(w),
                          std::max(0, height() - px(kMetrics.contentTop)));
  // A child added to a parent that is already visible stays hidden until it is shown, as happens
  // after each selection or resize.
  mainColumn->show();
}

// Builds the panel once, from top to bottom. A draft differs in three places: a single line
// replaces the counts, the play button spans the panel, and there is no share icon.
InnerProfileView::InnerProfileView(MainPageStore& store, const GameDetail& detail, bool draft, QWidget* parent)
    : QWidget(parent), store_(store), game_(detail.game), draft_(draft) {
  setObjectName("InnerProfileView");
  setFixedWidth(kMetrics.panelWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(kMetrics.avatarTop);

  auto* avatar = new widgets::MouseEventListener(
      new widgets::AvatarPicture(detail.owner.avatar(), kMetrics.avatarSize, kMetrics.avatarBorder), this);
  avatar->setObjectName("creatorAvatar");
  avatar->setCursor(Qt::PointingHandCursor);
  // The owner and its state are copied into the lambda, because a click comes long after the
  // constructor's `detail` reference has ended.
  connect(avatar, &widgets::MouseEventListener::clicked, this, [this, owner = detail.owner, state = detail.ownerState] {
    store_.switchToPage(PageData{PageEnum::otherProfile, state, "", "", owner});
  });
  column->addWidget(avatar, 0, Qt::AlignLeft);
  column->addSpacing(kMetrics.avatarToNickname);
  QLabel* nickname = widgets::styledLabel(QString::fromStdString(detail.owner.nickname()),
                                          widgets::TextStyle{18, 600, Qt::white}, this);
  nickname->setObjectName("creatorNickname");
  column->addWidget(nickname);
  column->addSpacing(kMetrics.nicknameToCounts);

  if (draft_) {
    column->addWidget(hairline(kMetrics.panelWidth, this));
  } else {
    auto* counts = new QWidget(this);
    counts->setObjectName("countsBox");
    counts->setFixedSize(kMetrics.panelWidth, kMetrics.countsHeight);
    auto* countsColumn = new QVBoxLayout(counts);
    countsColumn->setContentsMargins(0, 0, 0, 0);
    countsColumn->addWidget(hairline(kMetrics.panelWidth, counts));
    countsColumn->addStretch(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    const widgets::TextStyle labelStyle{14, 400, QColor::fromRgba(palette::kWhite60)};
    const widgets::TextStyle numberStyle{20, 600, Qt::white};
    QLabel* visits = widgets::styledLabel(widgets::getNumberText(game_.viewcount()), numberStyle, counts);
    visits->setObjectName("visitCount");
    QLabel* online = widgets::styledLabel(widgets::getNumberText(game_.playercount()), numberStyle, counts);
    online->setObjectName("onlineCount");
    // The order matters to the loop below, which treats the items as two groups of three: number,
    // bar, label.
    const std::vector<QWidget*> items = {
        visits, widgets::styledLabel("|", labelStyle, counts), widgets::styledLabel("Visits", labelStyle, counts),
        online, widgets::styledLabel("|", labelStyle, counts), widgets::styledLabel("Online", labelStyle, counts)};
    // The line keeps its labels and gaps; the two counts get smaller where both would not fit whole.
    double labelsWidth = 4 * kMetrics.countGap + kMetrics.countsApart;
    // Starts from the fixed gaps, 4 x 6 + 50 = 74, and adds the bars and words, whose font never
    // shrinks.
    for (QWidget* item : items) {
      if (item != visits && item != online) labelsWidth += item->sizeHint().width();
    }
    // Both numbers are measured together and get the same font, so they stay equally large. If the
    // bars and words take 90 px, the numbers have 260 - (74 + 90) - 2 = 94 px to share.
    const QFont numberFont = fittedFont(numberStyle.font(), {visits->text(), online->text()},
                                        kMetrics.panelWidth - labelsWidth - kMetrics.countRounding);
    visits->setFont(numberFont);
    online->setFont(numberFont);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The wide gap goes before the fourth item, where the second group begins. The small gap
      // follows items 0, 1, 3 and 4, the four counted in labelsWidth; changing one place means
      // changing the other.
      if (i == 3) line->addSpacing(kMetrics.countsApart);
      line->addWidget(items[i]);
      if (i % 3 != 2) line->addSpacing(kMetrics.countGap);
    }
    line->addStretch(1);
    countsColumn->addLayout(line);
    countsColumn->addStretch(1);
    countsColumn->addWidget(hairline(kMetrics.panelWidth, counts));
    column->addWidget(counts);
  }
  column->addSpacing(kMetrics.countsToUpdated);
  QLabel* updated =
      widgets::styledLabel("Last Updated: " + dateText(game_.updatedtime()), widgets::kSecondaryText, this);
  updated->setObjectName("lastUpdated");
  column->addWidget(updated);
  column->addSpacing(kMetrics.updatedToPlay);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  // For a published game 185 px and the gap of 20 leave 55 of the panel's 260 px for the share
  // icon.
  auto* playButton = new widgets::ConfirmButton("Play",
                                                {.width = draft_ ? kMetrics.panelWidth : kMetrics.playWidth,
                                                 .height = kMetrics.playHeight,
                                                 .radius = kMetrics.playRadius,
                                                 .labelStyle = widgets::kButtonLabel},
                                                this);
  playButton->setObjectName("playButton");
  connect(playButton, &widgets::ConfirmButton::clicked, this, [this] { play(); });
  buttons->addWidget(playButton);
  if (!draft_) {
    buttons->addSpacing(kMetrics.playToShare);
    auto* shareButton = new widgets::ShareIcon(this);
    shareButton->setObjectName("shareIcon");
    connect(shareButton, &widgets::ShareIcon::clicked, this, [this] { share(); });
    buttons->addWidget(shareButton);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  // The parent only moves the panel and has no layout to size it, so the panel takes the height
  // its content needs here.
  adjustSize();
}

// launching_ stays set from the click until launch() has its answer, so further clicks meanwhile
// do nothing. The early return for a running launcher has to clear it itself, as launch() is never
// reached there.
void InnerProfileView::play() {
  if (launching_) return;
  launching_ = true;
  if (store_.launcherRunning()) {
    widgets::Toast::toast(this, "Launcher is running.", widgets::NotificationType::warning, 190);
    launching_ = false;
    return;
  }
  engine::async::guarded([self = QPointer<InnerProfileView>(this), &store = store_, id = game_.id(), draft = draft_] {
    return launch(self, store.launchLauncher(id, draft));
  });
}

// Static with a QPointer, since the panel may be gone when the launcher answers; in that case
// neither the window is minimized nor a toast shown.
QCoro::Task<void> InnerProfileView::launch(QPointer<InnerProfileView> self, QCoro::Task<bool> started) {
  const bool ok = co_await std::move(started);
  if (self.isNull()) co_return;
  if (ok) {
    engine::window_frame::minimize(self->window());
  } else {
    widgets::Toast::toast(self, "Launcher did not start correctly, please try again.",
                          widgets::NotificationType::warning, 385);
  }
  // Cleared after a success too, so the game can be started again once the user brings the window
  // back.
  self->launching_ = false;
}

// Reached only from the share icon, which drafts do not have. The link replaces whatever the
// clipboard held before.
void InnerProfileView::share() {
  const std::string link = gameWebLink(configuration().environment(), game_.id());
  QGuiApplication::clipboard()->setText(QString::fromStdString(link));
  widgets::Toast::toast(this, "Link copied to clipboard.", widgets::NotificationType::success, 218);
}

// Shows nothing of its own and only sends the user on to the game detail page.
ShareGameView::ShareGameView(MainPageStore& store, QWidget* parent) : QWidget(parent) {
  setObjectName("ShareGameView");
  // Writing the page while the main view is still building this one would rebuild it from inside
  // its own build: the write waits for the loop's next turn.
  QTimer::singleShot(0, this, [&store] { store.setPage(PageEnum::gameDetail); });
}

}  // namespace dorvel::main_view
