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
#include "dorvel/widgets/toast.h"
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

constexpr double kTop = 40;
constexpr double kBackSize = 32;
constexpr double kAfterBack = 28.9;
constexpr double kBeforePanel = 40;
constexpr int kCountGap = 6;       // around the bar after a count
constexpr int kCountsApart = 50;   // between the visits and the online count
constexpr int kCountRounding = 2;  // each count's label rounds its text's width up to a whole pixel

// `font`, made smaller where need be so that `texts` side by side take at most `room` pixels; never
// larger than it was.
QFont fittedFont(QFont font, const QStringList& texts, double room) {
  const auto widthIn = [&texts](const QFont& shown) {
    const QFontMetricsF metrics(shown);
    double width = 0;
    for (const QString& text : texts) width += metrics.horizontalAdvance(text);
    return width;
  };
  const double natural = widthIn(font);
  if (natural <= room || natural <= 0) return font;
  // Widths grow about in step with the size; hinting may round up, so step down until it fits.
  int size = std::max(1, static_cast<int>(font.pixelSize() * room / natural));
  font.setPixelSize(size);
  while (size > 1 && widthIn(font) > room) font.setPixelSize(--size);
  return font;
}
constexpr int kPanelWidth = 260;

int px(double value) { return static_cast<int>(std::lround(value)); }

QSizeF windowSizeOf(const QWidget* widget) { return QSizeF(widget->window()->size()); }

// A picture of the carousel or the strip: the space's image, or the drawn stand-in when it has none.
QWidget* makePicture(const std::vector<std::string>& urls, int index, QWidget* parent) {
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
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (veiled_) painter.fillRect(rect(), QColor::fromRgba(palette::kLightVeil));
    painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  bool veiled_;
};

// The main image; the arrows show while the pointer is over it.
class CarouselImage : public QWidget {
 public:
  CarouselImage(const std::vector<std::string>& urls, int selected, double width, std::function<void(int)> previous,
                std::function<void(int)> next, QWidget* parent)
      : QWidget(parent) {
    setObjectName("carouselImage");
    setFixedSize(px(width), px(widgets::kImageRatio * width));
    QWidget* picture = makePicture(urls, selected, this);
    picture->setGeometry(rect());
    (new PictureFrame(false, this))->setGeometry(rect());
    const int arrowTop = px(widgets::kImageRatio * width / 2 - 11);
    const int count = static_cast<int>(urls.size());
    if (count > 0 && selected != 0) {
      previous_ = new widgets::IconWidget(styles::VectorIcons::pre_game(), 22, this);
      previous_->setObjectName("previousArrow");
      previous_->setCursor(Qt::PointingHandCursor);
      previous_->move(13, arrowTop);
      connect(previous_, &widgets::IconWidget::clicked, this, [previous, selected] { previous(selected); });
    }
    if (count > 0 && selected != count - 1) {
      next_ = new widgets::IconWidget(styles::VectorIcons::next_game(), 22, this);
      next_->setObjectName("nextArrow");
      next_->setCursor(Qt::PointingHandCursor);
      next_->move(this->width() - 13 - 22, arrowTop);
      connect(next_, &widgets::IconWidget::clicked, this, [next, selected] { next(selected); });
    }
    setHovered(underMouse());
  }

  void setHovered(bool hovered) {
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
  if (urls.empty()) {
    auto* thumbnail = new Thumbnail(nullptr, strip);
    thumbnail->setObjectName("thumbnail");
    thumbnail->setGeometry(QRect(QPoint(0, 0), thumbnailSize));
    makePicture(urls, 0, thumbnail)->setGeometry(thumbnail->rect());
    return strip;
  }
  const int count = static_cast<int>(urls.size());
  const ThumbnailWindow shown = thumbnailWindow(count, selected, width, thumbnailWidth);
  for (int i = 0; i < kShownThumbnails && shown.first + i < count; ++i) {
    const int index = shown.first + i;
    auto* thumbnail = new Thumbnail([select, index] { select(index); }, strip);
    thumbnail->setObjectName("thumbnail");
    thumbnail->setProperty("imageIndex", index);
    thumbnail->setGeometry(QRect(QPoint(px(i * (thumbnailWidth + kThumbnailGap) + shown.offset), 0), thumbnailSize));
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
    setFixedSize(82, 32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::kAmber), 1));
    painter.setBrush(QColor::fromRgba(palette::kAmberTint));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(widgets::TextStyle{16, 700, QColor::fromRgba(palette::kAmber)}.font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, "DRAFT");
  }
};

// A horizontal hairline `width` wide.
QWidget* hairline(int width, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(width, 1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(palette::kDetailHairline));
  line->setPalette(palette);
  return line;
}

QString dateText(const google::protobuf::Timestamp& time) {
  return QString::fromStdString(dateTimeToUtcYYYYMMDD(QDateTime::fromMSecsSinceEpoch(box::toMilliseconds(time))));
}

}  // namespace

GameDetailView::GameDetailView(QWidget* parent) : QWidget(parent) {
  setObjectName("GameDetailView");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  load_.value().owner = globalStore().currentUser();
  fetch();
}

void GameDetailView::reload() { fetch(); }

void GameDetailView::fetch() {
  const auto ticket = load_.start();
  showState();
  const PageData& record = mainPageStore().pageData();
  engine::async::guarded([self = QPointer<GameDetailView>(this), id = record.gameId, status = record.gameStatus,
                          ticket] { return applyFetch(self, mainPageStore().getGameDetail(id, status), ticket); });
}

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
    next = widgets::makeBackAndReloadState([this] { reload(); }, [] { mainPageStore().back(); }, this);
  } else {
    content_ = new GameDetailMainView(load_.value(), this);
    next = content_;
  }
  widgets::replacePageBody(body_, next, column_);
}

GameDetailMainView::GameDetailMainView(GameDetail detail, QWidget* parent)
    : QWidget(parent),
      detail_(std::move(detail)),
      draft_(detail_.game.status() == "DRAFT"),
      urls_(carouselUrls(detail_.game)) {
  setObjectName("GameDetailMainView");
  GAEvent::custom("page_loaded", {{"page_name", "play_detail"}}).send();
  auto* back = new widgets::BackWidget({}, this);
  back->setObjectName("backWidget");
  connect(back, &widgets::BackWidget::clicked, this, [] { mainPageStore().back(); });
  panel_ = new InnerProfileView(detail_, draft_, this);
  layoutContent();
}

double GameDetailMainView::calculateWidth() const { return detailImageWidth(windowSizeOf(this)); }

double GameDetailMainView::calculateThumbnailWidth() const { return detailThumbnailWidth(windowSizeOf(this)); }

void GameDetailMainView::selectGame(int index) {
  selected_ = index;
  layoutContent();
}

void GameDetailMainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

void GameDetailMainView::layoutContent() {
  const QSizeF window = windowSizeOf(this);
  const double w = calculateWidth();
  const double t = calculateThumbnailWidth();
  const double leading = 30.85 + (window.width() - 180 - w - 459) / 2.5;
  findChild<widgets::BackWidget*>("backWidget")->move(px(leading), px(kTop));
  const double columnLeft = leading + kBackSize + kAfterBack;
  panel_->move(px(columnLeft + w + kBeforePanel), px(kTop));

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
  title->setFixedSize(px(w), 32);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(0);
  if (draft_) {
    titleRow->addWidget(new DraftBox(title));
    titleRow->addSpacing(12);
  }
  const double nameWidth = draft_ ? w - 94 : w;
  auto* name =
      new widgets::ElidedLabel(QString::fromStdString(detail_.game.name()), {.style = widgets::kPageTitle}, title);
  name->setObjectName("gameName");
  name->setFixedWidth(px(nameWidth));
  titleRow->addWidget(name);
  titleRow->addStretch(1);
  column->addWidget(title);
  column->addSpacing(19);

  const int selected = selected_;
  column->addWidget(new CarouselImage(
      urls_, selected, w, [this](int i) { preGame(i); }, [this](int i) { nextGame(i); }, mainColumn));
  column->addSpacing(14);  // 13.71
  column->addWidget(makeThumbnailStrip(
      urls_, selected, w, t, [this](int i) { selectGame(i); }, mainColumn));
  column->addSpacing(22);
  const QString description = QString::fromStdString(detail_.game.description()).trimmed().isEmpty()
                                  ? QString("The creator has not added any descriptions.")
                                  : QString::fromStdString(detail_.game.description());
  auto* text = new QLabel(mainColumn);
  text->setObjectName("description");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setFont(widgets::kBodyText.font());
  text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::cssColor(palette::kDescriptionText)));
  text->setText("<p style=\"line-height:150%\">" + description.toHtmlEscaped().replace('\n', "<br>") + "</p>");
  text->setFixedWidth(px(w));
  text->setProperty("plainText", description);
  column->addWidget(text);
  column->addStretch(1);
  mainColumn->setGeometry(px(columnLeft), px(kTop), px(w), std::max(0, height() - px(kTop)));
  mainColumn->show();
}

InnerProfileView::InnerProfileView(const GameDetail& detail, bool draft, QWidget* parent)
    : QWidget(parent), game_(detail.game), draft_(draft) {
  setObjectName("InnerProfileView");
  setFixedWidth(kPanelWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(53);

  auto* avatar = new widgets::MouseEventListener(new widgets::AvatarPicture(detail.owner.avatar(), 56, 2), this);
  avatar->setObjectName("creatorAvatar");
  avatar->setCursor(Qt::PointingHandCursor);
  connect(avatar, &widgets::MouseEventListener::clicked, this, [owner = detail.owner, state = detail.ownerState] {
    mainPageStore().switchToPage(PageData{PageEnum::otherProfile, state, "", "", owner});
  });
  column->addWidget(avatar, 0, Qt::AlignLeft);
  column->addSpacing(12);
  QLabel* nickname = widgets::styledLabel(QString::fromStdString(detail.owner.nickname()),
                                          widgets::TextStyle{18, 600, Qt::white}, this);
  nickname->setObjectName("creatorNickname");
  column->addWidget(nickname);
  column->addSpacing(30);

  if (draft_) {
    column->addWidget(hairline(kPanelWidth, this));
  } else {
    auto* counts = new QWidget(this);
    counts->setObjectName("countsBox");
    counts->setFixedSize(kPanelWidth, 101);
    auto* countsColumn = new QVBoxLayout(counts);
    countsColumn->setContentsMargins(0, 0, 0, 0);
    countsColumn->addWidget(hairline(kPanelWidth, counts));
    countsColumn->addStretch(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    const widgets::TextStyle labelStyle{14, 400, QColor::fromRgba(palette::kWhite60)};
    const widgets::TextStyle numberStyle{20, 600, Qt::white};
    QLabel* visits = widgets::styledLabel(widgets::getNumberText(game_.viewcount()), numberStyle, counts);
    visits->setObjectName("visitCount");
    QLabel* online = widgets::styledLabel(widgets::getNumberText(game_.playercount()), numberStyle, counts);
    online->setObjectName("onlineCount");
    const std::vector<QWidget*> items = {
        visits, widgets::styledLabel("|", labelStyle, counts), widgets::styledLabel("Visits", labelStyle, counts),
        online, widgets::styledLabel("|", labelStyle, counts), widgets::styledLabel("Online", labelStyle, counts)};
    // The line keeps its labels and gaps; the two counts get smaller where both would not fit whole.
    double labelsWidth = 4 * kCountGap + kCountsApart;
    for (QWidget* item : items) {
      if (item != visits && item != online) labelsWidth += item->sizeHint().width();
    }
    const QFont numberFont =
        fittedFont(numberStyle.font(), {visits->text(), online->text()}, kPanelWidth - labelsWidth - kCountRounding);
    visits->setFont(numberFont);
    online->setFont(numberFont);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i == 3) line->addSpacing(kCountsApart);
      line->addWidget(items[i]);
      if (i % 3 != 2) line->addSpacing(kCountGap);
    }
    line->addStretch(1);
    countsColumn->addLayout(line);
    countsColumn->addStretch(1);
    countsColumn->addWidget(hairline(kPanelWidth, counts));
    column->addWidget(counts);
  }
  column->addSpacing(13);
  QLabel* updated =
      widgets::styledLabel("Last Updated: " + dateText(game_.updatedtime()), widgets::kSecondaryText, this);
  updated->setObjectName("lastUpdated");
  column->addWidget(updated);
  column->addSpacing(153);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  auto* playButton = new widgets::ConfirmButton(
      "Play", {.width = draft_ ? 260 : 185, .height = 40, .radius = 50, .labelStyle = widgets::kButtonLabel}, this);
  playButton->setObjectName("playButton");
  connect(playButton, &widgets::ConfirmButton::clicked, this, [this] { play(); });
  buttons->addWidget(playButton);
  if (!draft_) {
    buttons->addSpacing(20);
    auto* shareButton = new widgets::ShareIcon(this);
    shareButton->setObjectName("shareIcon");
    connect(shareButton, &widgets::ShareIcon::clicked, this, [this] { share(); });
    buttons->addWidget(shareButton);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  adjustSize();
}

void InnerProfileView::play() {
  if (launching_) return;
  launching_ = true;
  if (mainPageStore().launcherRunning()) {
    widgets::Toast::toast(this, "Launcher is running.", widgets::NotificationType::warning, 190);
    launching_ = false;
    return;
  }
  engine::async::guarded([self = QPointer<InnerProfileView>(this), id = game_.id(), draft = draft_] {
    return launch(self, mainPageStore().launchLauncher(id, draft));
  });
}

QCoro::Task<void> InnerProfileView::launch(QPointer<InnerProfileView> self, QCoro::Task<bool> started) {
  const bool ok = co_await std::move(started);
  if (self.isNull()) co_return;
  if (ok) {
    engine::window_frame::minimize(self->window());
  } else {
    widgets::Toast::toast(self, "Launcher did not start correctly, please try again.",
                          widgets::NotificationType::warning, 385);
  }
  self->launching_ = false;
}

void InnerProfileView::share() {
  const std::string link = gameWebLink(configuration().environment(), game_.id());
  QGuiApplication::clipboard()->setText(QString::fromStdString(link));
  widgets::Toast::toast(this, "Link copied to clipboard.", widgets::NotificationType::success, 218);
}

ShareGameView::ShareGameView(QWidget* parent) : QWidget(parent) {
  setObjectName("ShareGameView");
  // Writing the page while the main view is still building this one would rebuild it from inside
  // its own build: the write waits for the loop's next turn.
  QTimer::singleShot(0, this, [] { mainPageStore().setPage(PageEnum::gameDetail); });
}

}  // namespace dorvel::main_view
