/*
 * Shows one version of a space as a row card and runs the actions its status allows. The
 * constructor fixes badge, labels and buttons from the status; redraw() later refreshes the
 * picture and time. Actions that may outlive the card run as detached coroutines holding weak
 * places. Publishing is a chain: publish() opens the dialog, continuePublish() raises the store's
 * publishing flag, publishAfterChecks() looks at the assets and publishNow() sends the request.
 * Within one session, a path that ends the chain lowers the flag or leaves that to a dialog,
 * because the flag turns Publish buttons into busy ones.
 */
#include "dorvel/view/main_view/space_view/space_state_card.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>

#include <unistd.h>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/website.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/checkout_view.h"
#include "dorvel/view/main_view/space_view/delete_draft_game_view.h"
#include "dorvel/view/main_view/space_view/delete_game_view.h"
#include "dorvel/view/main_view/space_view/mobile_ready_alert.h"
#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"
#include "dorvel/view/main_view/space_view/replace_draft_view.h"
#include "dorvel/view/main_view/space_view/share_draft_space_view.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/view/main_view/space_view/unable_publish_alert.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/share_icon.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/uncaught_error.h"
#include "engine/store/observer.h"
#include "engine/window_frame/window_frame.h"
#include "korvan/src/backend_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::main_view {

namespace {

// The timeout given to the studio token request, so "Copy" does not wait on it without limit.
constexpr auto kTokenBound = std::chrono::seconds(10);

// A version card's sizes, in pixels.
constexpr struct {
  int rowRadius = 8;
  int rowLeft = 16;
  // The picture box: the picture above, the status icon over it, the badge along its bottom edge.
  int pictureBoxWidth = 100;
  int pictureBoxHeight = 64;
  int pictureHeight = 45;
  int pictureRadius = 8;
  int statusIconSize = 19;
  double statusIconTop = 18.76;
  // The badge starts at 64 - 19 - 1 = 44, one pixel above the picture's lower edge at 45, and its
  // width is the box less both insets: 100 - 2 * 1 = 98. Changing the box size means working these
  // out again.
  int badgeInset = 1;
  int badgeWidth = 98;
  int badgeHeight = 19;
  int pictureToTimeLabel = 28;
  int timeLabelToTime = 12;
  int timeToHint = 20;
  // The rejection hint and the reason it floats beside it.
  int hintSize = 17;
  int reasonWidth = 280;
  int reasonHeight = 78;
  // The paddings leave the reason text 280 - 2 * 12 = 256 by 78 - 2 * 8 = 62 pixels. The panel
  // does not grow with the text.
  int reasonPaddingX = 12;
  int reasonPaddingY = 8;
  int reasonOffsetX = 60;
  // The action controls.
  int hoverIconSize = 18;
  int buttonHeight = 40;
  int pillRadius = 60;
  int publishWidth = 120;
  int editWidth = 120;
  int copyWidth = 75;
  int backupWidth = 173;
  int backupRadius = 50;
  int deleteIconToPublish = 43;
  int removeIconToBackup = 118;
  int publishToEdit = 8;
  int editToCopy = 16;
  double toShare = 12.75;
  int rowRight = 16;
} kMetrics;

// The return after the switch serves values outside the enumerators and falls back to the rejected
// icon, in line with spaceStatusOf().
const styles::ColoredIcons& statusIcon(SpaceStatus status) {
  switch (status) {
    case SpaceStatus::Published: return styles::ColoredIcons::publish_game();
    case SpaceStatus::Draft: return styles::ColoredIcons::draft_game();
    case SpaceStatus::Deprecate: return styles::ColoredIcons::remove_game();
    case SpaceStatus::Rejected: return styles::ColoredIcons::rejected_game();
  }
  return styles::ColoredIcons::rejected_game();
}

// The rejection hint: its panel floats beside it while the pointer is over it.
class RejectedHint : public widgets::HoverControl {
 public:
  RejectedHint(QString reason, QWidget* parent = nullptr) : widgets::HoverControl(parent), reason_(std::move(reason)) {
    setObjectName("rejectedHint");
    setFixedSize(kMetrics.hintSize, kMetrics.hintSize);
    connect(this, &HoverControl::hoveredChanged, this, [this](bool hovered) { showPanel(hovered); });
  }
  // The panel is given to the overlay host and is no child of the hint, so a hint destroyed under
  // the pointer, as when a reload replaces its card, would otherwise leave its panel floating.
  ~RejectedHint() override { showPanel(false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    styles::paintColoredIcon(painter, styles::ColoredIcons::reject_hint(), {0, 0}, kMetrics.hintSize, 1.5);
  }

 private:
  // Called with the hover state and from the destructor. Hiding without a panel does nothing, and
  // panel_ turns null by itself if the panel is deleted elsewhere.
  void showPanel(bool shown) {
    if (!shown) {
      if (panel_) {
        if (widgets::OverlayHost* host = widgets::OverlayHost::find(panel_)) host->remove(panel_);
      }
      return;
    }
    // A repeated hover signal must not stack a second panel over the first.
    if (panel_) return;
    auto* panel = new widgets::DialogPanel(kMetrics.reasonWidth, kMetrics.reasonHeight);
    panel->setObjectName("rejectedReason");
    // Mouse events pass through to what lies beneath, so the floating panel takes no hover or
    // click from the cards it covers.
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* text = widgets::styledLabel(reason_, {14, 400, QColor::fromRgba(palette::kWhite87)}, panel);
    // QLabel otherwise guesses the format and could render a reason that contains tags as rich
    // text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(kMetrics.reasonPaddingX, kMetrics.reasonPaddingY,
                      kMetrics.reasonWidth - 2 * kMetrics.reasonPaddingX,
                      kMetrics.reasonHeight - 2 * kMetrics.reasonPaddingY);
    panel_ = panel;
    QPointer<RejectedHint> self(this);
    // The host keeps this placement callback, so it holds the hint weakly and answers with an
    // empty rectangle once the hint is gone or hidden. The panel starts 60 pixels right of the
    // hint's left edge, which is 60 - 17 = 43 pixels clear of the icon.
    widgets::OverlayHost::of(this)->insert(panel, widgets::OverlayLayer::menus, [self](QSize) {
      if (!self || !self->isVisible()) return QRect();
      return QRect(self->mapTo(self->window(), QPoint(kMetrics.reasonOffsetX, 0)),
                   QSize(kMetrics.reasonWidth, kMetrics.reasonHeight));
    });
  }

  QString reason_;
  QPointer<QWidget> panel_;
};

// The name given here is what controlNames() reports for the button.
widgets::ConfirmButton* actionButton(const QString& text, int width, double radius, const char* name) {
  auto* button =
      new widgets::ConfirmButton(text, {.width = width,
                                        .height = kMetrics.buttonHeight,
                                        .radius = radius,
                                        .labelStyle = {16, 700, QColor::fromRgba(palette::kSpaceButtonInk)}});
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The round "Publish" pill, or the busy pill while any publish runs.
class PublishButton : public widgets::ConfirmButton {
 public:
  PublishButton()
      : widgets::ConfirmButton("Publish", {.width = kMetrics.publishWidth,
                                           .height = kMetrics.buttonHeight,
                                           .radius = kMetrics.pillRadius,
                                           .labelStyle = {18, 500, QColor::fromRgba(palette::kAmber)}}) {
    setObjectName("publishButton");
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  QColor fill() const override { return QColor::fromRgba(palette::kWhite8); }
};

// The last step, reached directly when there is nothing to ask or from the confirmation dialog.
// The flow is taken by value because the coroutine runs on after its caller has returned.
QCoro::Task<> publishNow(PublishFlow flow) {
  MainPageStore& store = flow.stores.mainPage;
  // Taken before the request starts, so that a change of session during the wait is noticed. In
  // that case the flag and the page are left alone, as they no longer concern this flow.
  const SessionTicket session = store.sessionTicket();
  auto publishing = store.publishGame(flow.version->id());
  const bool published = co_await std::move(publishing);
  if (!session.isSameSession()) co_return;
  // Lowered before the outcome is looked at, so the Publish button comes back after success and
  // failure alike.
  store.setPublishing(false);
  if (published) {
    if (flow.onRefresh) flow.onRefresh();
  } else if (QWidget* place = flow.shownOn()) {
    widgets::Toast::toast(place, "Publish failed, please retry.", widgets::NotificationType::warning, 240);
  }
}

// The flag is cleared even when no widget is left to carry the toast; the failure then goes
// unannounced, but the buttons do not stay busy.
void failPublish(const PublishFlow& flow) {
  flow.stores.mainPage.setPublishing(false);
  if (QWidget* place = flow.shownOn()) {
    widgets::Toast::toast(place, "Publish game failed, please retry.", widgets::NotificationType::warning, 275);
  }
}

// The asset check and what follows it (the step the mobile-readiness warning continues with).
QCoro::Task<> publishAfterChecks(PublishFlow flow) {
  MainPageStore& store = flow.stores.mainPage;
  const SessionTicket session = store.sessionTicket();
  auto fetching = store.fetchCheckoutGameAssetItems(*flow.version);
  const auto items = co_await std::move(fetching);
  if (!session.isSameSession()) co_return;
  // A missing list means the fetch failed, while an empty one means there is nothing to check out.
  // The two must stay apart, because an empty list can lead straight to publishing.
  if (!items) {
    failPublish(flow);
    co_return;
  }
  // Three ways on from here: no items and an unpublished main version publishes at once; no items
  // with a published main version asks for confirmation; one or more items go to checkout whatever
  // the main version's state.
  if (items->empty() && !flow.mainIsPublished) {
    co_await publishNow(flow);
    co_return;
  }
  QWidget* place = flow.shownOn();
  if (!place) {
    // Nowhere left to ask: the flow ends here.
    store.setPublishing(false);
    co_return;
  }
  if (!items->empty()) {
    // Checkout owns the rest of the flow, including clearing `publishing`.
    showCheckoutAlert(place, flow.stores, *flow.version, flow.mainIsPublished, *items, flow.onRefresh);
    co_return;
  }
  // Both answers settle the flag: accepting does so through publishNow(), declining does it
  // directly. The store is captured by reference and so has to outlive the dialog.
  QWidget* confirm = showPublishConfirmAlert(
      place, *flow.version, [flow] { engine::async::fireAndForget(publishNow(flow)); },
      [&store] { store.setPublishing(false); });
  clearPublishingUnlessAnswered(confirm, store);
}

// The page a card stands on: it stays while reloads replace the cards.
QWidget* pageOf(QWidget* card) {
  // The search starts above the card and stops at the nearest enclosing SpaceView. The result is
  // null for a card that stands on no such page.
  for (QWidget* parent = card->parentWidget(); parent; parent = parent->parentWidget()) {
    if (auto* page = qobject_cast<SpaceView*>(parent)) return page;
  }
  return nullptr;
}

}  // namespace

// The comparison is exact and case-sensitive, and whatever is not recognised counts as rejected:
// "published" in lower case gives Rejected. Such a card offers the backup button and none of the
// publish, edit or remove controls.
SpaceStatus spaceStatusOf(const std::string& status) {
  if (status == "DRAFT") return SpaceStatus::Draft;
  if (status == "PUBLISHED") return SpaceStatus::Published;
  if (status == "DEPRECATED") return SpaceStatus::Deprecate;
  return SpaceStatus::Rejected;
}

std::string toString(SpaceStatus status) {
  switch (status) {
    case SpaceStatus::Draft: return "SpaceStatus.Draft";
    case SpaceStatus::Published: return "SpaceStatus.Published";
    case SpaceStatus::Deprecate: return "SpaceStatus.Deprecate";
    case SpaceStatus::Rejected: return "SpaceStatus.Rejected";
  }
  return "SpaceStatus.Rejected";
}

// These texts are for display and do not map back: "DEPRECATED" is shown as "REMOVED", and passing
// "REMOVED" to spaceStatusOf() would give Rejected.
StatusPresentation presentationOf(SpaceStatus status) {
  switch (status) {
    case SpaceStatus::Published: return {"PUBLISHED", "Publish time:"};
    case SpaceStatus::Draft: return {"DRAFT", "Last Edit time:"};
    case SpaceStatus::Deprecate: return {"REMOVED", "Removed time:"};
    case SpaceStatus::Rejected: return {"REJECTED", "Rejected time:"};
  }
  return {"REJECTED", "Rejected time:"};
}

// An id of "a&pid=1" enters the link as "a%26pid%3D1" and stays one value. The process id needs no
// encoding, being digits. The token is part of the returned text, so the link deserves the same
// care as the token.
std::string developerLink(const std::string& gameId, const std::string& userId, const std::string& token,
                          const std::string& region, const std::string& environment, const std::string& sceneName,
                          long long processId, const std::string& pipeName) {
  // Every value is encoded, so none can add or change a key of the link.
  const auto encoded = [](const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
  };
  return "vellixstudio://game?id=" + encoded(gameId) + "&uid=" + encoded(userId) + "&token=" + encoded(token) +
         "&sv_region=" + encoded(region) + "&sv_env=" + encoded(environment) + "&sceneId=" + encoded(sceneName) +
         "&pid=" + std::to_string(processId) + "&ZYN_PIPE_NAME=" + encoded(pipeName);
}

// Yields an empty string when the token request fails, which copyLink() takes as its failure sign.
// The arguments are values because they are still needed after the request has been awaited.
QCoro::Task<std::string> generateDeveloperLink(std::string gameId, std::string userId, std::string region,
                                               std::string environment, std::string sceneName) {
  RequestTokenArgs args;
  args.set_client(RequestTokenArgs::kStudio);
  auto requesting = korvan::backendClient()->requestToken(std::move(args)).withTimeout(kTokenBound).withError();
  const auto reply = co_await std::move(requesting);
  if (reply.error) {
    log("Request studio token failed, errorCode: " + escapeForLog(*reply.error, 200));
    co_return std::string();
  }
  // Stays empty if the lookup throws. The link is still built then, with the ZYN_PIPE_NAME key
  // present and nothing after it.
  std::string pipe;
  try {
    pipe = ::zyn::contextGet("zyn.pipes.beta.0.name");
  } catch (const std::exception&) {
    // Without the native SDK the studio is told no pipe.
  }
  // The reply's value may be read here because the error case has already returned. The process id
  // is that of this running program, so a link describes the instance that made it.
  co_return developerLink(gameId, userId, reply.value->token(), region, environment, sceneName,
                          static_cast<long long>(::getpid()), pipe);
}

// The size check comes first because reading scene 0 of an empty list is not allowed.
std::string firstSceneName(const Game& version) { return version.scenes_size() > 0 ? version.scenes(0).name() : ""; }

// The first default featured picture wins over the main image. The main image may itself be empty,
// which PictureBox answers by hiding its picture.
std::string pictureOf(const Game& version) {
  if (version.defaultfeatured_size() > 0) return version.defaultfeatured(0).url();
  return version.mainimage();
}

QDateTime timeOf(const google::protobuf::Timestamp& stamp) {
  return QDateTime::fromMSecsSinceEpoch(box::toMilliseconds(stamp));
}

// The picture, the dark layer with the status icon and the badge.
class SpaceStateCard::PictureBox : public QWidget {
 public:
  PictureBox(SpaceStatus status, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("versionPictureBox");
    setFixedSize(kMetrics.pictureBoxWidth, kMetrics.pictureBoxHeight);
    picture_ = new CachedImageView(this);
    picture_->setObjectName("versionPicture");
    picture_->setGeometry(0, 0, kMetrics.pictureBoxWidth, kMetrics.pictureHeight);
    picture_->setRadius(kMetrics.pictureRadius);
    picture_->setPlaceholderColor(QColor::fromRgba(palette::kWhite8));
    // Created after picture_, so this sibling is stacked above it and its veil, icon and badge are
    // drawn over the picture.
    auto* layer = new Layer(status, this);
    layer->setGeometry(rect());
  }

  // Without a picture the box shows only its dark layer.
  void showVersion(const Game& version) {
    const std::string url = pictureOf(version);
    picture_->setVisible(!url.empty());
    // An unchanged address is not loaded again on redraw. The address is remembered even when
    // empty, so going from A to none and back to A sets the image again, while A followed by A
    // does not.
    if (!url.empty() && url != url_) picture_->setImage(CachedImage(url));
    url_ = url;
  }

 private:
  class Layer : public QWidget {
   public:
    Layer(SpaceStatus status, QWidget* parent) : QWidget(parent), status_(status) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1));
      painter.setBrush(QColor::fromRgba(palette::kVersionVeil));
      // A one-pixel pen is centred on its path; moving the path in by half a pixel keeps the whole
      // outline inside the widget and on full pixels.
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMetrics.pictureRadius,
                              kMetrics.pictureRadius);
      styles::paintColoredIcon(painter, statusIcon(status_),
                               QPointF((width() - kMetrics.statusIconSize) / 2.0, kMetrics.statusIconTop),
                               kMetrics.statusIconSize, 1.5);
      // The badge runs along the box's bottom edge: square above, rounded below.
      const QRectF label(kMetrics.badgeInset, height() - kMetrics.badgeHeight - kMetrics.badgeInset,
                         kMetrics.badgeWidth, kMetrics.badgeHeight);
      painter.setPen(Qt::NoPen);
      painter.fillPath(widgets::roundedRectPath(label, 0, kMetrics.pictureRadius),
                       QColor::fromRgba(palette::kVersionBadge));
      painter.setFont(widgets::TextStyle{14, 700}.font());
      painter.setPen(Qt::white);
      painter.drawText(label, Qt::AlignCenter, QString::fromLatin1(presentationOf(status_).badge));
    }

   private:
    SpaceStatus status_;
  };

  CachedImageView* picture_;
  std::string url_;
};

// The status is read from inputs_, since the parameter has been moved from by then; this needs
// inputs_ to be declared ahead of status_. It is read this once, so a version whose status changes
// needs a new card.
SpaceStateCard::SpaceStateCard(PageStores stores, Inputs inputs, QWidget* parent)
    : widgets::HoverControl(parent),
      stores_(stores),
      inputs_(std::move(inputs)),
      status_(spaceStatusOf(inputs_.version->status())) {
  setObjectName("spaceStateCard");
  setFixedSize(static_cast<int>(inputs_.width), static_cast<int>(inputs_.height));
  const StatusPresentation look = presentationOf(status_);
  auto* row = new QHBoxLayout(this);
  // The right margin is zero because each status branch of buildButtons() ends with its own
  // rowRight spacing.
  row->setContentsMargins(kMetrics.rowLeft, 0, 0, 0);
  row->setSpacing(0);
  picture_ = new PictureBox(status_);
  row->addWidget(picture_, 0, Qt::AlignVCenter);
  row->addSpacing(kMetrics.pictureToTimeLabel);
  QLabel* timeLabel = widgets::styledLabel(look.timeLabel, widgets::kSecondaryText);
  timeLabel->setObjectName("timeLabel");
  row->addWidget(timeLabel);
  row->addSpacing(kMetrics.timeLabelToTime);
  time_ = widgets::styledLabel(QString(), {14, 400, Qt::white});
  time_->setObjectName("time");
  row->addWidget(time_);
  row->addSpacing(kMetrics.timeToHint);
  if (status_ == SpaceStatus::Rejected) {
    row->addWidget(new RejectedHint(QString::fromStdString(inputs_.version->rejectedreason())), 0, Qt::AlignVCenter);
  }
  // Takes up the spare width, so the labels stay left and the controls stay right at whatever
  // width the card has.
  row->addStretch(1);
  buildButtons(row);
  // Rejected and removed versions have no hover icon, hence the null test. The repaint draws or
  // clears the highlight of paintEvent().
  connect(this, &HoverControl::hoveredChanged, this, [this](bool hovered) {
    if (hoverIcon_) hoverIcon_->setVisible(hovered);
    update();
  });
  redraw();
}

// Whole pixels are used for the widget, so 640.9 becomes 640, while inputs_ keeps the fraction.
// The layout moves the existing controls and nothing is rebuilt.
void SpaceStateCard::setWidth(double width) {
  inputs_.width = width;
  setFixedWidth(static_cast<int>(width));
}

// Reads the version record again, so it is the call to make after the record was changed in place.
// Badge, time label and buttons do not follow, as they depend on the status taken at construction.
void SpaceStateCard::redraw() {
  picture_->showVersion(*inputs_.version);
  time_->setText(QString::fromStdString(dateTimeToUtcFormat(timeOf(inputs_.version->updatedtime()))));
  update();
}

// The order of the calls is the order on screen from left to right, with the gaps placed between
// them by hand because the layout's own spacing is zero.
void SpaceStateCard::buildButtons(QHBoxLayout* row) {
  auto add = [&](QWidget* control) {
    controls_.push_back(control);
    row->addWidget(control, 0, Qt::AlignVCenter);
  };
  // Starts hidden and is shown by the hover handler of the constructor. There is one hoverIcon_
  // per card, so a status branch may call this once at most. A hidden widget takes no room in the
  // layout, but the stretch to its left absorbs the change and the buttons to its right stay in
  // place.
  auto hoverIcon = [&](const styles::VectorIcons& icon, const char* name, void (SpaceStateCard::*action)()) {
    auto* widget = new widgets::IconWidget(icon, kMetrics.hoverIconSize);
    widget->setObjectName(name);
    widget->setCursor(Qt::PointingHandCursor);
    widget->setVisible(false);
    connect(widget, &widgets::IconWidget::clicked, this, action);
    hoverIcon_ = widget;
    add(widget);
  };
  auto backupButton = [&] {
    auto* button = actionButton("Backup to draft", kMetrics.backupWidth, kMetrics.backupRadius, "backupButton");
    connect(button, &widgets::ConfirmButton::clicked, this, &SpaceStateCard::backupToDraft);
    add(button);
  };
  auto shareButton = [&] {
    auto* share = new widgets::ShareIcon;
    share->setObjectName("shareButton");
    share->setCursor(Qt::PointingHandCursor);
    connect(share, &widgets::ShareIcon::clicked, this, &SpaceStateCard::share);
    add(share);
  };
  switch (status_) {
    case SpaceStatus::Draft: {
      hoverIcon(styles::VectorIcons::delete_game(), "deleteDraftIcon", &SpaceStateCard::deleteDraft);
      row->addSpacing(kMetrics.deleteIconToPublish);
      // The builder reads the store's publishing flag, so a change of the flag swaps this control
      // alone. The flag belongs to the store and not to the card, so a publish started elsewhere
      // makes this button busy too.
      auto* publish = new engine::store::ObserverWidget(
          [this]() -> QWidget* {
            if (stores_.mainPage.publishing()) {
              auto* busy = new widgets::ExecutingButton({.width = kMetrics.publishWidth});
              busy->setObjectName("publishBusy");
              return busy;
            }
            auto* button = new PublishButton;
            connect(button, &widgets::ConfirmButton::clicked, this, &SpaceStateCard::publish);
            return button;
          },
          nullptr, "SpaceStateCard.publish");
      publish->setObjectName("publishControl");
      // The fixed size keeps the neighbouring controls still while the button and the busy pill
      // change places.
      publish->setFixedSize(kMetrics.publishWidth, kMetrics.buttonHeight);
      add(publish);
      row->addSpacing(kMetrics.publishToEdit);
      auto* edit = actionButton("Edit", kMetrics.editWidth, kMetrics.pillRadius, "editButton");
      connect(edit, &widgets::ConfirmButton::clicked, this, &SpaceStateCard::edit);
      add(edit);
      // The gap is added inside the branch, so a card without the copy button does not show a
      // double space.
      if (showGameCopyLinkButton()) {
        row->addSpacing(kMetrics.editToCopy);
        auto* copy = actionButton("Copy", kMetrics.copyWidth, kMetrics.pillRadius, "copyButton");
        connect(copy, &widgets::ConfirmButton::clicked, this, &SpaceStateCard::copyDeveloperLink);
        add(copy);
      }
      // The layout takes whole pixels, so the 12.75 of toShare becomes a gap of 12.
      row->addSpacing(kMetrics.toShare);
      shareButton();
      row->addSpacing(kMetrics.rowRight);
      break;
    }
    case SpaceStatus::Rejected:
      backupButton();
      row->addSpacing(kMetrics.rowRight);
      break;
    case SpaceStatus::Published:
      hoverIcon(styles::VectorIcons::remove(), "removeIcon", &SpaceStateCard::removePublished);
      row->addSpacing(kMetrics.removeIconToBackup);
      backupButton();
      row->addSpacing(kMetrics.toShare);
      shareButton();
      row->addSpacing(kMetrics.rowRight);
      break;
    case SpaceStatus::Deprecate:
      backupButton();
      row->addSpacing(kMetrics.rowRight);
      break;
  }
}

// Lists the controls from left to right, including a hover icon that is currently hidden. The
// rejection hint is missing from it because the constructor adds that to the row directly.
std::vector<QString> SpaceStateCard::controlNames() const {
  std::vector<QString> names;
  for (QWidget* control : controls_) names.push_back(control->objectName());
  return names;
}

void SpaceStateCard::paintEvent(QPaintEvent*) {
  // Without the pointer over it the card paints no background of its own.
  if (!hovered()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kWhite6));
  painter.drawRoundedRect(QRectF(rect()), kMetrics.rowRadius, kMetrics.rowRadius);
}

// Holds the card and its page, both weakly. A reload may replace the card while an action runs,
// and the page is then still there to carry a toast.
SpaceStateCard::ActionPlace SpaceStateCard::actionPlace() { return {QPointer<QWidget>(this), pageOf(this)}; }

// The common end of deleting, removing and backing up: success reloads the page, failure shows the
// given text if a widget is left to show it on. All it needs is passed in, so it never touches the
// card that started it.
QCoro::Task<> SpaceStateCard::runChange(ActionPlace place, SessionTicket session, QCoro::Task<bool> change,
                                        QString failure, int toastWidth, std::function<void()> onRefresh) {
  const bool ok = co_await std::move(change);
  // After a change of session neither the reload nor the toast is wanted, whatever the result was.
  if (!session.isSameSession()) co_return;
  if (ok) {
    // The page's reload, which holds the page weakly itself.
    if (onRefresh) onRefresh();
  } else if (QWidget* shown = place.widget()) {
    widgets::Toast::toast(shown, failure, widgets::NotificationType::warning, toastWidth);
  }
}

// The confirmation may come after this card has been replaced, so the lambda captures copies and
// weak places instead of `this`. The store is the exception: it is held by reference and must
// outlive the dialog and the request.
void SpaceStateCard::deleteDraft() {
  showDeleteDraftGameView(
      this, *inputs_.version,
      [&store = stores_.mainPage, place = actionPlace(), id = inputs_.version->id(), onRefresh = inputs_.onRefresh] {
        engine::async::fireAndForget(runChange(place, store.sessionTicket(), store.deleteDraftGame(id),
                                               "Delete failed. Please try again.", 260, onRefresh));
      });
}

// Built like deleteDraft() and bound by the same capture rules; the store call differs,
// deprecating the published version instead of deleting a draft.
void SpaceStateCard::removePublished() {
  showDeleteGameView(
      this, *inputs_.version,
      [&store = stores_.mainPage, place = actionPlace(), id = inputs_.version->id(), onRefresh = inputs_.onRefresh] {
        engine::async::fireAndForget(runChange(place, store.sessionTicket(), store.deprecatePublishGame(id),
                                               "Delete failed. Please try again.", 260, onRefresh));
      });
}

// With a draft already present the user is asked before it is replaced; otherwise the backup
// starts at once. Both ways run the same lambda, which can outlive the card and therefore does not
// capture it.
void SpaceStateCard::backupToDraft() {
  auto backUp = [&store = stores_.mainPage, place = actionPlace(), id = inputs_.version->id(),
                 onRefresh = inputs_.onRefresh] {
    engine::async::fireAndForget(runChange(place, store.sessionTicket(), store.backupToDraft(id),
                                           "Backup to draft failed, please retry.", 290, onRefresh));
  };
  if (inputs_.hasDraft) {
    showReplaceDraftView(this, backUp);
  } else {
    backUp();
  }
}

// The running-studio test comes first, so a refused edit sends no analytics event and leaves the
// window as it is.
void SpaceStateCard::edit() {
  MainPageStore& store = stores_.mainPage;
  if (store.studioRunning()) {
    widgets::Toast::toast(this, "Studio is running.", widgets::NotificationType::warning, 175);
    return;
  }
  GAEvent::custom("edit_space_version", {{"user_id", stores_.global.currentUser().id()}}).send();
  // The window is minimized before the launch begins. The launch is not awaited here, so its
  // outcome does not bring the window back from this method.
  engine::window_frame::minimize(window());
  engine::async::fireAndForget(store.launchStudio(inputs_.version->id(), firstSceneName(*inputs_.version), ""));
}

void SpaceStateCard::copyDeveloperLink() {
  engine::async::fireAndForget(
      copyLink(stores_.global, actionPlace(), inputs_.version->id(), firstSceneName(*inputs_.version)));
}

// Static, because the token request can outlast the card. The place is asked for a widget after
// the wait, not before it.
QCoro::Task<> SpaceStateCard::copyLink(GlobalStore& global, ActionPlace place, std::string gameId,
                                       std::string sceneName) {
  const Configuration config = configuration();
  // The call is made apart from its co_await: its argument copies then live in a plain statement.
  auto generating = generateDeveloperLink(std::move(gameId), global.currentUser().id(), config.region(),
                                          config.environment(), std::move(sceneName));
  const std::string link = co_await std::move(generating);
  QWidget* shown = place.widget();
  // With no widget left to report on, the clipboard is left untouched, so its content does not
  // change long after the user has moved on without any notice.
  if (!shown) co_return;
  if (link.empty()) {
    widgets::Toast::toast(shown, "Copy failed. Please try again.", widgets::NotificationType::warning, 250);
    co_return;
  }
  QApplication::clipboard()->setText(QString::fromStdString(link));
  widgets::Toast::toast(shown, "Copy Success!", widgets::NotificationType::success, 160);
}

// A draft opens a dialog that works with the main version, while other versions put their own web
// address on the clipboard. Of those others, only published cards have the share button.
void SpaceStateCard::share() {
  if (status_ == SpaceStatus::Draft) {
    showShareDraftSpaceAlert(this, stores_.mainPage, inputs_.mainVersion);
    return;
  }
  QApplication::clipboard()->setText(
      QString::fromStdString(websiteUrlWithId(configuration().environment(), "/app/spaces/", inputs_.version->id())));
  widgets::Toast::toast(this, "Link copied to clipboard.", widgets::NotificationType::success, 218);
}

// The flow is put together while the card still exists, since its page is found through the card's
// parents. The dialog's last callback receives a copy of it, so publishing can go on after a
// reload has removed the card.
void SpaceStateCard::publish() {
  PublishFlow flow{stores_,     QPointer<QWidget>(this), inputs_.version, inputs_.mainIsPublished, inputs_.onRefresh,
                   pageOf(this)};
  showPublishSpaceInfoAlert(
      this, stores_.mainPage, inputs_.version, inputs_.mainVersion,
      [flow] { engine::async::fireAndForget(continuePublish(flow)); }, inputs_.onChanged,
      storeScreenShotServices(stores_.mainPage));
}

QCoro::Task<> continuePublish(PublishFlow flow) {
  MainPageStore& store = flow.stores.mainPage;
  // Without a featured picture the flow stops here. This comes before the flag is raised, so there
  // is nothing to clear.
  if (flow.version->featured_size() == 0) {
    if (QWidget* place = flow.shownOn()) showUnablePublishAlert(place);
    co_return;
  }
  // Raised before the first wait, so the button is already busy while the draft is being read and
  // a second publish cannot be started from it.
  store.setPublishing(true);
  const SessionTicket session = store.sessionTicket();
  auto reading = store.getDraftGame(flow.version->id());
  const std::optional<Game> draft = co_await std::move(reading);
  if (!session.isSameSession()) co_return;
  if (!draft) {
    failPublish(flow);
    co_return;
  }
  // The readiness is taken from the draft just read and not from the card's version, which may be
  // older. A ready draft goes straight to the asset check; otherwise the user is warned first.
  if (draft->mobileready()) {
    co_await publishAfterChecks(flow);
    co_return;
  }
  QWidget* place = flow.shownOn();
  if (!place) {
    // Nowhere left to ask: the flow ends here.
    store.setPublishing(false);
    co_return;
  }
  // Continuing goes on to publishAfterChecks() with the flag still raised, while declining lowers
  // it and ends the flow.
  QWidget* warning = showMobileReadyAlert(
      place, [flow] { engine::async::fireAndForget(publishAfterChecks(flow)); },
      [&store] { store.setPublishing(false); });
  clearPublishingUnlessAnswered(warning, store);
}

}  // namespace dorvel::main_view
