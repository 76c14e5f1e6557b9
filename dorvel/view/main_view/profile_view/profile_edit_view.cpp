#include "dorvel/view/main_view/profile_view/profile_edit_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "dorvel/view/main_view/profile_view/profile_view.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace dorvel::main_view {

namespace {

// The profile editor's sizes, in pixels.
constexpr struct {
  int pageTop = 40;
  int formLeft = 90;  // from the page body's left edge
  int backSize = 32;
  int backToTitle = 16;
  int headerToForm = 24;
  int fieldSpacing = 10;
  int groupGap = 10;  // more after the avatar and after the presence row
  // The text boxes are B = min(899, W - 348) wide, W the window's width.
  int maxBoxWidth = 899;
  int boxWidthLess = 348;
  int aboutBoxHeight = 120;
  int formBottom = 200;  // empty space at the end of the form
  int titleSpacing = 4;  // between a field's title, its note and its red dot
  int requiredDotSide = 4;
  int emptyNoteHeight = 22;
  // A presence choice: the radio circle, a gap, the presence's dot, a gap, the label.
  int radioGap = 128;  // between the two choices
  int radioSide = 24;
  int radioRing = 2;
  double selectedDotRadius = 5.4;
  int radioToDot = 18;
  int presenceDotSide = 8;
  int dotToLabel = 6;
  int labelSlack = 2;  // added to the measured label so that it never elides
  // Save floats over the form: B px from the page body's left edge, 10 px above its bottom, or
  // H - 940 px in a window H more than 950 px high.
  int saveWidth = 87;
  int saveHeight = 40;
  int saveRadius = 50;
  int saveBottom = 10;
  int tallWindowHeight = 950;
  int tallSaveBottomLess = 940;
} kMetrics;

// The width of the text boxes in `window`.
int boxWidthIn(const QWidget* window) {
  return std::min(kMetrics.maxBoxWidth, window->width() - kMetrics.boxWidthLess);
}

// Cuts a typed or pasted text to `limit` user-perceived characters.
widgets::InputFormatter lengthLimit(int limit) {
  return [limit](const QString&, const QString& proposed) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, proposed);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
      if (++count == limit) return proposed.left(static_cast<int>(graphemes.position()));
    }
    return proposed;
  };
}

bool blankOnly(const QString& text) { return text.trimmed().isEmpty(); }

QLabel* label(const QString& text, QWidget* parent) {
  return widgets::styledLabel(text, widgets::TextStyle{16, 500, Qt::white}, parent);
}

// "Not empty" under a required box, in a line that keeps its place.
QLabel* emptyNote(QWidget* parent) {
  QLabel* note =
      widgets::styledLabel("Not empty", widgets::TextStyle{14, 400, QColor::fromRgba(palette::kAlert)}, parent);
  note->setFixedHeight(kMetrics.emptyNoteHeight);
  return note;
}

// The 4-px red dot that marks a required box.
class RequiredDot : public QWidget {
 public:
  explicit RequiredDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(kMetrics.requiredDotSide, kMetrics.requiredDotSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(palette::kAlert));
    painter.drawEllipse(QRectF(rect()));
  }
};

// A field title followed by the red dot of a required box.
QWidget* requiredTitle(const QString& title, const QString& note, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kMetrics.titleSpacing);
  layout->addWidget(label(title, row));
  if (!note.isEmpty()) {
    layout->addWidget(widgets::styledLabel(note, widgets::kSecondaryText, row));
  }
  auto* dot = new RequiredDot(row);
  dot->setObjectName("requiredDot");
  layout->addWidget(dot, 0, Qt::AlignTop);
  layout->addStretch(1);
  return row;
}

}  // namespace

PresenceRadio::PresenceRadio(bool selected, QRgb dotColor, QString label, QWidget* parent)
    : widgets::HoverControl(parent), selected_(selected), dotColor_(dotColor), label_(std::move(label)) {
  setCursor(Qt::PointingHandCursor);
  const QFontMetricsF metrics(widgets::TextStyle{16, 400, Qt::white}.font());
  setFixedSize(static_cast<int>(kMetrics.radioSide + kMetrics.radioToDot + kMetrics.presenceDotSide +
                                kMetrics.dotToLabel + metrics.horizontalAdvance(label_) + kMetrics.labelSlack),
               kMetrics.radioSide);
}

void PresenceRadio::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void PresenceRadio::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor ring = QColor::fromRgba(palette::kAmber);
  if (!selected_) ring.setAlphaF(0.4);
  painter.setPen(QPen(ring, kMetrics.radioRing));
  painter.setBrush(Qt::NoBrush);
  // The ring's pen is centred on the outline: the circle is half a pen inside the box.
  const int ringInset = kMetrics.radioRing / 2;
  const int ringSide = kMetrics.radioSide - kMetrics.radioRing;
  painter.drawEllipse(QRectF(ringInset, ringInset, ringSide, ringSide));
  painter.setPen(Qt::NoPen);
  if (selected_) {
    painter.setBrush(QColor::fromRgba(palette::kAmber));
    const int centre = kMetrics.radioSide / 2;
    painter.drawEllipse(QPointF(centre, centre), kMetrics.selectedDotRadius, kMetrics.selectedDotRadius);
  }
  painter.setBrush(QColor::fromRgba(dotColor_));
  painter.drawEllipse(QRectF(kMetrics.radioSide + kMetrics.radioToDot,
                             (kMetrics.radioSide - kMetrics.presenceDotSide) / 2, kMetrics.presenceDotSide,
                             kMetrics.presenceDotSide));
  painter.setFont(widgets::TextStyle{16, 400, Qt::white}.font());
  painter.setPen(QColor::fromRgba(palette::kWhite87));
  const int labelLeft = kMetrics.radioSide + kMetrics.radioToDot + kMetrics.presenceDotSide + kMetrics.dotToLabel;
  painter.drawText(QRectF(labelLeft, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

ProfileEditView::ProfileEditView(PageStores stores, std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent), stores_(stores), onEdit_(std::move(onEdit)), state_(stores.ownPresence.ownState()) {
  setObjectName("ProfileEditView");
  const User& user = stores.global.currentUser();
  nickname_ = new widgets::TextController(QString::fromStdString(user.nickname()), this);
  username_ = new widgets::TextController(QString::fromStdString(user.username()), this);
  about_ = new widgets::TextController(QString::fromStdString(user.description()), this);
  const int boxWidth = boxWidthIn(window());

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, kMetrics.pageTop, 0, 0);
  page->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(kMetrics.formLeft - kMetrics.backSize - kMetrics.backToTitle, 0, 0, 0);
  header->setSpacing(kMetrics.backToTitle);
  auto* back = new widgets::BackWidget({}, this);
  back->setObjectName("backWidget");
  connect(back, &widgets::BackWidget::clicked, this, [this] { onEdit_(); });
  header->addWidget(back);
  header->addWidget(widgets::styledLabel("Edit Profile", widgets::kPageTitle, this));
  header->addStretch(1);
  page->addLayout(header);
  page->addSpacing(kMetrics.headerToForm);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // Transparent without a style sheet: one would restyle the boxes inside the form as well.
  scroll->viewport()->setAutoFillBackground(false);
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(kMetrics.formLeft, 0, 0, 0);
  column->setSpacing(kMetrics.fieldSpacing);

  column->addWidget(makeInnerAvatar(user, form));
  column->addSpacing(kMetrics.groupGap);
  column->addWidget(label("Status", form));
  auto* radios = new QHBoxLayout;
  radios->setSpacing(kMetrics.radioGap);
  online_ = new PresenceRadio(state_ == Murmel::UserStateTypeOnline, palette::kOnline, "Online", form);
  online_->setObjectName("onlineRadio");
  offline_ =
      new PresenceRadio(state_ == Murmel::UserStateTypeInvisible, palette::kOffline, "Offline for 24 hours", form);
  offline_->setObjectName("offlineRadio");
  connect(online_, &PresenceRadio::clicked, this, [this] { choose(Murmel::UserStateTypeOnline); });
  connect(offline_, &PresenceRadio::clicked, this, [this] { choose(Murmel::UserStateTypeInvisible); });
  radios->addWidget(online_);
  radios->addWidget(offline_);
  radios->addStretch(1);
  column->addLayout(radios);
  column->addSpacing(kMetrics.groupGap);

  column->addWidget(requiredTitle("Nickname", {}, form));
  nicknameBox_ = new widgets::SingleLineInputBox(
      nickname_, {.inputFormatters = {lengthLimit(kNicknameLength)}, .maxCount = kNicknameLength, .width = boxWidth},
      form);
  nicknameBox_->setObjectName("nicknameBox");
  column->addWidget(nicknameBox_);
  nicknameEmpty_ = emptyNote(form);
  nicknameEmpty_->setObjectName("nicknameEmpty");
  column->addWidget(nicknameEmpty_);

  column->addWidget(
      requiredTitle("Username",
                    QString::fromUtf8("\xEF\xBC\x88Username can only contain letters, numbers, underscores, "
                                      "and periods. You can change it once in 30 days.\xEF\xBC\x89"),
                    form));
  usernameBox_ = new widgets::SingleLineInputBox(
      username_, {.inputFormatters = {lengthLimit(kUsernameLength)}, .maxCount = kUsernameLength, .width = boxWidth},
      form);
  usernameBox_->setObjectName("usernameBox");
  column->addWidget(usernameBox_);
  usernameEmpty_ = emptyNote(form);
  usernameEmpty_->setObjectName("usernameEmpty");
  column->addWidget(usernameEmpty_);

  column->addWidget(label("About", form));
  aboutBox_ = new widgets::MultiLineInputBox(about_,
                                             {.height = kMetrics.aboutBoxHeight,
                                              .maxCount = kAboutLength,
                                              .maxLines = 10,
                                              .width = boxWidth,
                                              .hintText = "Add your bio...",
                                              .inputFormatters = {lengthLimit(kAboutLength)}},
                                             form);
  aboutBox_->setObjectName("aboutBox");
  column->addWidget(aboutBox_);
  column->addSpacing(kMetrics.formBottom);
  column->addStretch(1);
  scroll->setWidget(form);
  // The page's dotted background shows through the form.
  form->setAutoFillBackground(false);
  page->addWidget(scroll, 1);

  saveButton_ = new widgets::ConfirmButton("Save",
                                           {.width = kMetrics.saveWidth,
                                            .height = kMetrics.saveHeight,
                                            .radius = kMetrics.saveRadius,
                                            .labelStyle = widgets::kButtonLabel},
                                           this);
  saveButton_->setObjectName("saveButton");
  connect(saveButton_, &widgets::ConfirmButton::clicked, this, [this] { save(); });
  // Changes of the names move Save, the red borders and the notes; the biography's do not.
  connect(nickname_, &widgets::TextController::changed, this, [this] { refresh(); });
  connect(username_, &widgets::TextController::changed, this, [this] { refresh(); });
  refresh();
}

bool ProfileEditView::enableSave() const {
  return idle_ && !blankOnly(nickname_->text()) && !blankOnly(username_->text());
}

void ProfileEditView::choose(Murmel::UserStateType state) {
  state_ = state;
  refresh();
}

void ProfileEditView::refresh() {
  online_->setSelected(state_ == Murmel::UserStateTypeOnline);
  offline_->setSelected(state_ == Murmel::UserStateTypeInvisible);
  // The border and the note mark an empty box only; blanks alone just keep Save disabled.
  const bool nicknameEmpty = nickname_->text().isEmpty();
  const bool usernameEmpty = username_->text().isEmpty();
  nicknameBox_->setCheckError(nicknameEmpty);
  usernameBox_->setCheckError(usernameEmpty);
  nicknameEmpty_->setVisible(nicknameEmpty);
  usernameEmpty_->setVisible(usernameEmpty);
  // The notes keep their line when hidden.
  QSizePolicy keep = nicknameEmpty_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  nicknameEmpty_->setSizePolicy(keep);
  usernameEmpty_->setSizePolicy(keep);
  saveButton_->setActive(enableSave());
}

void ProfileEditView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The editor fills the page body, so every change of the window's size reaches it here: the boxes
  // and Save follow the same B.
  const int boxWidth = boxWidthIn(window());
  for (QWidget* box : std::initializer_list<QWidget*>{nicknameBox_, usernameBox_, aboutBox_}) {
    box->setFixedWidth(boxWidth);
  }
  const int windowHeight = window()->height();
  const int bottom =
      windowHeight > kMetrics.tallWindowHeight ? windowHeight - kMetrics.tallSaveBottomLess : kMetrics.saveBottom;
  // Save floats over the form, B px from the page body's left edge.
  saveButton_->move(boxWidth, height() - bottom - saveButton_->height());
  saveButton_->raise();
}

void ProfileEditView::save() {
  if (!enableSave()) return;
  idle_ = false;
  refresh();
  if (state_ != stores_.ownPresence.ownState()) {
    engine::async::fireAndForget(stores_.ownPresence.updateOwnState(state_));
  }
  engine::async::guarded([self = QPointer<ProfileEditView>(this), &store = stores_.mainPage,
                          username = username_->text().toStdString(), nickname = nickname_->text().toStdString(),
                          about = about_->text().toStdString()] {
    return applySave(self, store.changeUserInfo(username, nickname, about));
  });
}

QCoro::Task<void> ProfileEditView::applySave(QPointer<ProfileEditView> self, QCoro::Task<ChangeUserInfoError> answer) {
  const ChangeUserInfoError outcome = co_await std::move(answer);
  if (self.isNull()) co_return;
  switch (outcome) {
    case ChangeUserInfoError::None: self->onEdit_(); co_return;
    case ChangeUserInfoError::ToFrequently:
      widgets::Toast::toast(self, "Your username has been changed in lasted 30 days",
                            widgets::NotificationType::warning, 405);
      break;
    case ChangeUserInfoError::Error:
      widgets::Toast::toast(self, "Failed to save user profile.", widgets::NotificationType::warning, 230);
      break;
  }
  self->idle_ = true;
  self->refresh();
}

}  // namespace dorvel::main_view
