/*
 * Builds the form dialog in which a space's name, player limit, screenshots and description are
 * edited, either to be saved or to be published. The dialog owns the list of shared screenshot
 * records, and the grid, its cards and the add tile work on that same list, so a change is made on
 * the records first and then shown by a refresh. A picked file is checked, listed as uploading,
 * uploaded and given its addresses. Saving copies the form's values, sends them to the store and,
 * after success, writes them into the shared version records. The waiting steps are static
 * coroutines with guarded pointers, since the dialog or a card can go away meanwhile.
 */
#include "dorvel/view/main_view/space_view/space_info.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/screenshot/image_converter.h"
#include "dorvel/styles/icons.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/view/feedback_view.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include <QCoro/QCoroFuture>

namespace dorvel::main_view {

namespace {

// These colours are AARRGGBB: a leading 0x99 is 153 of 255, so 60% opaque, and 0xCC is 80%.
constexpr QRgb kAmber = 0xFFFFC200;
constexpr QRgb kMutedWhite = 0x99FFFFFF;
constexpr QRgb kVeil = 0xCC000000;
constexpr QRgb kRequired = 0xFFFF4D4F;
// The cell is 12 px wider and 10 px higher than the picture, which sits at its lower left. That
// margin leaves room for the delete control at the top right corner, and is also the gap between
// cards, as the rows have no spacing of their own.
constexpr int kCellWidth = 152;
constexpr int kCellHeight = 73;
constexpr QSize kPicture{140, 63};
constexpr int kMaxNameLength = 64;
constexpr int kMaxDescriptionLength = 500;
constexpr int kMinPlayers = 2;
constexpr int kMaxPlayers = 30;

// Fills the target and crops what sticks out, evenly on both sides. A 1000x1000 image for a 140x63
// target scales to 140x140, a factor of 0.14, so the source part is 1000x450 starting at (0, 275).
// A null image draws nothing, which also keeps its zero width out of the division.
void drawCover(QPainter& painter, const QImage& image, const QRectF& target) {
  if (image.isNull()) return;
  const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
  const double factor = scaled.width() / image.width();
  const QSizeF sourceSize(target.width() / factor, target.height() / factor);
  const QRectF source(QPointF((image.width() - sourceSize.width()) / 2, (image.height() - sourceSize.height()) / 2),
                      sourceSize);
  painter.drawImage(target, image, source);
}

// A small control that paints itself with `paint`.
class PaintedControl : public widgets::HoverControl {
 public:
  // The paint function runs on each repaint for as long as the control lives, so whatever it
  // captures by reference or pointer must live as long. A hover change triggers a repaint, which
  // lets the function choose its colours from the control's state.
  PaintedControl(QSize size, std::function<void(QPainter&, const PaintedControl&)> paint, QWidget* parent)
      : widgets::HoverControl(parent), paint_(std::move(paint)) {
    setFixedSize(size);
    connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_(painter, *this);
  }

 private:
  std::function<void(QPainter&, const PaintedControl&)> paint_;
};

// The form's scroll area has no frame and so draws no focus, which the first click into the form
// gives it: the default would repaint the whole form then.
class FormScrollArea : public QScrollArea {
 protected:
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
};

QLabel* fieldLabel(const QString& text) { return widgets::styledLabel(text, {16, 500, Qt::white}); }

// Returned without a parent: the layout that takes the dot gives it one. It lets mouse events
// through, so it doesn't act as a control.
QWidget* requiredMark() {
  auto* dot = new PaintedControl(
      {6, 6},
      [](QPainter& painter, const PaintedControl& self) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kRequired));
        painter.drawEllipse(QRectF(self.rect()));
      },
      nullptr);
  dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  return dot;
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// Each entry gets the same mime type, whatever its address looks like, and the order of the
// addresses is kept.
std::vector<Media> mediaOf(const std::vector<std::string>& urls) {
  std::vector<Media> media;
  for (const std::string& url : urls) {
    Media one;
    one.set_url(url);
    one.set_mime("image/jpeg");
    media.push_back(std::move(one));
  }
  return media;
}

// Clearing first makes this a replacement, so saving twice does not double the list. An empty list
// of addresses leaves the field empty.
void refill(google::protobuf::RepeatedPtrField<Media>* field, const std::vector<std::string>& urls) {
  field->Clear();
  for (Media& media : mediaOf(urls)) *field->Add() = std::move(media);
}

}  // namespace

ScreenShotServices storeScreenShotServices() {
  // The same upload and file dialog as the feedback screenshots.
  FeedbackServices feedback = storeFeedbackServices();
  return ScreenShotServices{std::move(feedback.uploadFiles), std::move(feedback.pickFile)};
}

// Splits card indexes into rows of at most 4, 5 and then the rest; the first row is shorter
// because the add tile stands in it. Ten cards give {0,1,2,3}, {4,5,6,7,8} and {9}. Zero cards
// still give one empty row, which keeps the row with the add tile alive in placeCards().
std::vector<std::vector<int>> screenShotRows(int count) {
  std::vector<std::vector<int>> rows(1);
  for (int index = 0; index < count; ++index) {
    const std::size_t row = index < 4 ? 0 : index < 9 ? 1 : 2;
    if (rows.size() <= row) rows.resize(row + 1);
    rows[row].push_back(index);
  }
  return rows;
}

// One, two or three cell heights of 73. The limits 4 and 9 must match those of screenShotRows(),
// or the fixed height would cut off a row or leave an empty one.
int screenShotGridHeight(int count) { return count <= 4 ? 73 : count <= 9 ? 146 : 219; }

// The slanted band across the top right corner that carries the word "Featured". For a width of
// 140 it runs from (59,0) and (95,0) down to (140,25) and (140,45). Both long edges fall by about
// 29 degrees, which is why the text on it is turned by 30.
QPolygonF featureClipper(double width) {
  return QPolygonF({QPointF(width / 2 - 11, 0), QPointF(width / 2 + 25, 0), QPointF(width, 25), QPointF(width, 45),
                    QPointF(width / 2 - 11, 0)});
}

// One decimal is always shown: 0.4567 gives "45.7%" and 1 gives "100.0%".
QString progressText(double fraction) { return QString::number(fraction * 100, 'f', 1) + "%"; }

// --- SpaceScreenShotCard ---

SpaceScreenShotCard::SpaceScreenShotCard(ScreenShotRef entity, std::function<void(const ScreenShotRef&)> onSetFeatured,
                               std::function<void(const ScreenShotRef&)> onDelete, QWidget* parent)
    : widgets::HoverControl(parent),
      entity_(std::move(entity)),
      shownUploading_(entity_->isUploading),
      shownFeatured_(entity_->isFeatured) {
  setObjectName("screenShotCard");
  setFixedSize(kCellWidth, kCellHeight);
  // Only a record that is uploading now has a feed to follow. The record's upload state and
  // progress must therefore be set before the grid makes its card.
  if (entity_->isUploading && entity_->progress) {
    progressSubscription_ = entity_->progress->listen([this](double fraction) {
      // Clamping keeps the shown text between 0.0% and 100.0%, whatever the feed reports.
      progress_ = std::clamp(fraction, 0.0, 1.0);
      // Only this card: the dialog around it stays as it is.
      update();
    });
  } else {
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  delete_ = new PaintedControl(
      {24, 24},
      [](QPainter& painter, const PaintedControl&) {
        styles::paintColoredIcon(painter, styles::ColoredIcons::delete_screent_shot(), {0, 0}, 24, 1.5);
      },
      this);
  delete_->setObjectName("deleteScreenShot");
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->move(kCellWidth - 24, 0);
  // The copy of the record also keeps it alive while the callback takes it out of the list.
  connect(delete_, &HoverControl::clicked, this, [this, onDelete = std::move(onDelete)] {
    const ScreenShotRef entity = entity_;  // the grid lets this card go
    if (onDelete) onDelete(entity);
  });
  featureBar_ = new PaintedControl(
      {kPicture.width(), 18},
      [](QPainter& painter, const PaintedControl& self) {
        painter.fillRect(self.rect(), QColor::fromRgba(kVeil));
        painter.setFont(widgets::TextStyle{10, 400}.font());
        painter.setPen(QColor(0xBB, 0xBB, 0xBB));
        painter.drawText(self.rect(), Qt::AlignCenter, QStringLiteral("Set as featured"));
      },
      this);
  featureBar_->setObjectName("setAsFeatured");
  featureBar_->setCursor(Qt::PointingHandCursor);
  featureBar_->move(0, kCellHeight - 18);
  connect(featureBar_, &HoverControl::clicked, this, [this, onSetFeatured = std::move(onSetFeatured)] {
    const ScreenShotRef entity = entity_;
    if (onSetFeatured) onSetFeatured(entity);
  });
  connect(this, &HoverControl::hoveredChanged, this, &SpaceScreenShotCard::showHoverControls);
  // Called once by hand, since no hover change has been signalled yet and both controls would
  // otherwise show from the start.
  showHoverControls();
  engine::async::fireAndForget(loadPicture(QPointer<SpaceScreenShotCard>(this), entity_->localPath, entity_->defaultUrl));
}

// Brings the card in line with its record, which others change in place. The shown flags remember
// what was last displayed; without them the card could not tell that anything changed, and with
// them a refresh of the grid leaves unchanged cards unpainted.
void SpaceScreenShotCard::sync() {
  if (entity_->isUploading == shownUploading_ && entity_->isFeatured == shownFeatured_) return;
  if (shownUploading_ && !entity_->isUploading) {
    // The feed has ended; the picture already shows, so only the address is new.
    progressSubscription_.cancel();
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  shownUploading_ = entity_->isUploading;
  shownFeatured_ = entity_->isFeatured;
  showHoverControls();
  update();
}

// While the upload runs neither control shows, so a picture can't be deleted or featured from its
// card before it has addresses. A featured card offers only deletion.
void SpaceScreenShotCard::showHoverControls() {
  const bool active = hovered() && !entity_->isUploading;
  delete_->setVisible(active);
  featureBar_->setVisible(active && !entity_->isFeatured);
}

// The arguments are taken by value because the coroutine outlives the constructor that starts it.
// A local file wins over the address, so a freshly picked picture appears before its upload ends
// and isn't loaded again afterwards. With neither, the picture stays null and the card shows its
// plain background.
QCoro::Task<> SpaceScreenShotCard::loadPicture(QPointer<SpaceScreenShotCard> card, QString localPath, std::string url) {
  QImage picture;
  if (!localPath.isEmpty()) {
    // Read off the UI loop: a 12-megapixel JPEG would stall it otherwise.
    auto decoding = screenshot::readCover(localPath, kPicture);
    picture = (co_await decoding).image;
  } else if (!url.empty()) {
    const CachedImage source(url);
    auto loading = source.load();
    picture = (co_await std::move(loading)).image;
  }
  // The card may have been deleted during the wait; the guarded pointer is then null and the
  // result is dropped.
  if (!card) co_return;
  card->picture_ = std::move(picture);
  card->update();
}

void SpaceScreenShotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The picture lies at (0, 10) with a size of 140x63, leaving the strip above and the strip to
  // the right of it free.
  const QRectF picture(0, kCellHeight - kPicture.height(), kPicture.width(), kPicture.height());
  QPainterPath rounded;
  rounded.addRoundedRect(picture, 4, 4);
  // The clip rounds off everything drawn inside the picture. Each of the two branches below ends
  // with the matching restore(), so the outline at the end is drawn without the clip.
  painter.save();
  painter.setClipPath(rounded);
  painter.fillRect(picture, QColor(255, 255, 255, 15));
  drawCover(painter, picture_, picture);
  if (entity_->isUploading) {
    const double veil = veilHeight();
    // The veil stands on the picture's bottom edge, so a change of its height moves only its upper
    // edge.
    painter.fillRect(QRectF(picture.left(), picture.bottom() - veil, picture.width(), veil), QColor::fromRgba(kVeil));
    painter.restore();
    painter.setFont(widgets::TextStyle{10, 400}.font());
    painter.setPen(Qt::white);
    // The box is 152 - 64 = 88 px wide and the text is aligned right, so the percent sign stays in
    // place while the digits before it change in number.
    painter.drawText(QRectF(0, 40, width() - 64, 14), Qt::AlignRight | Qt::AlignVCenter, progressText(progress_));
  } else {
    if (entity_->isFeatured) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(kVeil));
      painter.drawPolygon(featureClipper(picture.width()).translated(picture.topLeft()));
      painter.save();
      const QFont font = widgets::TextStyle{10, 500}.font();
      const QFontMetricsF metrics(font);
      const double textWidth = metrics.horizontalAdvance("Featured");
      // The width is fixed to the cell width, so the bracket is 0 and the text's centre lies 9 px
      // plus half its width from the picture's right edge. The text is then drawn around the
      // origin, which makes the rotation turn it about its own middle.
      const QPointF centre(picture.right() - (kCellWidth - width()) - 9 - textWidth / 2,
                           picture.top() + 21 - 10 + metrics.height() / 2);
      painter.translate(centre);
      painter.rotate(30);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRectF(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height()), Qt::AlignCenter,
                       QStringLiteral("Featured"));
      painter.restore();
    }
    painter.restore();
  }
  painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(picture.adjusted(0.5, 0.5, 0.5, 0.5), 4, 4);
}

// --- NewScreenShotCard ---

NewScreenShotCard::NewScreenShotCard(const ScreenShots& screenShots, std::function<void(QString)> onAdd,
                                     std::function<QString()> pickFile, QWidget* parent)
    : widgets::HoverControl(parent), screenShots_(screenShots), onAdd_(std::move(onAdd)), pickFile_(std::move(pickFile)) {
  setObjectName("newScreenShotCard");
  setFixedSize(kCellWidth, kCellHeight);
  setCursor(Qt::PointingHandCursor);
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
  connect(this, &HoverControl::clicked, this, &NewScreenShotCard::add);
}

// The limit is checked before the file dialog opens, so nobody picks a file in vain. Pictures
// still uploading count too, as they are in the list from the start of their upload.
void NewScreenShotCard::add() {
  if (static_cast<int>(screenShots_.size()) >= kMaxScreenShots) {
    widgets::Toast::toast(this, QStringLiteral("You can\u2019t upload more than 10 screenshots."),
                          widgets::NotificationType::warning, 345);
    return;
  }
  const QString path = pickFile_ ? pickFile_() : QString();
  log("picked one file path=" + escapeForLog(path.toStdString(), 300));
  // An empty path means that nothing was picked, and the list stays as it is.
  if (path.isEmpty() || !onAdd_) return;
  onAdd_(path);
  update();
}

void NewScreenShotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half pixel puts the 1 px outline on pixel centres, so it is drawn sharp instead of spread
  // over two pixels.
  const QRectF tile(0.5, kCellHeight - kPicture.height() + 0.5, kPicture.width() - 1, kPicture.height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(hovered() ? 0x19CECECE : 0x0FCECECE));
  painter.drawRoundedRect(tile, 8, 8);
  painter.setPen(QPen(QColor(255, 255, 255, 51), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(widgets::dashedOutline(tile.size(), widgets::BorderType::RRect, 8).translated(tile.topLeft()));
  const QFont font = widgets::TextStyle{10, 400}.font();
  const QFontMetricsF metrics(font);
  // Centres the icon (22), a gap (10) and the text as one block. With a text height of 12 the
  // block is 44 high in a tile of 62, so it starts 9 px below the tile's top, and the text starts
  // 32 px below that.
  const double top = tile.top() + (tile.height() - (22 + 10 + metrics.height())) / 2;
  styles::paintColoredIcon(painter, styles::ColoredIcons::new_screen_shot(), QPointF(tile.center().x() - 11, top), 22,
                           1.5);
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(kMutedWhite));
  painter.drawText(QRectF(tile.left(), top + 32, tile.width(), metrics.height()), Qt::AlignHCenter,
                   QStringLiteral("1440*648px"));
}

// --- ScreenShotsView ---

ScreenShotsView::ScreenShotsView(ScreenShots& screenShots, std::function<void(const ScreenShotRef&)> onDelete,
                                 std::function<void(QString)> onAdd, std::function<QString()> pickFile,
                                 QWidget* parent)
    : QWidget(parent),
      screenShots_(screenShots),
      onDelete_(std::move(onDelete)),
      onAdd_(std::move(onAdd)),
      pickFile_(std::move(pickFile)) {
  setObjectName("screenShotsView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rows_ = new QWidget;
  column_ = new QVBoxLayout(rows_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The first row must exist before refresh(): it holds the add tile, and cards are placed into
  // rows that are already there.
  addRow();
  layout->addWidget(rows_);
  refresh();
}

// Clearing all flags first leaves exactly one featured picture. The list keeps its order here; the
// featured one moves to the front only in the addresses that are saved.
void ScreenShotsView::setThumbnail(const ScreenShotRef& entity) {
  for (const ScreenShotRef& each : screenShots_) each->isFeatured = false;
  entity->isFeatured = true;
  refresh();
}

// Each row ends with a stretch, and placeCards() relies on it being the last item when it works
// out where to insert. Only the first row gets the required mark and the add tile.
void ScreenShotsView::addRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  if (rowLayouts_.empty()) {
    row->addWidget(requiredMark(), 0, Qt::AlignVCenter);
    row->addSpacing(4);
    addTile_ = new NewScreenShotCard(screenShots_, onAdd_, pickFile_);
    row->addWidget(addTile_);
  } else {
    row->addSpacing(8);
  }
  row->addStretch(1);
  column_->addLayout(row);
  rowLayouts_.push_back(row);
}

// Matches the cards to the records by identity. A record that already has a card keeps it, so its
// loaded picture and hover state survive; a new record gets a new card; cards whose record has
// left the list are removed. Call it after each change to the list or to a record's flags.
void ScreenShotsView::refresh() {
  std::vector<SpaceScreenShotCard*> cards;
  cards.reserve(screenShots_.size());
  auto setFeatured = [this](const ScreenShotRef& entity) { setThumbnail(entity); };
  for (const ScreenShotRef& entity : screenShots_) {
    const auto kept = std::find_if(cards_.begin(), cards_.end(), [&entity](const SpaceScreenShotCard* card) {
      return card && card->entity() == entity;
    });
    if (kept == cards_.end()) {
      cards.push_back(new SpaceScreenShotCard(entity, setFeatured, onDelete_, rows_));
      continue;
    }
    (*kept)->sync();
    // Emptying the old slot marks the card as kept, so that what remains non-null in cards_
    // afterwards is exactly what has to go.
    cards.push_back(std::exchange(*kept, nullptr));
  }
  for (SpaceScreenShotCard* gone : cards_) {
    if (!gone) continue;
    // The card's row is not recorded, so it is taken out of each row; a layout that doesn't hold
    // the widget ignores the call.
    for (QHBoxLayout* row : rowLayouts_) row->removeWidget(gone);
    // Later: the card may be running its own delete control's click.
    gone->hide();
    gone->deleteLater();
  }
  cards_ = std::move(cards);
  placeCards();
  // Both heights are fixed anew, so the form's layout moves the fields below when a row is added
  // or dropped.
  const int height = screenShotGridHeight(static_cast<int>(cards_.size()));
  rows_->setFixedHeight(height);
  setFixedHeight(height);
}

// Moves only what has to move: rows whose cards are already right are left alone. It needs cards_
// to be in list order, with removed cards already out of the layouts, as refresh() leaves them.
void ScreenShotsView::placeCards() {
  const auto rows = screenShotRows(static_cast<int>(cards_.size()));
  while (rowLayouts_.size() < rows.size()) addRow();
  const auto cardsIn = [](QHBoxLayout* row) {
    std::vector<SpaceScreenShotCard*> found;
    for (int i = 0; i < row->count(); ++i) {
      if (auto* card = qobject_cast<SpaceScreenShotCard*>(row->itemAt(i)->widget())) found.push_back(card);
    }
    return found;
  };
  // Every row that changes lets go of its cards before any row takes its own: a card moving
  // between rows then joins its new row from none.
  std::vector<bool> changed(rowLayouts_.size());
  // With five cards, deleting the second leaves the first row with three where four are wanted,
  // and the second row with one where none is. Both let go of their cards, the first row takes all
  // four, and the second row is dropped at the end.
  for (std::size_t r = 0; r < rowLayouts_.size(); ++r) {
    const std::vector<SpaceScreenShotCard*> current = cardsIn(rowLayouts_[r]);
    std::vector<SpaceScreenShotCard*> wanted;
    if (r < rows.size()) {
      for (int index : rows[r]) wanted.push_back(cards_[index]);
    }
    changed[r] = current != wanted;
    if (!changed[r]) continue;
    for (SpaceScreenShotCard* card : current) rowLayouts_[r]->removeWidget(card);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!changed[r]) continue;
    // Before the row's closing stretch.
    const int first = rowLayouts_[r]->count() - 1;
    // An emptied first row still holds the mark, a space, the add tile and the stretch: four
    // items, so its cards start at position 3. A later row holds its space and the stretch, so its
    // cards start at 1.
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      rowLayouts_[r]->insertWidget(first + static_cast<int>(i), cards_[rows[r][i]]);
    }
  }
  // These rows gave up their cards in the first loop, so only spacing is left in them.
  // removeItem() does not delete the layout, hence the delete. The first row stays, because
  // screenShotRows() returns at least one.
  while (rowLayouts_.size() > rows.size()) {
    QHBoxLayout* emptied = rowLayouts_.back();
    rowLayouts_.pop_back();
    column_->removeItem(emptied);
    delete emptied;
  }
}

// --- MaxPlayers ---

MaxPlayers::MaxPlayers(widgets::TextController* text, int initialNumber, QWidget* parent)
    : QWidget(parent), text_(text), initialNumber_(initialNumber) {
  setObjectName("maxPlayers");
  setFixedSize(280, 36);
  setCursor(Qt::IBeamCursor);
  // This fills the shared text before the form reads it, and before the change signal is connected
  // here.
  text_->setText(QString::number(initialNumber_));
  auto stepButton = [this](const styles::VectorIcons& icon, bool increase) {
    auto* button = new PaintedControl(
        {24, 24},
        [this, &icon, increase](QPainter& painter, const PaintedControl& self) {
          // The number is read at each paint, so a repaint is enough to switch the icon between
          // dimmed and active.
          const int current = getCurrentNumber();
          const bool enabled = increase ? current < kMaxPlayers : current > kMinPlayers;
          const QRgb colour = !enabled ? 0x61FFFFFF : self.hovered() ? 0xFFFFFFFF : 0x99FFFFFF;
          styles::paintVectorIcon(painter, icon, {0, 0}, 24, {.color = colour});
        },
        this);
    // A step is refused at the limit in its own direction only. With 45 typed in, increase does
    // nothing and decrease gives 44; with 1 typed in, increase gives 2 and decrease does nothing.
    connect(button, &widgets::HoverControl::clicked, this, [this, increase] {
      const int current = getCurrentNumber();
      if (increase && current < kMaxPlayers) text_->setText(QString::number(current + 1));
      if (!increase && current > kMinPlayers) text_->setText(QString::number(current - 1));
    });
    return button;
  };
  decrease_ = stepButton(styles::VectorIcons::decrease_player(), false);
  decrease_->setObjectName("decreasePlayers");
  increase_ = stepButton(styles::VectorIcons::increase_player(), true);
  increase_->setObjectName("increasePlayers");
  widgets::TextFieldOptions options;
  // A single character that is not a digit rejects the whole edit and keeps the old text.
  // isDigit() also accepts digits of other scripts, which the second test shuts out. Longer input
  // is cut, so "123" becomes "12"; an empty text is let through.
  options.inputFormatters.push_back([](const QString& oldText, const QString& newText) {
    for (QChar c : newText) {
      if (!c.isDigit() || c.unicode() > '9') return oldText;
    }
    return newText.left(2);
  });
  field_ = new widgets::TextField(text_, options, this);
  field_->setObjectName("maxPlayersField");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(0);
  row->addWidget(decrease_);
  row->addStretch(1);
  field_->setFixedWidth(22);
  row->addWidget(field_);
  row->addStretch(1);
  row->addWidget(increase_);
  auto refresh = [this] {
    const int current = getCurrentNumber();
    decrease_->setCursor(current > kMinPlayers ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    increase_->setCursor(current < kMaxPlayers ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    update();
    decrease_->update();
    increase_->update();
  };
  // Typing, the two buttons and the clamping all change the same text, so this one connection
  // keeps the cursors and icons right for each of them.
  connect(text_, &widgets::TextController::changed, this, refresh);
  // The range is enforced only when the focus leaves: to type 15 one has to pass through 1, which
  // is below the minimum.
  connect(field_, &widgets::TextField::focusChanged, this, [this](bool focused) {
    if (!focused) clampOnLeave();
    update();
  });
  refresh();
}

// An emptied field counts as the initial number, so the buttons go on from there: with an initial
// 10, increase gives 11.
int MaxPlayers::getCurrentNumber() const {
  const QString text = text_->text();
  return text.isEmpty() ? initialNumber_ : text.toInt();
}

// An empty field returns to the initial number, 0 or 1 becomes 2 and 45 becomes 30. A value within
// the range is not touched, so no change is signalled for it.
void MaxPlayers::clampOnLeave() {
  const QString text = text_->text();
  if (text.isEmpty()) {
    text_->setText(QString::number(initialNumber_));
  } else if (text.toInt() < kMinPlayers) {
    text_->setText(QString::number(kMinPlayers));
  } else if (text.toInt() > kMaxPlayers) {
    text_->setText(QString::number(kMaxPlayers));
  }
}

void MaxPlayers::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(255, 255, 255, 15));
  painter.setPen(field_->editorHasFocus() ? QPen(QColor::fromRgba(kAmber), 1) : QPen(Qt::transparent));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// A press on the box beside the narrow editor also puts the focus into the editor, so the whole
// rounded box acts as the field.
void MaxPlayers::mousePressEvent(QMouseEvent* event) {
  field_->focusEditor();
  event->accept();
}

// --- SpaceInfoView ---

SpaceInfoView::SpaceInfoView(Kind kind, GameRecord source, GameRecord mainVersion, Callbacks callbacks,
                             ScreenShotServices services, QWidget* parent)
    : widgets::DialogPanel(819, 673, parent),
      kind_(kind),
      source_(std::move(source)),
      mainVersion_(std::move(mainVersion)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      name_(new widgets::TextController(QString::fromStdString(source_->name()), this)),
      description_(new widgets::TextController({}, this)),
      maxPlayersText_(new widgets::TextController({}, this)) {
  setObjectName(kind_ == Kind::edit ? "editSpaceInfoView" : "publishSpaceInfoView");
  // The name's controller is filled from the member source_, as the parameter has been moved from
  // by then. For that, source_ has to be declared before name_ in the class.
  const Game& game = *source_;
  const int count = game.defaultfeatured_size();
  // The desktop and mobile addresses are paired with the default ones by position, which only
  // makes sense for lists of equal length. With three defaults and two mobile addresses, all three
  // records use their default address for mobile. The first picture is the featured one, which
  // matches the order that savedUrls() writes.
  for (int i = 0; i < count; ++i) {
    auto entity = std::make_shared<ScreenShotEntity>();
    entity->defaultUrl = game.defaultfeatured(i).url();
    entity->desktopUrl = game.featured_size() == count ? game.featured(i).url() : entity->defaultUrl;
    entity->mobileUrl = game.mobilefeatured_size() == count ? game.mobilefeatured(i).url() : entity->defaultUrl;
    entity->isFeatured = i == 0;
    screenShots_.push_back(std::move(entity));
  }
  description_->setText(QString::fromStdString(game.description()));
  const int initialPlayers = static_cast<int>(game.maxplayer());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget;
  header->setFixedHeight(64);
  QLabel* title = widgets::styledLabel("Space Info", {20, 700, Qt::white}, header);
  title->setAlignment(Qt::AlignCenter);
  title->setGeometry(0, 0, 819, 63);
  auto* hairline = new QWidget(header);
  hairline->setStyleSheet("background: rgba(255, 255, 255, 17);");
  hairline->setGeometry(0, 63, 819, 1);
  auto* close = new widgets::CloseIconWidget(header);
  close->setObjectName("spaceInfoClose");
  close->setCursor(Qt::PointingHandCursor);
  close->move(819 - 10 - close->width(), 10);
  // Closing this way saves nothing: the form works on its own copies, and the version record
  // changes only after a successful save.
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });
  column->addWidget(header);

  auto* scroll = new FormScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(240);
  // Transparent through the palette: a style sheet here would restyle the input boxes inside.
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* form = new QWidget;
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(32, 20, 32, 20);
  fields->setSpacing(10);
  fields->addWidget(fieldLabel("Name"));
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(6);
  nameRow->addWidget(requiredMark(), 0, Qt::AlignVCenter);
  // Overlong input is cut rather than refused: pasting 70 characters into the empty name field
  // keeps the first 64. The length is that of a QString, counted in UTF-16 units.
  const auto limitTo = [](int length) {
    return [length](const QString&, const QString& newText) { return newText.left(length); };
  };
  auto* nameBox = new widgets::SingleLineInputBox(
      name_, {.inputFormatters = {limitTo(kMaxNameLength)}, .maxCount = kMaxNameLength, .width = 747});
  nameBox->setObjectName("nameBox");
  nameRow->addWidget(nameBox);
  nameRow->addStretch(1);
  fields->addLayout(nameRow);
  fields->addWidget(fieldLabel("Max Players (2-30)"));
  // This also writes the initial number into maxPlayersText_, so it must come before the first
  // enableSave() below, which would otherwise find an empty player count.
  maxPlayersControl_ = new MaxPlayers(maxPlayersText_, initialPlayers);
  fields->addWidget(maxPlayersControl_);
  auto* shotsLabel = new QHBoxLayout;
  shotsLabel->setSpacing(0);
  shotsLabel->addWidget(fieldLabel("Screenshots (1-10) "));
  shotsLabel->addWidget(widgets::styledLabel(QStringLiteral("We recommend uploading a high resolution cover size \u22651440*648"),
                                             {12, 400, QColor::fromRgba(kMutedWhite)}),
                        0, Qt::AlignBottom);
  shotsLabel->addStretch(1);
  fields->addLayout(shotsLabel);
  // The grid keeps a reference to screenShots_, not a copy; adding and deleting go back to this
  // dialog, which changes the list and then refreshes the grid.
  grid_ = new ScreenShotsView(
      screenShots_, [this](const ScreenShotRef& entity) { deleteScreenShot(entity); },
      [this](QString path) { addScreenShotsEntity(std::move(path)); },
      services_.pickFile);
  fields->addWidget(grid_);
  fields->addWidget(fieldLabel("Description(0-500)"));
  auto* descriptionBox = new widgets::MultiLineInputBox(
      description_, {.height = 120, .maxCount = kMaxDescriptionLength, .maxLines = 10, .width = 755,
                     .inputFormatters = {limitTo(kMaxDescriptionLength)}});
  descriptionBox->setObjectName("descriptionBox");
  fields->addWidget(descriptionBox);
  scroll->setWidget(form);
  // setWidget turns the filling on.
  form->setAutoFillBackground(false);
  scroll->setWidgetResizable(true);
  column->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 26, 0, 26);
  footer->setSpacing(20);
  footer->addStretch(1);
  if (kind_ == Kind::publish) {
    auto* cancel = new widgets::CancelButton(
        "Cancel", {.width = 110, .height = 40, .radius = 60, .labelStyle = {16, 500, QColor::fromRgba(kAmber)}});
    cancel->setObjectName("cancelButton");
    connect(cancel, &widgets::CancelButton::clicked, this, [this] { widgets::closeDialog(this); });
    footer->addWidget(cancel);
  }
  save_ = new widgets::ConfirmButton(kind_ == Kind::edit ? "Save" : "Publish",
                                     {.width = kind_ == Kind::edit ? 92 : 116, .height = 40, .radius = 60,
                                      .labelStyle = {16, 700, Qt::black}});
  save_->setObjectName(kind_ == Kind::edit ? "saveButton" : "publishButton");
  connect(save_, &widgets::ConfirmButton::clicked, this, &SpaceInfoView::save);
  footer->addWidget(save_);
  footer->addStretch(1);
  column->addLayout(footer);

  // Only the name and the player count are watched here. The description has no say in
  // enableSave(), and changes to the screenshots reach the button through rebuild().
  connect(name_, &widgets::TextController::changed, this, [this] { save_->setActive(enableSave()); });
  connect(maxPlayersText_, &widgets::TextController::changed, this, [this] { save_->setActive(enableSave()); });
  // The texts were filled before these connections existed, so the button's first state has to be
  // set by hand.
  save_->setActive(enableSave());
}

// The single rule for whether the form may be sent; it drives the button and is asked again by
// save().
bool SpaceInfoView::enableSave() const {
  const QString name = name_->text();
  if (name.isEmpty() || name.size() > kMaxNameLength) return false;
  if (isBlank(name)) return false;
  // The raw text is tested, not getCurrentNumber(): while the field is empty the button is off,
  // even though leaving the field will put the initial number back.
  const QString players = maxPlayersText_->text();
  if (players.isEmpty()) return false;
  const int count = players.toInt();
  if (count < kMinPlayers || count > kMaxPlayers) return false;
  if (screenShots_.empty()) return false;
  // An uploading record has no addresses yet, and saving it would send empty ones.
  return std::none_of(screenShots_.begin(), screenShots_.end(),
                      [](const ScreenShotRef& entity) { return entity->isUploading; });
}

// The three lists run in parallel, one position per picture, and the featured picture goes first.
// With A, B, C and B featured, each list comes out as B, A, C. The constructor reads position 0
// back as the featured one.
SpaceInfoView::SavedUrls SpaceInfoView::savedUrls() const {
  SavedUrls urls;
  for (const ScreenShotRef& entity : screenShots_) {
    if (entity->isFeatured) {
      urls.defaultUrls.insert(urls.defaultUrls.begin(), entity->defaultUrl);
      urls.desktopUrls.insert(urls.desktopUrls.begin(), entity->desktopUrl);
      urls.mobileUrls.insert(urls.mobileUrls.begin(), entity->mobileUrl);
    } else {
      urls.defaultUrls.push_back(entity->defaultUrl);
      urls.desktopUrls.push_back(entity->desktopUrl);
      urls.mobileUrls.push_back(entity->mobileUrl);
    }
  }
  return urls;
}

// To be called after each change to the list or to an upload's state, since both the button and
// the grid depend on them.
void SpaceInfoView::rebuild() {
  save_->setActive(enableSave());
  grid_->refresh();
}

// The record is not in the list yet; it joins only once the image has passed the check, so a
// refused file never shows up as a card.
void SpaceInfoView::addScreenShotsEntity(QString path) {
  auto entity = std::make_shared<ScreenShotEntity>();
  entity->localPath = std::move(path);
  engine::async::fireAndForget(checkAndUpload(QPointer<SpaceInfoView>(this), entity, services_));
}

// Everything is passed by value, so an upload under way can finish after the dialog has closed.
// The view is tested again after each wait, before it is touched.
QCoro::Task<> SpaceInfoView::checkAndUpload(QPointer<SpaceInfoView> view, ScreenShotRef entity,
                                            ScreenShotServices services) {
  // Calls are made apart from their co_await: argument copies then live in a plain statement.
  auto checking = screenshot::isValidImage(entity->localPath);
  const bool valid = co_await std::move(checking);
  if (!view) co_return;
  if (!valid) {
    widgets::Toast::toast(view, "Screenshots minimum dimensions should be: 1440*648.", widgets::NotificationType::warning,
                          660, 4000);
    co_return;
  }
  // Both are set before the record is listed, because the card made in rebuild() reads them in its
  // constructor to decide whether to follow the feed.
  entity->isUploading = true;
  entity->progress = std::make_shared<screenshot::UploadProgress>("screenShotUploadProgress");
  view->screenShots_.push_back(entity);
  view->rebuild();
  std::optional<screenshot::UploadedPicture> uploaded;
  // Without an upload function the result stays empty and is handled below as a failed upload.
  if (services.uploadFiles) {
    auto uploading = services.uploadFiles(entity->localPath, entity->progress);
    uploaded = co_await std::move(uploading);
  }
  // The feed ends with the upload, whatever comes of it.
  entity->progress.reset();
  // Cleared before the view is tested and before the next rebuild(), where the card's sync()
  // notices the change and drops its subscription.
  entity->isUploading = false;
  if (!view) co_return;
  ScreenShots& list = view->screenShots_;
  // The record may have left the list during the upload; its result is then dropped without a
  // message.
  const auto found = std::find(list.begin(), list.end(), entity);
  if (found == list.end()) co_return;
  // A failed upload takes its record out again, so its card goes and it no longer holds back the
  // save button.
  if (!uploaded) {
    list.erase(found);
    view->rebuild();
    widgets::Toast::toast(view, "Upload image failed, please retry.", widgets::NotificationType::warning, 275);
    co_return;
  }
  // A picture that is alone in the list becomes the featured one; beside others it does not take
  // over.
  entity->isFeatured = list.size() == 1;
  entity->defaultUrl = uploaded->defaultUrl;
  entity->desktopUrl = uploaded->desktopUrl;
  entity->mobileUrl = uploaded->mobileUrl;
  view->rebuild();
}

// The argument may refer to an element of the very list that is changed, so a copy is held while
// erasing. If the featured picture goes, the first one left takes its place; an emptied list turns
// the save button off.
void SpaceInfoView::deleteScreenShot(const ScreenShotRef& entity) {
  const ScreenShotRef removed = entity;
  std::erase(screenShots_, removed);
  if (removed->isFeatured && !screenShots_.empty()) screenShots_.front()->isFeatured = true;
  rebuild();
}

// The values are copied at the click, so typing on while the request runs does not alter what is
// stored. After enableSave() the player text is known to be a number from 2 to 30.
void SpaceInfoView::save() {
  if (!enableSave()) return;
  engine::async::fireAndForget(saveInfo(QPointer<SpaceInfoView>(this), kind_, source_, mainVersion_, callbacks_,
                                        name_->text().toStdString(), description_->text().toStdString(),
                                        maxPlayersText_->text().toInt(), savedUrls()));
}

// Writes the form's values into one record. The picture lists are replaced as a whole, all three
// together, which keeps their positions and lengths equal for the next time the form is opened.
void changeGameInfo(Game& game, const std::string& name, const std::string& description, double maxPlayers,
                    const SpaceInfoView::SavedUrls& urls) {
  game.set_name(name);
  game.set_description(description);
  game.set_maxplayer(maxPlayers);
  refill(game.mutable_defaultfeatured(), urls.defaultUrls);
  refill(game.mutable_featured(), urls.desktopUrls);
  refill(game.mutable_mobilefeatured(), urls.mobileUrls);
}

QCoro::Task<> SpaceInfoView::saveInfo(QPointer<SpaceInfoView> view, Kind kind, GameRecord source,
                                      GameRecord mainVersion, Callbacks callbacks, std::string name,
                                      std::string description, int maxPlayers, SavedUrls urls) {
  MainPageStore& store = mainPageStore();
  // The call is made apart from its co_await: its argument copies then live in a plain statement.
  auto saving = store.saveDraftGameInfo(source->id(), name, description, urls.defaultUrls, urls.desktopUrls,
                                        urls.mobileUrls, maxPlayers);
  const bool saved = co_await std::move(saving);
  // After a failure no record is changed and the dialog stays open with its input, so the user can
  // try again.
  if (!saved) {
    if (view) {
      widgets::Toast::toast(view, kind == Kind::edit ? "Save failed, please retry." : "Publish failed, please retry.",
                            widgets::NotificationType::warning, kind == Kind::edit ? 223 : 235);
    }
    co_return;
  }
  // The records are brought up to date even when the dialog has gone meanwhile.
  changeGameInfo(*source, name, description, maxPlayers, urls);
  // Editing leaves the dialog open. The callback runs even if the dialog has gone, because the
  // record did change; the message needs the dialog and is skipped then.
  if (kind == Kind::edit) {
    if (callbacks.onSaved) callbacks.onSaved();
    if (view) widgets::Toast::toast(view, "Save successfully.", widgets::NotificationType::success, 183);
    co_return;
  }
  // The main version may be absent, or be the very record that was just changed, in which case a
  // second pass is needless.
  if (mainVersion && mainVersion != source) changeGameInfo(*mainVersion, name, description, maxPlayers, urls);
  // The selected game is changed as a copy and handed back through the setter, so the store learns
  // of the new value as a whole.
  Game selected = store.selectedGame();
  changeGameInfo(selected, name, description, maxPlayers, urls);
  store.setSelectedGame(std::move(selected));
  // If the dialog was closed during the wait, the information is stored but publishing does not go
  // on, and neither callback runs.
  if (!view) co_return;
  // The dialog closes first, so that what the callbacks open does not land on it. onChanged comes
  // before onPublish, so the page hears of the new information before publishing goes on. Both are
  // the coroutine's own copies and don't depend on the closed dialog.
  widgets::closeDialog(view);
  if (callbacks.onChanged) callbacks.onChanged();
  if (callbacks.onPublish) callbacks.onPublish();
}

SpaceInfoView* showEditSpaceInfoAlert(QWidget* context, GameRecord game, std::function<void()> onSaved,
                                      ScreenShotServices services) {
  // No main version is passed, since only the publish path of saveInfo() reads it.
  auto* view = new SpaceInfoView(SpaceInfoView::Kind::edit, std::move(game), nullptr, {.onSaved = std::move(onSaved)},
                                 std::move(services));
  openSpaceDialog(context, view);
  return view;
}

// Here `version` is the record the form is filled from and saved to, while `mainVersion` only
// receives the same values after a successful save. Closing or cancelling calls neither callback.
SpaceInfoView* showPublishSpaceInfoAlert(QWidget* context, GameRecord version, GameRecord mainVersion,
                                         std::function<void()> onPublish, std::function<void()> onChanged,
                                         ScreenShotServices services) {
  auto* view = new SpaceInfoView(SpaceInfoView::Kind::publish, std::move(version), std::move(mainVersion),
                                 {.onChanged = std::move(onChanged), .onPublish = std::move(onPublish)},
                                 std::move(services));
  openSpaceDialog(context, view);
  return view;
}

}  // namespace dorvel::main_view
