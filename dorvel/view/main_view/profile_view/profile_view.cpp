/*
 * Builds the profile page: it loads a user's games, keeps the published ones and shows them under
 * a header with the user's details. ProfileView owns the load state and the editing flag, and each
 * change of either ends in buildChild(), which swaps in a loading, failure, editor or display
 * body. A load takes a ticket first, and applyLoad() acts only if that ticket is still the latest.
 * ProfileShowView scrolls header, biography and grid as one column and pins a copy of the section
 * title once the real one leaves the top. The grid takes its columns and height from the window's
 * width.
 */
#include "dorvel/view/main_view/profile_view/profile_view.h"

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/explore_view/explore_card.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "dorvel/view/main_view/profile_view/profile_edit_view.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/grid_geometry.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/pictures.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"
#include "engine/store/observer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace dorvel::main_view {

namespace {

// The profile page's sizes, in pixels; the cards' come from the grid.
constexpr struct {
  int sideMargin = 80;  // left and right of the content, right of the navigation column
  int sectionGap = 40;  // above the header, under the biography and under the grid
  int loadingTop = 200;
  // The header: back, the avatar, then the names and the presence stacked; "Edit Profile" at the right.
  int headerHeight = 120;
  // Enters only the header's left margin, where it must match the space the back button really
  // takes; it does not size the button.
  int backSize = 32;
  int backToAvatar = 16;
  int innerAvatarSize = 120;
  int innerAvatarBorder = 2;
  int avatarToNames = 24;
  int namesSpacing = 8;
  int usernamePillPadding = 16;  // both sides together
  int usernamePillHeight = 24;
  // Half of usernamePillHeight, which makes the ends full half circles; change the two together.
  int usernamePillRadius = 12;
  int statusWidth = 80;
  int statusHeight = 20;
  int statusDotSide = 8;
  // Measured from the widget's left edge, so the 8 px dot leaves a 3 px gap before the text.
  int statusTextLeft = 11;
  int editButtonWidth = 160;
  int editButtonHeight = 40;
  int editButtonRadius = 20;
  int editIconSize = 13;
  int editIconToText = 8;
  int editTextSlack = 2;  // added to the measured text so that it never elides
  int biographySpacing = 8;
  // The section title, and the bar it becomes when pinned.
  int sectionTitleHeight = 36;
  int pinnedBackLeft = 40;
  int pinnedBackToTitle = 26;
} kMetrics;

// Rounds to the nearest pixel, halves away from zero, where a plain cast would cut the fraction
// off: 73.5 gives 74, not 73.
int px(double value) { return static_cast<int>(std::lround(value)); }

// Used for both the title in the page and the pinned bar, so the two read the same. The escapes
// are UTF-8 bytes, hence fromUtf8().
QString sectionTitle(std::size_t count) {
  return QString::fromUtf8("I AM MAKING\xEF\xBC\x88") + QString::number(count) + QString::fromUtf8("\xEF\xBC\x89");
}

// "@username" in a small tinted pill.
class UsernamePill : public QWidget {
 public:
  UsernamePill(const QString& username, QWidget* parent) : QWidget(parent), text_("@" + username) {
    setObjectName("usernamePill");
    setAccessibleName(text_);
    const QFontMetricsF metrics(widgets::kBodyText.font());
    // The width is measured once, which is enough because the text is set only here. Text 57.5 px
    // wide gives 57.5 + 16 = 73.5, rounded to 74.
    setFixedSize(px(metrics.horizontalAdvance(text_) + kMetrics.usernamePillPadding), kMetrics.usernamePillHeight);
  }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::kWhite8));
    painter.drawRoundedRect(QRectF(rect()), kMetrics.usernamePillRadius, kMetrics.usernamePillRadius);
    painter.setFont(widgets::kBodyText.font());
    painter.setPen(QColor::fromRgba(palette::kWhite60));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

// The published spaces: the shared card grid, as high as its rows so that the page scrolls as one.
// Its cards and columns follow the window's width W: c = min(300, 190 + (W - 1160) / 4) wide, as many
// as fit in the content width A = W - 340 with 20 px between them.
class ProfileGameGrid : public widgets::CardGridView {
 public:
  // `windowWidth`: the width of the window the page is made in, so that the grid is as high as its
  // rows before it first shows.
  ProfileGameGrid(MainPageStore& store, std::vector<Game> games, int windowWidth, QWidget* parent)
      : widgets::CardGridView(parent), games_(std::move(games)) {
    setObjectName("profileGrid");
    // Starts without a cover size; layOut() below sets it, so the image set has to exist before
    // that call.
    images_ = new CachedImageSet(QSize(), 0, this);
    connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
    // Must come before layOut(), which fixes the widget's height from contentHeight() and so needs
    // the number of cells.
    setCellCount(static_cast<int>(games_.size()));
    layOut(windowWidth);
    // The cell number indexes games_ directly. That holds because the cell count is taken from
    // games_ and the list is not changed afterwards.
    connect(this, &widgets::CardGridView::cellClicked, this,
            [this, &store](int cell, QPoint) { openGameDetail(store, games_.at(static_cast<std::size_t>(cell))); });
  }

 protected:
  // The grid fills the page body, so every change of the window's width reaches it here.
  void resizeEvent(QResizeEvent* event) override {
    // Passes the window's width, not the grid's own, because the card formula is based on the
    // window. The new layout is in place before the base class handles the resize.
    layOut(window()->width());
    widgets::CardGridView::resizeEvent(event);
  }

  void paintCell(QPainter& painter, int cell, const QRect& rect) const override {
    const Game& game = games_.at(static_cast<std::size_t>(cell));
    const std::string url = exploreImageUrl(game);
    // The cover may still be null while its picture loads. The card is then painted without it,
    // and imageReady later repaints the viewport.
    paintExploreCard(painter, game, rect, url.empty() ? nullptr : images_->cover(url));
  }

  // True when the card would paint the same again: it is not hovered and its picture is settled,
  // meaning there is none to load, it has arrived, or it has failed. A picture still on its way
  // gives false, since its arrival will change the card.
  bool keepsCellLook(int cell) const override {
    const std::string url = exploreImageUrl(games_.at(static_cast<std::size_t>(cell)));
    return cell != hoveredCell() &&
           (url.empty() || images_->cover(url) != nullptr || images_->state(url) == CachedImageSet::State::failed);
  }

 private:
  // Lays the cards out for a window `windowWidth` wide; the same width again changes nothing.
  void layOut(int windowWidth) {
    // Also ends the recursion: setFixedHeight() below can cause another resizeEvent(), which comes
    // back here with the same width and stops. The initial -1 matches no real width, so the first
    // call goes through.
    if (windowWidth == laidOutFor_) return;
    laidOutFor_ = windowWidth;
    const double cardWidth = widgets::cardWidthFor(windowWidth);
    const double contentWidth = windowWidth - (widgets::kNavigationWidth + 2 * kMetrics.sideMargin);
    // n cards need n * c + (n - 1) * gap pixels, so n is at most (A + gap) / (c + gap), rounded
    // down. For W = 1160, c = 190 and A = 820, giving 840 / 210 = 4 columns; for W = 1920, c = 300
    // and A = 1580, giving 1600 / 320 = 5. max() keeps one column when not even a single card
    // fits.
    const int columns =
        std::max(1, static_cast<int>((contentWidth + widgets::kGridGap) / (cardWidth + widgets::kGridGap)));
    const QSize card = widgets::cardSizeFor(cardWidth);
    // Covers are requested at the size the cards will have, so this changes with every new card
    // width.
    images_->setCoverSize(QSize(card.width(), px(widgets::kImageRatio * card.width())));
    setGridLayout({.columns = columns,
                   .cell = card,
                   .gap = static_cast<int>(widgets::kGridGap),
                   .sideMargin = kMetrics.sideMargin,
                   .gapAboveFirstRow = false});
    // The grid takes its full height and leaves the scrolling to the page. This must follow
    // setGridLayout(), since the height depends on the columns and the cell size.
    setFixedHeight(contentHeight());
  }

  std::vector<Game> games_;
  CachedImageSet* images_;
  int laidOutFor_ = -1;  // the window width of the present layout
};

// The caller puts the result straight into the scrolled content's column, so its y() is also the
// scroll offset at which it reaches the top edge.
QWidget* makeSectionTitle(std::size_t count, QWidget* parent) {
  auto* title = new QWidget(parent);
  title->setObjectName("sectionTitle");
  title->setFixedHeight(kMetrics.sectionTitleHeight);
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(kMetrics.sideMargin, 0, 0, 0);
  QLabel* text = widgets::styledLabel(sectionTitle(count), widgets::TextStyle{16, 700, Qt::white}, title);
  text->setObjectName("sectionTitleText");
  row->addWidget(text);
  row->addStretch(1);
  return title;
}

}  // namespace

// Every state other than online reads as "Offline"; the dot in StatusWidget::paintEvent() makes
// the same split.
QString statusText(Murmel::UserStateType state) {
  return state == Murmel::UserStateTypeOnline ? QString("Online") : QString("Offline");
}

QWidget* makeInnerAvatar(const User& user, QWidget* parent) {
  auto* avatar =
      new widgets::AvatarPicture(user.avatar(), kMetrics.innerAvatarSize, kMetrics.innerAvatarBorder, parent);
  avatar->setObjectName("innerAvatar");
  return avatar;
}

ProfileView::ProfileView(PageStores stores, QWidget* parent) : QWidget(parent), stores_(stores) {
  setObjectName("ProfileView");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  // Comes last because load() calls buildChild() at once, and that needs column_.
  load();
}

// Serves both directions: the display's edit button and the editor's way back call the same
// toggle. The games already in load_ are reused, so switching does not ask the store again.
void ProfileView::onEdit() {
  editing_ = !editing_;
  buildChild();
}

// Appends without clearing and without rebuilding the page. load_ must already hold a list, and
// the caller has to run buildChild() for the additions to show, because the grid keeps its own
// copy.
void ProfileView::addGames(const std::vector<Game>& games) {
  for (const Game& game : games) {
    if (game.status() == "PUBLISHED") load_.value().push_back(game);
  }
}

void ProfileView::reload() { load(); }

// start() comes before buildChild() so that the loading state is what gets shown. The page data
// must hold a user here, as the pointer is dereferenced unchecked. The id and type are copied into
// the lambda, so the request does not depend on that user object staying the same.
void ProfileView::load() {
  const auto ticket = load_.start();
  buildChild();
  const User& user = *stores_.mainPage.pageData().user;
  engine::async::guarded([self = QPointer<ProfileView>(this), &store = stores_.mainPage, id = user.id(),
                          type = user.type(),
                          ticket] { return applyLoad(self, store.loadAllGames(id, type), ticket); });
}

// Takes a QPointer instead of using `this`, since the view can be destroyed while the answer is
// awaited. An empty optional means the load failed; an empty list is a success and shows a title
// with the count 0.
QCoro::Task<void> ProfileView::applyLoad(QPointer<ProfileView> self,
                                         QCoro::Task<std::optional<std::vector<Game>>> answer,
                                         engine::store::LoadTicket ticket) {
  std::optional<std::vector<Game>> games = co_await std::move(answer);
  // The null check has to come first, as the second test reads the view. If reload() ran in the
  // meantime, the older answer is dropped here even when it arrives after the newer one.
  if (self.isNull() || !self->load_.isLatest(ticket)) co_return;
  // A success starts the list afresh with the published ones.
  self->load_.finish(ticket, games ? std::make_optional(std::vector<Game>()) : std::nullopt);
  // Runs after finish(), which has just put the empty list in load_ that addGames() fills.
  if (games) self->addGames(*games);
  self->buildChild();
}

// Loading and failure are tested before editing_, so load_.value() is read only once a load has
// succeeded. editing_ is not reset by a reload: one started from the editor ends in a newly built
// editor.
void ProfileView::buildChild() {
  QWidget* next = nullptr;
  if (load_.loading()) {
    next = widgets::makeLoadingState(kMetrics.loadingTop, this);
  } else if (load_.failed()) {
    next = widgets::makeBackAndReloadState([this] { reload(); }, [this] { stores_.mainPage.back(); }, this);
  } else if (editing_) {
    next = new ProfileEditView(
        stores_, [this] { onEdit(); }, this);
  } else {
    next = new ProfileShowView(
        stores_, [this] { onEdit(); }, load_.value(), this);
  }
  widgets::replacePageBody(body_, next, column_);
}

// Reads the user and the games once, at construction; later changes appear when ProfileView builds
// a new display. Only the signed-in user's own presence is followed live. own_ compares ids and
// decides both that and whether the edit button exists.
ProfileShowView::ProfileShowView(PageStores stores, std::function<void()> onEdit, const std::vector<Game>& games,
                                 QWidget* parent)
    : QWidget(parent), user_(*stores.mainPage.pageData().user), own_(stores.global.currentUser().id() == user_.id()) {
  setObjectName("ProfileShowView");

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar is hidden but still holds the scroll position: scrollBy() moves it and its
  // valueChanged signal drives the pinned title.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->viewport()->installEventFilter(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(kMetrics.sectionGap);

  auto* header = new QWidget(content);
  header->setObjectName("profileHeader");
  header->setFixedHeight(kMetrics.headerHeight);
  auto* headerRow = new QHBoxLayout(header);
  // 80 - 32 - 16 = 32 px, so the back button hangs in the margin and the avatar starts at 32 + 32
  // + 16 = 80, in line with the biography and the grid below.
  headerRow->setContentsMargins(kMetrics.sideMargin - kMetrics.backSize - kMetrics.backToAvatar, 0, kMetrics.sideMargin,
                                0);
  headerRow->setSpacing(0);
  auto* back = new widgets::BackWidget({}, header);
  back->setObjectName("backWidget");
  connect(back, &widgets::BackWidget::clicked, this, [&store = stores.mainPage] { store.back(); });
  headerRow->addWidget(back, 0, Qt::AlignTop);
  headerRow->addSpacing(kMetrics.backToAvatar);
  headerRow->addWidget(makeInnerAvatar(user_, header));
  headerRow->addSpacing(kMetrics.avatarToNames);
  auto* names = new QVBoxLayout;
  names->setSpacing(kMetrics.namesSpacing);
  names->addStretch(1);
  QLabel* nickname =
      widgets::styledLabel(QString::fromStdString(user_.nickname()), widgets::TextStyle{20, 600, Qt::white}, header);
  nickname->setObjectName("nickname");
  names->addWidget(nickname);
  names->addWidget(new UsernamePill(QString::fromStdString(user_.username()), header));
  auto* status = new StatusWidget(stores.mainPage.pageData().userState, header);
  status->setObjectName("statusWidget");
  // Another user's presence stays as the page data gave it when the page was built.
  if (own_)
    engine::store::observe(
        status, [status, &presence = stores.ownPresence] { status->setState(presence.ownState()); }, "ProfileStatus");
  names->addWidget(status);
  names->addStretch(1);
  headerRow->addLayout(names);
  headerRow->addStretch(1);
  if (own_) {
    auto* edit = new EditProfileButton(header);
    // Captures a copy of onEdit, because the constructor's parameter is gone by the time of a
    // click.
    connect(edit, &EditProfileButton::clicked, this, [onEdit] { onEdit(); });
    headerRow->addWidget(edit, 0, Qt::AlignVCenter);
  }
  column->addWidget(header);

  auto* bio = new QWidget(content);
  bio->setObjectName("biographyBlock");
  auto* bioColumn = new QVBoxLayout(bio);
  bioColumn->setContentsMargins(kMetrics.sideMargin, 0, kMetrics.sideMargin, 0);
  bioColumn->setSpacing(kMetrics.biographySpacing);
  bioColumn->addWidget(widgets::styledLabel("ABOUT", widgets::TextStyle{16, 700, Qt::white}, bio));
  const QString description = QString::fromStdString(user_.description());
  // Trimming is only for the test, so a biography of nothing but blanks counts as empty while any
  // other keeps its own spacing.
  QLabel* about = widgets::styledLabel(description.trimmed().isEmpty() ? QString("No bio yet.") : description,
                                       widgets::kSecondaryText, bio);
  about->setObjectName("biography");
  about->setWordWrap(true);
  // Without this QLabel guesses the format, and a biography containing tags would be rendered as
  // rich text instead of shown as typed.
  about->setTextFormat(Qt::PlainText);
  bioColumn->addWidget(about);
  column->addWidget(bio);
  column->addSpacing(kMetrics.sectionGap);

  sectionTitle_ = makeSectionTitle(games.size(), content);
  column->addWidget(sectionTitle_);

  grid_ = new ProfileGameGrid(stores.mainPage, games, window()->width(), content);
  // The wheel over the grid moves the page.
  grid_->viewport()->installEventFilter(this);
  column->addWidget(grid_);
  column->addSpacing(kMetrics.sectionGap);
  // Takes up the spare height when the page is shorter than the viewport, so the rows above are
  // not spread apart.
  column->addStretch(1);
  // The scroll area takes ownership of content, which was made without a parent. setWidget() also
  // turns on the widget's background filling, so switching it off has to come afterwards.
  scroll_->setWidget(content);
  // The page's dotted background shows through the list.
  content->setAutoFillBackground(false);

  // The title pinned to the top once the list has pushed it under the edge.
  pinnedBar_ = new QWidget(this);
  pinnedBar_->setObjectName("pinnedTitleBar");
  // The bar is a child of this view and not of the scrolled content, so it stays put while cards
  // pass beneath it. It needs an opaque background or they would show through.
  pinnedBar_->setAutoFillBackground(true);
  QPalette palette = pinnedBar_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(palette::kPage));
  pinnedBar_->setPalette(palette);
  auto* barRow = new QHBoxLayout(pinnedBar_);
  barRow->setContentsMargins(kMetrics.pinnedBackLeft, 0, 0, 0);
  barRow->setSpacing(0);
  auto* toTop = new widgets::BackWidget({}, pinnedBar_);
  toTop->setObjectName("backToTop");
  // Moving the bar to 0 emits valueChanged, which runs updatePinnedTitle() and hides this bar
  // again.
  connect(toTop, &widgets::BackWidget::clicked, this, [this] { scroll_->verticalScrollBar()->setValue(0); });
  barRow->addWidget(toTop);
  barRow->addSpacing(kMetrics.pinnedBackToTitle);
  barRow->addWidget(
      widgets::styledLabel(sectionTitle(games.size()), widgets::TextStyle{20, 700, Qt::white}, pinnedBar_));
  barRow->addStretch(1);
  // Hidden explicitly, as a child would otherwise appear together with its parent before
  // updatePinnedTitle() has decided.
  pinnedBar_->hide();
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updatePinnedTitle(); });
}

// A positive delta, the wheel turned away from the user, moves towards the top. At value 50 a
// delta of 120 gives -70, which is clamped to the minimum.
void ProfileShowView::scrollBy(int delta) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(std::clamp(bar->value() - delta, bar->minimum(), bar->maximum()));
}

bool ProfileShowView::eventFilter(QObject* watched, QEvent* event) {
  // The scroll viewport is compared first on purpose: its filter is installed before grid_ is
  // created, and the short circuit keeps its early events from reaching grid_.
  if ((watched == scroll_->viewport() || watched == grid_->viewport()) && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Touchpads usually report pixels, which are used as they are. Otherwise the angle, in eighths
    // of a degree, is taken as pixels, so a usual notch of 120 moves the page 120 px.
    const int delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y();
    if (delta != 0) scrollBy(delta);
    // Consumed even when the vertical delta is 0, so that neither the grid nor the scroll area
    // scrolls a second time on its own.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// scroll_ sits in no layout, so it is sized by hand. The pinned title is worked out again because
// its width follows the window and a rewrapped biography can move the section title.
void ProfileShowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scroll_->setGeometry(rect());
  updatePinnedTitle();
}

// With the section title at y = 300, a scroll value of 301 gives 1 and the bar stays hidden, 302
// gives 2 and shows it, and from 336 on the result stays at 36, the title's full height. Negative
// values, before the title reaches the edge, become 0.
void ProfileShowView::updatePinnedTitle() {
  const int pushed = scroll_->verticalScrollBar()->value() - sectionTitle_->y();
  headerShrink_ = std::clamp(pushed, 0, kMetrics.sectionTitleHeight);
  // A = W - 340: the page body less the margins on both sides.
  pinnedBar_->setGeometry(0, 0, std::max(0, window()->width() - (widgets::kNavigationWidth + 2 * kMetrics.sideMargin)),
                          kMetrics.sectionTitleHeight);
  pinnedBar_->setVisible(headerShrink_ > 1);
  if (pinnedBar_->isVisible()) pinnedBar_->raise();
}

StatusWidget::StatusWidget(Murmel::UserStateType state, QWidget* parent) : QWidget(parent), state_(state) {
  setFixedSize(kMetrics.statusWidth, kMetrics.statusHeight);
}

void StatusWidget::setState(Murmel::UserStateType state) {
  state_ = state;
  update();
}

void StatusWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(state_ == Murmel::UserStateTypeOnline ? palette::kOnline : palette::kOffline));
  // Centres the dot vertically: (20 - 8) / 2.0 = 6 px from the top. Dividing by 2.0 keeps a half
  // pixel if the sizes ever differ by an odd number.
  painter.drawEllipse(
      QRectF(0, (height() - kMetrics.statusDotSide) / 2.0, kMetrics.statusDotSide, kMetrics.statusDotSide));
  painter.setFont(widgets::kBodyText.font());
  painter.setPen(QColor::fromRgba(palette::kWhite60));
  painter.drawText(QRectF(kMetrics.statusTextLeft, 0, width() - kMetrics.statusTextLeft, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}

EditProfileButton::EditProfileButton(QWidget* parent) : widgets::HoverControl(parent) {
  setObjectName("editProfileButton");
  setFixedSize(kMetrics.editButtonWidth, kMetrics.editButtonHeight);
  setCursor(Qt::PointingHandCursor);
}

void EditProfileButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(hovered() ? palette::kWhite18 : palette::kWhite8));
  painter.drawRoundedRect(QRectF(rect()), kMetrics.editButtonRadius, kMetrics.editButtonRadius);
  const QFont font = widgets::TextStyle{16, 700, QColor::fromRgba(palette::kAmber)}.font();
  const double textWidth = QFontMetricsF(font).horizontalAdvance("Edit Profile");
  // Centres icon, gap and text as one group. For text 100 px wide, left is (160 - 13 - 8 - 100) /
  // 2 = 19.5 and the text starts at 40.5. The slack is left out of the sum, and as the text is
  // left-aligned it does not shift anything.
  const double left = (width() - kMetrics.editIconSize - kMetrics.editIconToText - textWidth) / 2;
  styles::paintColoredIcon(painter, styles::ColoredIcons::edit_profile(),
                           {left, (height() - kMetrics.editIconSize) / 2.0}, kMetrics.editIconSize, 1.5);
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(palette::kAmber));
  painter.drawText(
      QRectF(left + (kMetrics.editIconSize + kMetrics.editIconToText), 0, textWidth + kMetrics.editTextSlack, height()),
      Qt::AlignLeft | Qt::AlignVCenter, "Edit Profile");
}

}  // namespace dorvel::main_view
