/*
 * Builds the navigation column shown beside a page while signed in, and runs the user menu that
 * opens from its badge. A column is made for one highlighted entry and keeps it: a tab click only
 * writes the page to the main page store, and the frame made for the next page brings its own
 * column. The user's name and presence follow the stores through observers. The menu panel sits in
 * the window's overlay host rather than in the column, so closeUserMenu has to take it away, also
 * when the column goes. The avatar's ring asks whether the menu is open as it paints, so opening
 * and closing both repaint the badge.
 */
#include "dorvel/view/main_view/view/nav_left.h"

#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/view/feedback_view.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/pictures.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"
#include "engine/store/observer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>

namespace dorvel::main_view {

namespace {

// The navigation column's sizes, in pixels.
constexpr struct {
  int logoTop = 60;
  int logoSize = 60;
  int logoToTabs = 80;
  int tabGap = 20;
  int createIconSize = 24;
  int playIconSize = 32;
  int tutorialIconSize = 32;
  int tabWidth = 160;
  int tabHeight = 52;
  int tabIconLeft = 20;
  double tabIconToLabel = 7.55;
  int badgeLeft = 15;
  int avatarToName = 6;
  int nameMaxWidth = 115;
  int badgeToVersion = 20;
  int versionBottom = 20;
  // The avatar: a disc with the user's picture inset in it, the presence mark over its top right.
  double avatarSide = 42;
  double pictureInset = 3;
  double pictureSide = 33.6;
  double pictureBorder = 2;
  double presenceMarkSide = 14;
  double presenceDotSide = 8;
  // One pixel wider than the avatar, because the presence mark ends at 42 + 0.85 = 42.85 and would
  // be clipped at 42.
  int avatarGroupWidth = 43;
  double presenceMarkOverhang = 0.8492424049174989;  // beyond the avatar's right edge
  // The user menu, anchored to the badge's top left corner.
  int menuWidth = 148;
  // Three rows of 35 take 105; the remaining 3 pixels go to the stretches above and below them.
  int menuHeight = 108;
  int menuOffsetX = 60;
  // The menu starts 60 above the badge's top and, being 108 high, ends 48 below it.
  int menuOffsetY = -60;
  double menuRadius = 10;
  int menuRowHeight = 35;
  int menuRowTextLeft = 12;
  int logoutIconGap = 56;
  int logoutIconSize = 15;
} kMetrics;

// One entry of the column, painted by hand; what a click does is connected by NavLeft. The
// selection is given once and has no setter.
class MenuTab : public widgets::HoverControl {
 public:
  MenuTab(bool selected, const styles::ColoredIcons& icon, double iconSize, QString label, QWidget* parent)
      : widgets::HoverControl(parent), selected_(selected), icon_(icon), iconSize_(iconSize), label_(std::move(label)) {
    setFixedSize(kMetrics.tabWidth, kMetrics.tabHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The corner radius is half the height, 26 for a 52-pixel tab, so the background's ends are
    // half circles.
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(palette::kPage));
      painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    // Centres icons of different sizes: a 24-pixel icon starts at 14, a 32-pixel one at 10.
    const double iconTop = (height() - iconSize_) / 2;
    styles::paintColoredIcon(painter, icon_, {kMetrics.tabIconLeft, iconTop}, iconSize_, 1.5);
    // Only the font is taken from this style; the text colour is the pen set next, which depends
    // on the selection.
    painter.setFont(widgets::TextStyle{18, 700, Qt::white}.font());
    painter.setPen(QColor::fromRgba(selected_ ? palette::kAmber : palette::kWhite60));
    // The label follows the icon's width, so labels of different tabs do not line up: 20 + 24 +
    // 7.55 = 51.55 for CREATE, 59.55 for the 32-pixel icons.
    const double labelLeft = kMetrics.tabIconLeft + iconSize_ + kMetrics.tabIconToLabel;
    painter.drawText(QRectF(labelLeft, 0, width() - labelLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  }

 private:
  bool selected_;
  // Held by reference, not copied, so the icon passed in must outlive the tab.
  const styles::ColoredIcons& icon_;
  double iconSize_;
  QString label_;
};

// The signed-in user's 42-px avatar: a dark disc in a 1-px ring (amber while the user menu is open),
// and 3 px in a white disc with a light border showing the user's picture through the image cache,
// or the default avatar when there is none. Over its top right corner the presence mark:
// green for online, grey for any other presence, following the presence as it changes.
class AvatarGroup : public QWidget {
 public:
  // The picture's address is read once, here, and decides which of two ways of painting the group
  // uses for its life; only the presence is observed afterwards. `menuOpen` is called at every
  // paint, so it must stay callable as long as the group exists.
  AvatarGroup(PageStores stores, std::function<bool()> menuOpen, QWidget* parent)
      : QWidget(parent), menuOpen_(std::move(menuOpen)) {
    setObjectName("avatarGroup");
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kMetrics.avatarGroupWidth, kMetrics.avatarSide);
    const std::string url = stores.global.currentUser().avatar();
    if (url.empty()) {
      standIn_ = widgets::defaultAvatarImage();
    } else {
      picture_ = new CachedImageView(this);
      picture_->setObjectName("avatarPicture");
      // Widget geometry is in whole pixels: the 33.6 square at 3 is widened outwards to 34 x 34.
      picture_->setGeometry(pictureRect().toAlignedRect());
      picture_->setRadius(kMetrics.pictureSide / 2);
      picture_->setPlaceholderColor(Qt::white);
      picture_->setImage(CachedImage(url));
      // The border is drawn over the picture's edge.
      auto* border = new PaintedLayer(
          [this](QPainter& painter) {
            paintPictureBorder(painter);
            paintPresence(painter);
          },
          this);
      // The layer covers the whole group, not just the picture, because the presence mark reaches
      // beyond the picture. Created after the picture, it is stacked above it.
      border->setGeometry(rect());
    }
    engine::store::observe(
        this,
        [this, &store = stores.mainPage] {
          online_ = store.ownPresence() == Murmel::UserStateTypeOnline;
          // Also repaints the layer when there is a picture, since Qt paints the children lying
          // over an updated area again.
          update();
        },
        "NavAvatarPresence");
  }

  QColor presenceColor() const { return QColor::fromRgba(online_ ? palette::kOnline : palette::kOffline); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring's colour is not stored, so whoever opens or closes the menu has to cause a repaint.
    painter.setPen(QPen(QColor::fromRgba(menuOpen_() ? palette::kAmber : palette::kAvatarRing), 1));
    painter.setBrush(QColor::fromRgba(palette::kAvatarFill));
    // Half a pixel in on each side, so that the 1-pixel pen, centred on the outline, ends exactly
    // at the 42-pixel edge.
    painter.drawEllipse(QRectF(0.5, 0.5, kMetrics.avatarSide - 1, kMetrics.avatarSide - 1));
    // With a picture, its border and the mark are painted by the layer over it.
    if (picture_ == nullptr) {
      // The clip must be undone before the border and the presence mark are painted, or the part
      // of the mark outside the picture's circle would be cut off.
      painter.save();
      QPainterPath circle;
      circle.addEllipse(pictureRect());
      painter.setClipPath(circle);
      // White shows through wherever the default avatar is transparent.
      painter.fillRect(pictureRect(), Qt::white);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(pictureRect(), standIn_);
      painter.restore();
      paintPictureBorder(painter);
      paintPresence(painter);
    }
  }

 private:
  // Paints over the picture widget, which covers the group's middle.
  class PaintedLayer : public QWidget {
   public:
    PaintedLayer(std::function<void(QPainter&)> paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {
      // The layer only paints; the pointer reaches the widgets beneath it.
      setAttribute(Qt::WA_TransparentForMouseEvents);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      paint_(painter);
    }

   private:
    // Refers to the group that created the layer; the layer is that group's child and does not
    // outlive it.
    std::function<void(QPainter&)> paint_;
  };

  static QRectF pictureRect() {
    return {kMetrics.pictureInset, kMetrics.pictureInset, kMetrics.pictureSide, kMetrics.pictureSide};
  }

  static void paintPictureBorder(QPainter& painter) {
    painter.setPen(QPen(QColor::fromRgba(palette::kAvatarPictureBorder), kMetrics.pictureBorder));
    painter.setBrush(Qt::NoBrush);
    // The outline moves in by half the 2-pixel pen, so the border's outer edge falls on the
    // picture's own edge, 33.6 across.
    painter.drawEllipse(pictureRect().adjusted(1, 1, -1, -1));
  }

  // Paints a 14-pixel disc in the page colour and the 8-pixel coloured dot centred in it, which
  // leaves a 3-pixel rim separating the dot from the avatar. The disc spans 28.85 to 42.85
  // horizontally and starts at the top. It has to come after the picture and its border, which it
  // partly covers.
  void paintPresence(QPainter& painter) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::kPage));
    const double markRight = kMetrics.avatarSide + kMetrics.presenceMarkOverhang;
    const double markSide = kMetrics.presenceMarkSide;
    const double dotSide = kMetrics.presenceDotSide;
    const QRectF mark(markRight - markSide, 0, markSide, markSide);
    painter.drawEllipse(mark);
    painter.setBrush(presenceColor());
    painter.drawEllipse(QRectF(mark.center().x() - dotSide / 2, mark.center().y() - dotSide / 2, dotSide, dotSide));
  }

  std::function<bool()> menuOpen_;
  // Null exactly when the user has no picture address; paintEvent then paints everything itself,
  // and otherwise leaves the border and mark to the layer.
  CachedImageView* picture_ = nullptr;
  QImage standIn_;  // the default avatar, when there is no picture
  bool online_ = true;
};

// One row of the user menu. Its height is fixed and its width comes from the panel's layout; the
// click is connected in toggleUserMenu.
class InnerTab : public widgets::HoverControl {
 public:
  InnerTab(const QString& text, bool withLogoutIcon, QWidget* parent)
      : widgets::HoverControl(parent), text_(text), withLogoutIcon_(withLogoutIcon) {
    setFixedHeight(kMetrics.menuRowHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered()) painter.fillRect(rect(), QColor::fromRgba(palette::kWhite8));
    painter.setFont(widgets::kBodyText.font());
    painter.setPen(Qt::white);
    const QRectF textBox(kMetrics.menuRowTextLeft, 0, width() - kMetrics.menuRowTextLeft, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text_);
    if (withLogoutIcon_) {
      // Measured with the font the text was just painted in, so the icon keeps its distance of 56
      // from the end of the label whatever the label's length.
      const double textWidth = QFontMetricsF(painter.font()).horizontalAdvance(text_);
      const QPointF iconAt(kMetrics.menuRowTextLeft + textWidth + kMetrics.logoutIconGap,
                           (height() - kMetrics.logoutIconSize) / 2.0);
      styles::paintColoredIcon(painter, styles::ColoredIcons::logout(), iconAt, kMetrics.logoutIconSize, 1.5);
    }
  }

 private:
  QString text_;
  bool withLogoutIcon_;
};

// The menu's background and frame. Its rows are added by toggleUserMenu, and its fixed size equals
// the rectangle the overlay placement returns.
class UserMenuPanel : public QWidget {
 public:
  explicit UserMenuPanel(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("userMenu");
    setFixedSize(kMetrics.menuWidth, kMetrics.menuHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::kPanelBorder), 1));
    painter.setBrush(QColor::fromRgba(palette::kPanel));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.menuRadius, kMetrics.menuRadius);
  }
};

}  // namespace

// The nickname wins; an empty one gives way to the username, so nickname "" and username "pilot7"
// show "pilot7". With both empty the result is empty. Called inside an observer, as for the badge,
// it is read again when the user changes.
QString getUserName(const GlobalStore& global) {
  const User& user = global.currentUser();
  return QString::fromStdString(user.nickname().empty() ? user.username() : user.nickname());
}

// Puts the column, with Create highlighted, and a header into `page`, and returns the empty widget
// below the header for the caller to fill through its layout. `page` must not have a layout yet,
// as this installs one. The layouts give the widgets, `header` included, their parents, so `page`
// ends up owning them.
QWidget* frameCreatePage(QWidget* page, QWidget* header, int headerTop, PageStores stores) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, headerTop, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  auto* bodyHost = new QWidget;
  // Given its widget as the parent, the layout installs itself there and is owned by it; the next
  // line reaches it through layout().
  new QVBoxLayout(bodyHost);
  bodyHost->layout()->setContentsMargins(0, 0, 0, 0);
  // The stretch of 1 gives the body all the height the header does not need.
  column->addWidget(bodyHost, 1);
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new widgets::TwoPartTitleBar(new NavLeft(Menu::Create, stores), body));
  return bodyHost;
}

NavLeft::NavLeft(Menu menu, PageStores stores, QWidget* parent) : QWidget(parent), menu_(menu), stores_(stores) {
  setObjectName("NavLeft");
  // Without this the widget would not fill itself with the Window colour set below.
  setAutoFillBackground(true);
  // The local name hides the member function, hence `this->`. It does not hide the colour
  // namespace used next, because a name before `::` is looked up only among namespaces and types.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(palette::kNavigation));
  setPalette(palette);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(kMetrics.logoTop);
  column->addWidget(new styles::ColoredIcon(styles::ColoredIcons::logo_menu(), kMetrics.logoSize), 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.logoToTabs);

  // Captures by reference, which is fine because it is called only within this constructor. The
  // click handler inside it runs later and therefore copies `selected` and `page`.
  auto addTab = [&](const char* name, Menu entry, const styles::ColoredIcons& selectedIcon,
                    const styles::ColoredIcons& idleIcon, double iconSize, const QString& label, PageEnum page) {
    const bool selected = menu_ == entry;
    auto* tab = new MenuTab(selected, selected ? selectedIcon : idleIcon, iconSize, label, this);
    tab->setObjectName(name);
    connect(tab, &widgets::HoverControl::clicked, this, [this, selected, page] {
      // A click on the highlighted entry does nothing. This matters for Create, which stands for
      // several pages: on `space` or `template_` the tab is already selected and does not lead to
      // My Spaces, and on My Spaces it does not make the page anew.
      if (!selected) stores_.mainPage.switchTo(page);
    });
    column->addWidget(tab, 0, Qt::AlignHCenter);
  };
  addTab("createTab", Menu::Create, styles::ColoredIcons::create(), styles::ColoredIcons::create_unselected(),
         kMetrics.createIconSize, "CREATE", PageEnum::mySpace);
  column->addSpacing(kMetrics.tabGap);
  addTab("playTab", Menu::Play, styles::ColoredIcons::play_active(), styles::ColoredIcons::play_default(),
         kMetrics.playIconSize, "PLAY", PageEnum::play);
  column->addSpacing(kMetrics.tabGap);
  addTab("tutorialTab", Menu::Tutorial, styles::ColoredIcons::tutorial_selected(), styles::ColoredIcons::tutorial(),
         kMetrics.tutorialIconSize, "TUTORIAL", PageEnum::tutorial);
  // Takes the spare height, which keeps the badge and the version line at the bottom.
  column->addStretch(1);

  auto* badge = new widgets::HoverControl(this);
  badge->setObjectName("userBadge");
  connect(badge, &widgets::HoverControl::clicked, this, [this] { toggleUserMenu(); });
  badge_ = badge;
  auto* badgeRow = new QHBoxLayout(badge);
  badgeRow->setContentsMargins(kMetrics.badgeLeft, 0, 0, 0);
  badgeRow->setSpacing(0);
  badgeRow->addWidget(new AvatarGroup(
      stores_, [this] { return userMenuOpen(); }, badge));
  badgeRow->addSpacing(kMetrics.avatarToName);
  QLabel* name = widgets::styledLabel({}, widgets::kSecondaryText, badge);
  name->setObjectName("userName");
  name->setMaximumWidth(kMetrics.nameMaxWidth);
  // Follows the signed-in user, so a saved profile edit shows here at once.
  engine::store::observe(
      name,
      [this, name] {
        // Elided to the same 115 pixels as the label's maximum width, so a long name ends in an
        // ellipsis instead of being cut off.
        name->setText(
            name->fontMetrics().elidedText(getUserName(stores_.global), Qt::ElideRight, kMetrics.nameMaxWidth));
      },
      "NavUserName");
  badgeRow->addWidget(name);
  badgeRow->addStretch(1);
  column->addWidget(badge);
  column->addSpacing(kMetrics.badgeToVersion);

  const PackageInfo& package = packageInfo();
  QLabel* version =
      widgets::styledLabel(QString::fromStdString("Version " + package.version + "." + package.buildNumber),
                           widgets::TextStyle{12, 400, QColor::fromRgba(palette::kWhite38)}, this);
  version->setObjectName("versionLine");
  version->setAlignment(Qt::AlignHCenter);
  column->addWidget(version);
  column->addSpacing(kMetrics.versionBottom);
}

// The open menu belongs to the window's overlay host, so destroying the column alone would leave
// it on screen.
NavLeft::~NavLeft() { closeUserMenu(); }

// Does nothing when no menu is open, so it may be called repeatedly: by a menu row, by the focus
// handler and by the destructor.
void NavLeft::closeUserMenu() {
  QWidget* menu = userMenu_.data();
  if (menu == nullptr) return;
  // Cleared first: the menu's focus moves on while it is taken away, which closes it once more.
  userMenu_.clear();
  // The host is looked up and may be absent, unlike in toggleUserMenu, which needs one to show the
  // menu.
  if (auto* host = widgets::OverlayHost::find(this)) host->remove(menu);
  // Returns the avatar's ring to its idle colour; userMenu_ is already cleared at this point.
  if (badge_) badge_->update();
}

// Closes the open menu, or builds a new panel, records it in userMenu_, hands it to the overlay
// host and gives it the focus. Nothing of a closed menu is reused. Each row's handler closes the
// menu first and from then on uses only the column's own members, not the panel.
void NavLeft::toggleUserMenu() {
  if (userMenuOpen()) {
    closeUserMenu();
    return;
  }
  auto* panel = new UserMenuPanel;
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addStretch(1);
  auto* profile = new InnerTab("User Profile", false, panel);
  profile->setObjectName("userProfileEntry");
  connect(profile, &widgets::HoverControl::clicked, this, [this] {
    closeUserMenu();
    // The user's own profile is already on screen, so the page is not written again.
    if (stores_.mainPage.page() == PageEnum::profile) return;
    stores_.mainPage.switchToPage(
        PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", stores_.global.currentUserRecord()});
  });
  rows->addWidget(profile);
  auto* feedback = new InnerTab("Feedback", false, panel);
  feedback->setObjectName("feedbackEntry");
  connect(feedback, &widgets::HoverControl::clicked, this, [this] {
    closeUserMenu();
    // The tutorial's browser takes no input while the dialog is over it; the dialog turns it on again.
    const MainPageStore& store = stores_.mainPage;
    // The controller can be null even on the tutorial page; then there is no input to turn off.
    if (store.page() == PageEnum::tutorial && store.controller()) store.controller()->disableEvents();
    showFeedbackAlert(window(), storeFeedbackServices(stores_.mainPage));
  });
  rows->addWidget(feedback);
  auto* logout = new InnerTab("Log Out", true, panel);
  logout->setObjectName("logOutEntry");
  connect(logout, &widgets::HoverControl::clicked, this, [this] {
    closeUserMenu();
    // Copies the stores instead of capturing the column, which may be gone by the time the user
    // confirms.
    widgets::showLogoutAlert(window(), [stores = stores_] {
      // Not awaited: the page is set to My Spaces without waiting for the logout to finish or
      // learning how it ended.
      engine::async::fireAndForget(stores.accounts.onLogout());
      stores.mainPage.switchTo(PageEnum::mySpace);
    });
  });
  rows->addWidget(logout);
  rows->addStretch(1);

  userMenu_ = panel;
  // The menu holds the focus while it is open and closes when another control takes it.
  connect(qApp, &QApplication::focusChanged, panel, [nav = QPointer<NavLeft>(this), panel](QWidget*, QWidget* now) {
    // No new focus widget means the application itself lost the focus, for instance to another
    // program; the menu stays open then, as it does while the focus is on the panel or inside it.
    if (now == nullptr || now == panel || panel->isAncestorOf(now)) return;
    // Closes only the menu this handler was made for: the column may be gone, or userMenu_ may
    // already be cleared or hold a newer panel.
    if (nav && nav->userMenu_ == panel) nav->closeUserMenu();
  });
  widgets::OverlayHost* host = widgets::OverlayHost::of(this);
  host->insert(
      panel, widgets::OverlayLayer::menus, [badge = QPointer<QWidget>(badge_), window = host->window()](QSize) {
        // The badge can disappear before the menu does; the menu then gets an empty rectangle.
        if (badge.isNull()) return QRect();
        // In the host window's coordinates: a badge at (0, 660) puts the menu's top left corner at
        // (60, 600). Computed from the badge's current position at each call, so it is right after
        // the window was resized.
        const QPoint anchor = badge->mapTo(window, QPoint(0, 0)) + QPoint(kMetrics.menuOffsetX, kMetrics.menuOffsetY);
        return QRect(anchor, QSize(kMetrics.menuWidth, kMetrics.menuHeight));
      });
  // Comes after the insert because the panel was created without a parent and can take the
  // window's focus only once it is in that window. The focus handler ignores this change, as the
  // new focus widget is the panel.
  panel->setFocus(Qt::PopupFocusReason);
  // Turns the avatar's ring amber, now that userMenu_ is set.
  badge_->update();
}

}  // namespace dorvel::main_view
