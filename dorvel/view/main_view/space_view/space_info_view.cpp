/*
 * Builds the form shared by the edit and publish dialogs and runs its two background jobs,
 * uploading a picked screenshot and saving. The dialog's screenshot list and text controllers are
 * the shared state: text changes re-evaluate the save button directly, while changes to the list
 * go through rebuild(), which also refreshes the grid. Both jobs are static coroutines that hold
 * copies of what they need and only a QPointer to the dialog, so they can outlive it. After each
 * wait they check that the session is still the same, and they check the dialog before touching
 * it. A successful save is written into the records in memory, and publishing then closes the
 * dialog and runs its callbacks.
 */
#include "dorvel/view/main_view/space_view/space_info_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "dorvel/screenshot/image_converter.h"
#include "dorvel/styles/palette.h"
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

// Both limits count UTF-16 units, as QString does, so an emoji outside the basic plane takes two
// of them.
constexpr int kMaxNameLength = 64;
constexpr int kMaxDescriptionLength = 500;

// The Space Info dialogs' sizes, in pixels.
constexpr struct {
  int dialogWidth = 819;
  int dialogHeight = 673;
  int headerHeight = 64;
  int hairline = 1;
  int closeInset = 10;
  int formMinHeight = 240;
  int formPaddingX = 32;
  int formPaddingY = 20;
  int fieldGap = 10;
  int markToNameBox = 6;
  int nameBoxWidth = 747;
  // The dialog's width less the form's two side paddings: 819 - 2 * 32 = 755.
  int descriptionWidth = 755;
  int descriptionHeight = 120;
  // With the 40 pixel buttons the footer takes 26 + 40 + 26 = 92 pixels, which leaves 673 - 64 -
  // 92 = 517 for the form.
  int footerPaddingY = 26;
  int footerGap = 20;
  int buttonHeight = 40;
  int buttonRadius = 60;
  int cancelWidth = 110;
  int saveWidth = 92;
  int publishWidth = 116;
} kMetrics;

// The form's scroll area has no frame and so draws no focus, which the first click into the form
// gives it: the default would repaint the whole form then.
class FormScrollArea : public QScrollArea {
 protected:
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
};

QLabel* fieldLabel(const QString& text) { return widgets::styledLabel(text, {16, 500, Qt::white}); }

// Trimming first makes a name of nothing but spaces or tabs count as blank.
bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// Keeps the order of `urls`; each entry is marked as JPEG without a look at its address.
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

// Clears before adding, so a shorter list leaves no old entries behind and an empty one empties
// the field.
void refill(google::protobuf::RepeatedPtrField<Media>* field, const std::vector<std::string>& urls) {
  field->Clear();
  for (Media& media : mediaOf(urls)) *field->Add() = std::move(media);
}

}  // namespace

ScreenShotServices storeScreenShotServices(MainPageStore& store) {
  // The same upload and file dialog as the feedback screenshots.
  FeedbackServices feedback = storeFeedbackServices(store);
  return ScreenShotServices{std::move(feedback.uploadFiles), std::move(feedback.pickFile)};
}

// `source` must not be null, as its fields are read here; `mainVersion` may be null. Members are
// initialized in the order of their declaration, so `name_` has to read the member `source_`: the
// parameter of that name has been moved from by then.
SpaceInfoView::SpaceInfoView(Kind kind, MainPageStore& store, GameRecord source, GameRecord mainVersion,
                             Callbacks callbacks, ScreenShotServices services, QWidget* parent)
    : widgets::DialogPanel(kMetrics.dialogWidth, kMetrics.dialogHeight, parent),
      kind_(kind),
      store_(store),
      source_(std::move(source)),
      mainVersion_(std::move(mainVersion)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      name_(new widgets::TextController(QString::fromStdString(source_->name()), this)),
      description_(new widgets::TextController({}, this)),
      maxPlayersText_(new widgets::TextController({}, this)) {
  setObjectName(kind_ == Kind::edit ? "editSpaceInfoView" : "publishSpaceInfoView");
  const Game& game = *source_;
  const int count = game.defaultfeatured_size();
  // The default list decides how many screenshots there are. The smaller sizes are matched by
  // index, which is only meaningful when their list is equally long; otherwise every entry falls
  // back to its default address. With 3 default and 2 desktop addresses, all three entries use the
  // default one for desktop. The first entry is the featured one, the counterpart of savedUrls()
  // putting it first.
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
  header->setFixedHeight(kMetrics.headerHeight);
  // The title gets the upper 63 pixels of the 64 pixel header and the divider the last one.
  const int aboveHairline = kMetrics.headerHeight - kMetrics.hairline;
  QLabel* title = widgets::styledLabel("Space Info", {20, 700, Qt::white}, header);
  title->setAlignment(Qt::AlignCenter);
  title->setGeometry(0, 0, kMetrics.dialogWidth, aboveHairline);
  auto* hairline = new QWidget(header);
  hairline->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDialogDivider)));
  hairline->setGeometry(0, aboveHairline, kMetrics.dialogWidth, kMetrics.hairline);
  auto* close = new widgets::CloseIconWidget(header);
  close->setObjectName("spaceInfoClose");
  close->setCursor(Qt::PointingHandCursor);
  // Measured from the right: the icon's right edge ends 10 pixels before the dialog's.
  close->move(kMetrics.dialogWidth - kMetrics.closeInset - close->width(), kMetrics.closeInset);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });
  column->addWidget(header);

  auto* scroll = new FormScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(kMetrics.formMinHeight);
  // Transparent through the palette: a style sheet here would restyle the input boxes inside.
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* form = new QWidget;
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(kMetrics.formPaddingX, kMetrics.formPaddingY, kMetrics.formPaddingX,
                             kMetrics.formPaddingY);
  fields->setSpacing(kMetrics.fieldGap);
  fields->addWidget(fieldLabel("Name"));
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(kMetrics.markToNameBox);
  nameRow->addWidget(requiredMark(), 0, Qt::AlignVCenter);
  // Makes a formatter that cuts the new text to its first `length` units, so pasting 70 characters
  // into an empty name box keeps 64. The length is captured by value because the formatter lives
  // on in the input box after this constructor returns.
  const auto limitTo = [](int length) {
    return [length](const QString&, const QString& newText) { return newText.left(length); };
  };
  auto* nameBox = new widgets::SingleLineInputBox(
      name_,
      {.inputFormatters = {limitTo(kMaxNameLength)}, .maxCount = kMaxNameLength, .width = kMetrics.nameBoxWidth});
  nameBox->setObjectName("nameBox");
  nameRow->addWidget(nameBox);
  nameRow->addStretch(1);
  fields->addLayout(nameRow);
  fields->addWidget(fieldLabel("Max Players (2-30)"));
  maxPlayersControl_ = new MaxPlayers(maxPlayersText_, initialPlayers);
  fields->addWidget(maxPlayersControl_);
  auto* shotsLabel = new QHBoxLayout;
  shotsLabel->setSpacing(0);
  shotsLabel->addWidget(fieldLabel("Screenshots (1-10) "));
  shotsLabel->addWidget(
      widgets::styledLabel(QStringLiteral("We recommend uploading a high resolution cover size \u22651440*648"),
                           {12, 400, QColor::fromRgba(palette::kWhite60)}),
      0, Qt::AlignBottom);
  shotsLabel->addStretch(1);
  fields->addLayout(shotsLabel);
  // The grid refers to this very list rather than a copy, so it sees every change but shows it
  // only after a refresh. Its two callbacks lead back here, where the list is altered and
  // rebuild() called.
  grid_ = new ScreenShotsView(
      screenShots_, [this](const ScreenShotRef& entity) { deleteScreenShot(entity); },
      [this](QString path) { addScreenShotsEntity(std::move(path)); }, services_.pickFile);
  fields->addWidget(grid_);
  fields->addWidget(fieldLabel("Description(0-500)"));
  auto* descriptionBox =
      new widgets::MultiLineInputBox(description_, {.height = kMetrics.descriptionHeight,
                                                    .maxCount = kMaxDescriptionLength,
                                                    .maxLines = 10,
                                                    .width = kMetrics.descriptionWidth,
                                                    .inputFormatters = {limitTo(kMaxDescriptionLength)}});
  descriptionBox->setObjectName("descriptionBox");
  fields->addWidget(descriptionBox);
  scroll->setWidget(form);
  // setWidget turns the filling on.
  form->setAutoFillBackground(false);
  // Lets the scroll area fit the form to its viewport instead of leaving it at its own size.
  scroll->setWidgetResizable(true);
  // The only stretching item of the column, so the form takes the height that header and footer
  // leave.
  column->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, kMetrics.footerPaddingY, 0, kMetrics.footerPaddingY);
  footer->setSpacing(kMetrics.footerGap);
  footer->addStretch(1);
  // Only the publish dialog has a "Cancel" button; the edit dialog is left through the icon in its
  // header. The stretches on both sides keep one or two buttons centred.
  if (kind_ == Kind::publish) {
    auto* cancel = new widgets::CancelButton("Cancel", {.width = kMetrics.cancelWidth,
                                                        .height = kMetrics.buttonHeight,
                                                        .radius = kMetrics.buttonRadius,
                                                        .labelStyle = {16, 500, QColor::fromRgba(palette::kAmber)}});
    cancel->setObjectName("cancelButton");
    connect(cancel, &widgets::CancelButton::clicked, this, [this] { widgets::closeDialog(this); });
    footer->addWidget(cancel);
  }
  save_ = new widgets::ConfirmButton(kind_ == Kind::edit ? "Save" : "Publish",
                                     {.width = kind_ == Kind::edit ? kMetrics.saveWidth : kMetrics.publishWidth,
                                      .height = kMetrics.buttonHeight,
                                      .radius = kMetrics.buttonRadius,
                                      .labelStyle = {16, 700, Qt::black}});
  save_->setObjectName(kind_ == Kind::edit ? "saveButton" : "publishButton");
  connect(save_, &widgets::ConfirmButton::clicked, this, &SpaceInfoView::save);
  footer->addWidget(save_);
  footer->addStretch(1);
  column->addLayout(footer);

  // Text does not affect the grid, so the button alone is updated. The description needs no such
  // connection, since enableSave() does not look at it.
  connect(name_, &widgets::TextController::changed, this, [this] { save_->setActive(enableSave()); });
  connect(maxPlayersText_, &widgets::TextController::changed, this, [this] { save_->setActive(enableSave()); });
  // Text set while the form was being built came before these connections, so the first state is
  // worked out here. A record without screenshots starts with the button inactive.
  save_->setActive(enableSave());
}

bool SpaceInfoView::enableSave() const {
  const QString name = name_->text();
  if (name.isEmpty() || name.size() > kMaxNameLength) return false;
  if (isBlank(name)) return false;
  const QString players = maxPlayersText_->text();
  if (players.isEmpty()) return false;
  // toInt() gives 0 for text that is no number or does not fit, and the range check below then
  // refuses it.
  const int count = players.toInt();
  if (count < kMinPlayers || count > kMaxPlayers) return false;
  // Needed as a check of its own, because none_of is true for an empty list.
  if (screenShots_.empty()) return false;
  return std::none_of(screenShots_.begin(), screenShots_.end(),
                      [](const ScreenShotRef& entity) { return entity->isUploading; });
}

// Each entry goes to the same place in all three lists, so one index means one screenshot
// throughout. With A, B, C in the grid and B featured, the result is B, A, C. An entry still
// uploading has empty addresses; save() calls this only after enableSave() has ruled such entries
// out.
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

// The list and its entries send no signals, so the code here that alters them has to call this
// afterwards.
void SpaceInfoView::rebuild() {
  save_->setActive(enableSave());
  grid_->refresh();
}

// The entry is not in the list yet: checkAndUpload() adds it once the picture has passed its
// check, so a refused picture never appears in the grid.
void SpaceInfoView::addScreenShotsEntity(QString path) {
  auto entity = std::make_shared<ScreenShotEntity>();
  entity->localPath = std::move(path);
  engine::async::fireAndForget(checkAndUpload(QPointer<SpaceInfoView>(this), entity, services_));
}

QCoro::Task<> SpaceInfoView::checkAndUpload(QPointer<SpaceInfoView> view, ScreenShotRef entity,
                                            ScreenShotServices services) {
  // A QCoro task runs at once up to its first wait, so the dialog still exists here. Later uses of
  // `view` need a new check.
  const SessionTicket session = view->store_.sessionTicket();
  // Calls are made apart from their co_await: argument copies then live in a plain statement.
  auto checking = screenshot::isValidImage(entity->localPath);
  const bool valid = co_await std::move(checking);
  if (!view || !session.isSameSession()) co_return;
  if (!valid) {
    widgets::Toast::toast(view, "Screenshots minimum dimensions should be: 1440*648.",
                          widgets::NotificationType::warning, 660, 4000);
    co_return;
  }
  // Both are set before the entry joins the list, so its new card finds an upload in progress and
  // rebuild() turns the save button off.
  entity->isUploading = true;
  entity->progress = std::make_shared<screenshot::UploadProgress>("screenShotUploadProgress");
  view->screenShots_.push_back(entity);
  view->rebuild();
  std::optional<screenshot::UploadedPicture> uploaded;
  // Without an upload function `uploaded` stays empty and the entry is removed as after a failed
  // upload.
  if (services.uploadFiles) {
    auto uploading = services.uploadFiles(entity->localPath, entity->progress);
    uploaded = co_await std::move(uploading);
  }
  // The feed ends with the upload, whatever comes of it.
  entity->progress.reset();
  entity->isUploading = false;
  if (!view || !session.isSameSession()) co_return;
  ScreenShots& list = view->screenShots_;
  // The list may have changed during the upload, so the entry is looked up again, by identity and
  // not by address. If the user has deleted it meanwhile, the result is dropped without a message.
  const auto found = std::find(list.begin(), list.end(), entity);
  if (found == list.end()) co_return;
  if (!uploaded) {
    list.erase(found);
    view->rebuild();
    widgets::Toast::toast(view, "Upload image failed, please retry.", widgets::NotificationType::warning, 275);
    co_return;
  }
  // The list already holds this entry, so a size of 1 means that it stands alone and becomes the
  // featured one.
  entity->isFeatured = list.size() == 1;
  entity->defaultUrl = uploaded->defaultUrl;
  entity->desktopUrl = uploaded->desktopUrl;
  entity->mobileUrl = uploaded->mobileUrl;
  // Comes last, so that the button and the grid see the finished state together with its
  // addresses.
  view->rebuild();
}

void SpaceInfoView::deleteScreenShot(const ScreenShotRef& entity) {
  // `entity` may refer to a pointer inside the list or a card, which the erase or the refresh
  // destroys. This copy keeps the entry alive and the reference valid to the end.
  const ScreenShotRef removed = entity;
  std::erase(screenShots_, removed);
  // Hands the mark to the first remaining entry: deleting a featured A from A, B, C makes B
  // featured. Deleting any other entry leaves the mark where it is.
  if (removed->isFeatured && !screenShots_.empty()) screenShots_.front()->isFeatured = true;
  rebuild();
}

void SpaceInfoView::save() {
  // Checked again because save() is public and can be called without the button.
  if (!enableSave()) return;
  // The form's values are copied now, so typing on while the request runs changes neither what is
  // sent nor what is later written into the records.
  engine::async::fireAndForget(saveInfo(QPointer<SpaceInfoView>(this), store_, kind_, source_, mainVersion_, callbacks_,
                                        name_->text().toStdString(), description_->text().toStdString(),
                                        maxPlayersText_->text().toInt(), savedUrls()));
}

// Desktop addresses belong in `featured`, where the constructor reads them back. Lists from
// savedUrls() are equally long, so the next dialog on this record can match all sizes by index.
void changeGameInfo(Game& game, const std::string& name, const std::string& description, double maxPlayers,
                    const SpaceInfoView::SavedUrls& urls) {
  game.set_name(name);
  game.set_description(description);
  game.set_maxplayer(maxPlayers);
  refill(game.mutable_defaultfeatured(), urls.defaultUrls);
  refill(game.mutable_featured(), urls.desktopUrls);
  refill(game.mutable_mobilefeatured(), urls.mobileUrls);
}

// `store` is held by reference across the wait and so must outlive the request; everything else is
// a copy or, for the dialog, a QPointer. A failed save leaves the records as they were and the
// dialog open for another try.
QCoro::Task<> SpaceInfoView::saveInfo(QPointer<SpaceInfoView> view, MainPageStore& store, Kind kind, GameRecord source,
                                      GameRecord mainVersion, Callbacks callbacks, std::string name,
                                      std::string description, int maxPlayers, SavedUrls urls) {
  const SessionTicket session = store.sessionTicket();
  // The call is made apart from its co_await: its argument copies then live in a plain statement.
  auto saving = store.saveDraftGameInfo(source->id(), name, description, urls.defaultUrls, urls.desktopUrls,
                                        urls.mobileUrls, maxPlayers);
  const bool saved = co_await std::move(saving);
  // Nothing of an ended session reaches the records, the store or the next user's screens.
  if (!session.isSameSession()) co_return;
  if (!saved) {
    if (view) {
      widgets::Toast::toast(view, kind == Kind::edit ? "Save failed, please retry." : "Publish failed, please retry.",
                            widgets::NotificationType::warning, kind == Kind::edit ? 223 : 235);
    }
    co_return;
  }
  // The records are brought up to date even when the dialog has gone meanwhile.
  changeGameInfo(*source, name, description, maxPlayers, urls);
  if (kind == Kind::edit) {
    // Runs even if the dialog is gone. `view` is tested only after it, as the callback may itself
    // have removed the dialog.
    if (callbacks.onSaved) callbacks.onSaved();
    if (view) widgets::Toast::toast(view, "Save successfully.", widgets::NotificationType::success, 183);
    co_return;
  }
  // The main version can be absent, or the very record just updated, which needs no second write.
  if (mainVersion && mainVersion != source) changeGameInfo(*mainVersion, name, description, maxPlayers, urls);
  // This is a copy, so the change reaches the store only through setSelectedGame().
  Game selected = store.selectedGame();
  changeGameInfo(selected, name, description, maxPlayers, urls);
  store.setSelectedGame(std::move(selected));
  // If the dialog went away during the request, the records and the store are up to date but the
  // publish flow is not started.
  if (!view) co_return;
  // The callbacks are this coroutine's own copies, so they can still be called after the dialog
  // has closed. `onChanged` comes first, so that its work is done before `onPublish` takes over.
  widgets::closeDialog(view);
  if (callbacks.onChanged) callbacks.onChanged();
  if (callbacks.onPublish) callbacks.onPublish();
}

SpaceInfoView* showEditSpaceInfoAlert(QWidget* context, MainPageStore& store, GameRecord game,
                                      std::function<void()> onSaved, ScreenShotServices services) {
  // There is no main version to pass: saveInfo() reads it only when publishing.
  auto* view = new SpaceInfoView(SpaceInfoView::Kind::edit, store, std::move(game), nullptr,
                                 {.onSaved = std::move(onSaved)}, std::move(services));
  openSpaceDialog(context, view);
  return view;
}

SpaceInfoView* showPublishSpaceInfoAlert(QWidget* context, MainPageStore& store, GameRecord version,
                                         GameRecord mainVersion, std::function<void()> onPublish,
                                         std::function<void()> onChanged, ScreenShotServices services) {
  // The two callbacks have the same type and arrive in the opposite order to the members of
  // Callbacks, so a mix-up would compile; naming the members keeps them apart.
  auto* view =
      new SpaceInfoView(SpaceInfoView::Kind::publish, store, std::move(version), std::move(mainVersion),
                        {.onChanged = std::move(onChanged), .onPublish = std::move(onPublish)}, std::move(services));
  openSpaceDialog(context, view);
  return view;
}

}  // namespace dorvel::main_view
