/*
 * Builds the sign-in form and runs one sign-in at a time from it. Edits to the two text
 * controllers lead to refresh, which pushes the form's state into the boxes and the button. A
 * button press or the Enter key goes through enableLogin to login, which locks the form and starts
 * the coroutine signInFrom. A failed answer shows a toast or the early-access dialog and unlocks
 * the form; a successful one leaves it locked. The small painted controls and the dialog used by
 * the form are defined first.
 */
#include "dorvel/view/account_view/login_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/website.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/account_view/bundle.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"
#include "engine/async/async.h"
#include "engine/window_frame/window_frame.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

namespace dorvel::account {

namespace {

// The login screen's sizes, in pixels.
constexpr struct {
  // The size handed to the window when the screen is first shown.
  QSize window{600, 500};
  int columnWidth = 350;
  int remindTop = 4;
  int remindToEmail = 40;
  int boxHeight = 50;
  int emailToPassword = 20;
  int passwordToOptions = 33;
  int rememberToForgot = 100;
  int optionsToLogIn = 20;
  int logInToTerms = 20;
  double logInMaxRadius = 50;
  // The early-access dialog.
  int earlyAccessWidth = 460;
  int earlyAccessHeight = 215;
  int earlyAccessCloseInset = 10;
  int earlyAccessSidePadding = 20;
  int earlyAccessGap = 20;  // below the title and below the text
  QSize discordButton{177, 40};
  double discordIconSize = 18;
  int discordIconGap = 8;
} kMetrics;
const widgets::TextStyle kDiscordLabel{16, 700, QColor::fromRgba(palette::kButtonInk)};
const QString kDiscordText = QStringLiteral("Open Discord");

// The configuration is read only once it is loaded, so building a link before that does not touch
// it.
std::string environment() { return Configuration::isLoaded() ? configuration().environment() : std::string(); }

void openWebsite(std::string_view pathAndQuery) {
  // Strict parsing makes a malformed address an invalid QUrl instead of letting Qt repair it into
  // a different one.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(websiteUrl(environment(), pathAndQuery)), QUrl::StrictMode));
}

QString signUpQuery() {
  // The redirect address is itself a query value, so its colon and slashes must be escaped: it
  // becomes vellix%3A%2F%2Fdorvel%2Fsignup-completed. The result is plain ASCII, so fromLatin1
  // loses nothing.
  const QByteArray redirect = QUrl::toPercentEncoding("vellix://dorvel/signup-completed");
  return "/signup?redirect_uri=" + QString::fromLatin1(redirect) + "&response_type=desktop";
}

// The form's column has zero layout spacing, so each vertical gap is a widget of fixed height.
QWidget* spacer(int height, QWidget* parent) {
  auto* gap = new QWidget(parent);
  gap->setFixedHeight(height);
  return gap;
}

}  // namespace

SubmitButton::SubmitButton(int width, int height, QString text, std::function<void()> onPress, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), onPress_(std::move(onPress)) {
  setFixedSize(width, height);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  // Goes through setActive rather than relying on the field's default, so that the cursor matches
  // the disabled state from the start.
  setActive(false);
}

// Keeps its own flag instead of calling QWidget::setEnabled: the widget goes on receiving hover
// and mouse events while off, and can show the forbidden cursor. mousePressEvent must therefore
// check the flag itself.
void SubmitButton::setActive(bool enabled) {
  enabled_ = enabled;
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  update();
}

QColor SubmitButton::fill() const {
  // Disabled wins over hovered, so the pill does not light up under the pointer while a press
  // would do nothing.
  if (!enabled_) {
    return QColor::fromRgba(palette::kAmberDisabled);
  }
  return QColor::fromRgba(hovered_ ? palette::kAmberHovered : palette::kAmber);
}

void SubmitButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  // The radius is capped at half the height, which gives full round ends: for the 50 px login
  // button, min(50, 25) = 25.
  const double radius = std::min(kMetrics.logInMaxRadius, height() / 2.0);
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.setFont(widgets::TextStyle{20, 700, QColor::fromRgba(palette::kButtonInk)}.font());
  painter.setPen(QColor::fromRgba(palette::kButtonInk));
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

void SubmitButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SubmitButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SubmitButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !enabled_) return;
  // Focus moves to the button before the callback runs, so a text box being edited has already
  // lost it when the sign-in starts.
  setFocus(Qt::MouseFocusReason);
  if (onPress_) onPress_();
}

HoverWidget::HoverWidget(QString text, bool underline, double fontSize, int fontWeight, std::function<void()> onTap,
                         QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      underline_(underline),
      style_{fontSize, fontWeight, Qt::white},
      onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  // font() here is the class's own, which hides QWidget::font() and builds from style_ and
  // underline_. Both are initialised before this body runs, so the measured text has the same font
  // as the painted one. The size is fixed from it once; text_ must not change afterwards without
  // measuring again.
  const QFontMetrics metrics(font());
  setFixedSize(metrics.horizontalAdvance(text_) + 1, metrics.height());
}

QFont HoverWidget::font() const {
  QFont font = style_.font();
  font.setUnderline(underline_);
  return font;
}

void HoverWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor::fromRgba(hovered_ ? palette::kWhite : palette::kWhite60));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void HoverWidget::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void HoverWidget::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void HoverWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release, unlike SubmitButton: a press that is dragged off the text and let go outside
  // calls nothing. An empty onTap is allowed.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

DiscordButton::DiscordButton(QWidget* parent) : HoverControl(parent) {
  setObjectName("discordButton");
  setFixedSize(kMetrics.discordButton);
  setCursor(Qt::PointingHandCursor);
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
}

QColor DiscordButton::fill() const { return QColor::fromRgba(hovered() ? palette::kAmberHovered : palette::kAmber); }

void DiscordButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  const double radius = height() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  // The icon and the label side by side, centred as one.
  const QFont font = kDiscordLabel.font();
  const double labelWidth = QFontMetricsF(font).horizontalAdvance(kDiscordText);
  const double iconSize = kMetrics.discordIconSize;
  // With a label 101 px wide the group takes 18 + 8 + 101 = 127 of the 177 px, leaving 25 px on
  // either side; the icon's top is at (40 - 18) / 2 = 11.
  const double left = (width() - (iconSize + kMetrics.discordIconGap + labelWidth)) / 2;
  styles::paintVectorIcon(painter, styles::VectorIcons::discord(), QPointF(left, (height() - iconSize) / 2), iconSize,
                          {.color = palette::kBlack});
  painter.setFont(font);
  painter.setPen(kDiscordLabel.color);
  painter.drawText(QRectF(left + iconSize + kMetrics.discordIconGap, 0, labelWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, kDiscordText);
}

EarlyAccessAlert::EarlyAccessAlert(QWidget* parent)
    : DialogPanel(kMetrics.earlyAccessWidth, kMetrics.earlyAccessHeight, parent) {
  setObjectName("earlyAccessAlert");
  auto* close = new widgets::CloseIconWidget(this);
  close->setObjectName("earlyAccessClose");
  close->setCursor(Qt::PointingHandCursor);
  // The icon is not in the column layout, so it is placed by hand, with the same inset from the
  // top and the right edge.
  close->move(width() - kMetrics.earlyAccessCloseInset - close->width(), kMetrics.earlyAccessCloseInset);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMetrics.earlyAccessSidePadding, 0, kMetrics.earlyAccessSidePadding, 0);
  column->setSpacing(0);
  column->addStretch(1);
  QLabel* title = widgets::styledLabel(QStringLiteral("Get Early Access"), widgets::kDialogTitle, this);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(kMetrics.earlyAccessGap);
  QLabel* text =
      widgets::styledLabel(QStringLiteral("Join our official Discord for early access releases and community."),
                           widgets::kSecondaryText, this);
  text->setAlignment(Qt::AlignHCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(kMetrics.earlyAccessGap);
  auto* discord = new DiscordButton(this);
  connect(discord, &DiscordButton::clicked, this, [] {
    // The link is fetched at click time; when there is none, the click does nothing.
    if (const std::optional<std::string> link = communityInviteUrl()) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(*link), QUrl::StrictMode));
    }
  });
  column->addWidget(discord, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // Widgets created later stack above earlier siblings, so the icon is raised again to stay
  // clickable above the column's content.
  close->raise();
}

EarlyAccessAlert* showEarlyAccessAlert(QWidget* context) {
  auto* alert = new EarlyAccessAlert;
  widgets::OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

LoginView::LoginView(const GlobalStore& global, AccountStore& accounts, QWidget* parent)
    : QWidget(parent), accounts_(accounts) {
  setObjectName("LoginView");
  // The controllers hold the typed text and are children of the screen, so they live as long as it
  // does. The boxes edit them; enableLogin and login read from them, not from the boxes.
  email_ = new widgets::TextController({}, this);
  password_ = new widgets::TextController({}, this);

  QWidget* body = widgets::filledBody(palette::kPanel);

  auto* column = new QWidget(body);
  column->setFixedWidth(kMetrics.columnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  const QColor faded = QColor::fromRgba(palette::kWhite60);
  const Locale& locale = global.locale();
  QLabel* title = widgets::styledLabel(i18n(locale, "title"), {24, 500, Qt::white}, column);
  title->setObjectName("title");
  layout->addWidget(title);
  auto* remind = new QWidget(column);
  auto* remindRow = new QHBoxLayout(remind);
  remindRow->setContentsMargins(0, kMetrics.remindTop, 0, 0);
  remindRow->setSpacing(0);
  QLabel* remindText = widgets::styledLabel(i18n(locale, "remind"), {16, 400, faded}, remind);
  remindText->setObjectName("remind");
  remindRow->addWidget(remindText);
  auto* joinNow = new widgets::MouseEventListener(
      widgets::styledLabel(" Join now", {16, 400, QColor::fromRgba(palette::kAmber)}, nullptr), remind);
  connect(joinNow, &widgets::MouseEventListener::clicked, this, [] {
    GAEvent::custom("click_join_now").send();
    openWebsite(signUpQuery().toStdString());
  });
  joinNow->setObjectName("joinNow");
  joinNow->setCursor(Qt::PointingHandCursor);
  remindRow->addWidget(joinNow);
  remindRow->addStretch();
  layout->addWidget(remind);

  layout->addWidget(spacer(kMetrics.remindToEmail, column));
  emailBox_ = new widgets::InputBox(email_, "Email Address",
                                    {.width = kMetrics.columnWidth, .height = kMetrics.boxHeight}, column);
  emailBox_->setObjectName("emailInput");
  layout->addWidget(emailBox_);
  layout->addWidget(spacer(kMetrics.emailToPassword, column));
  passwordBox_ = new widgets::PasswordInputBox(password_, "Password",
                                               {.width = kMetrics.columnWidth, .height = kMetrics.boxHeight}, column);
  passwordBox_->setObjectName("passwordInput");
  layout->addWidget(passwordBox_);
  layout->addWidget(spacer(kMetrics.passwordToOptions, column));

  auto* options = new QWidget(column);
  auto* optionsRow = new QHBoxLayout(options);
  optionsRow->setContentsMargins(0, 0, 0, 0);
  optionsRow->setSpacing(0);
  auto* remember = new widgets::CheckBox(i18n(locale, "remember"), {.value = accounts_.rememberMe()}, options);
  // The handler flips the stored value instead of reading the box. That keeps the two in step
  // because the box starts from the same stored value and each change is one flip.
  connect(remember, &widgets::CheckBox::changed, this, [this] { accounts_.setRememberMe(!accounts_.rememberMe()); });
  remember->setObjectName("rememberMe");
  optionsRow->addWidget(remember);
  optionsRow->addSpacing(kMetrics.rememberToForgot);
  auto* forgot = new HoverWidget(
      "Forgot password?", false, 14, 400, [] { openWebsite("/forgot"); }, options);
  forgot->setObjectName("forgotPassword");
  optionsRow->addWidget(forgot);
  optionsRow->addStretch();
  layout->addWidget(options);

  layout->addWidget(spacer(kMetrics.optionsToLogIn, column));
  // The press asks the screen, not the button's last shown state.
  submit_ = new SubmitButton(
      kMetrics.columnWidth, kMetrics.boxHeight, "Log In",
      [this] {
        // The same check guards the Enter key in eventFilter, so neither way can start a second
        // sign-in while one is running.
        if (enableLogin()) login();
      },
      column);
  submit_->setObjectName("loginButton");
  layout->addWidget(submit_);
  layout->addWidget(spacer(kMetrics.logInToTerms, column));

  auto* terms = new QWidget(column);
  auto* termsRow = new QHBoxLayout(terms);
  termsRow->setContentsMargins(0, 0, 0, 0);
  termsRow->setSpacing(0);
  termsRow->addStretch();
  auto* tos = new HoverWidget(
      "Terms of Service", true, 12, 400, [] { openWebsite("/tos"); }, terms);
  tos->setObjectName("termsOfService");
  termsRow->addWidget(tos);
  termsRow->addWidget(widgets::styledLabel(" and ", {12, 400, faded}, terms));
  auto* privacy = new HoverWidget(
      "Privacy Policy", true, 12, 400, [] { openWebsite("/privacy"); }, terms);
  privacy->setObjectName("privacyPolicy");
  termsRow->addWidget(privacy);
  termsRow->addWidget(widgets::styledLabel(".", {12, 400, faded}, terms));
  termsRow->addStretch();
  layout->addWidget(terms);

  // Equal stretches above and below keep the fixed-width column in the middle when the window is
  // resized.
  auto* centring = new QVBoxLayout(body);
  centring->addStretch();
  centring->addWidget(column, 0, Qt::AlignHCenter);
  centring->addStretch();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new widgets::SingleBodyTitleBar(body, palette::kPanel));

  GAEvent::custom("page_loaded", {{"page_name", "login"}}).send();
  // These handlers call refresh, which uses both boxes and the button, so they are connected only
  // after all three exist.
  connect(password_, &widgets::TextController::changed, this, [this] { refresh(); });
  connect(email_, &widgets::TextController::changed, this, [this] {
    // An emptied box keeps the last verdict, and the button goes off with it.
    if (!email_->text().isEmpty()) emailInvalid_ = !email_->text().contains('@');
    refresh();
  });
  // The filter sits on the application so that Enter works whichever child has the focus. Qt drops
  // it by itself when the screen is destroyed.
  qApp->installEventFilter(this);
  refresh();
}

bool LoginView::enableLogin() const {
  // The empty e-mail needs its own test, because emailInvalid_ starts false and is not updated for
  // an empty box.
  return !loggingIn_ && !emailInvalid_ && !password_->text().isEmpty() && !email_->text().isEmpty();
}

// Derives what the controls show from loggingIn_, emailInvalid_ and the texts. Call it after
// changing either flag, or the boxes and the button keep showing the old state.
void LoginView::refresh() {
  emailBox_->setError(emailInvalid_);
  emailBox_->field()->setReadOnly(loggingIn_);
  passwordBox_->field()->setReadOnly(loggingIn_);
  submit_->setActive(enableLogin());
}

bool LoginView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && isVisible()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The application filter also sees objects that are not widgets, such as the native window
    // object; the cast gives null for those and they pass through. Keys in a widget outside this
    // screen, such as another window, pass as well.
    auto* target = qobject_cast<QWidget*>(watched);
    const bool inside = target != nullptr && (target == this || isAncestorOf(target));
    if (inside && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
      if (enableLogin()) login();
      // Enter is swallowed even when the form is not ready, so no focused child acts on it.
      // Auto-repeat is let through, so holding the key down does not submit again after a quick
      // failure.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LoginView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window is sized on the first show only; hiding and showing the screen again leaves the
  // user's size alone.
  if (windowSized_) return;
  windowSized_ = true;
  // Runs from the event loop after the show event has been handled. With the screen as context
  // object, the call is dropped if the screen is destroyed first.
  QTimer::singleShot(0, this, [this] { engine::window_frame::present(window(), kMetrics.window); });
}

void LoginView::login() {
  // Set before the coroutine starts, so enableLogin is already false for any further press or
  // Enter.
  loggingIn_ = true;
  refresh();
  QPointer<LoginView> self(this);
  // The texts are copied now; what is sent does not depend on the text boxes or on the screen
  // still existing.
  std::string email = email_->text().toStdString();
  std::string password = password_->text().toStdString();
  engine::async::guarded(
      [&accounts = accounts_, self, email, password] { return signInFrom(accounts, self, email, password); });
}

// Static, with all it needs passed in, so no hidden this pointer is used after the wait. The
// strings and the weak pointer are parameters by value and live in the coroutine's own frame; the
// store is a reference and must outlive the call.
QCoro::Task<void> LoginView::signInFrom(AccountStore& accounts, QPointer<LoginView> self, std::string email,
                                        std::string password) {
  // Built apart from the co_await: g++ 12 mishandles braced temporaries inside it.
  std::map<std::string, std::string> credentials;
  credentials.emplace("email", std::move(email));
  credentials.emplace("password", std::move(password));
  const LoginError answer = co_await accounts.onLogin(std::move(credentials));
  // The screen may be gone by now (the sign-in switched pages, or the user logged out).
  if (self.isNull() || answer == LoginError::non) co_return;
  if (answer == LoginError::invalidAccount) {
    widgets::Toast::toast(self, "Wrong email address or password.", widgets::NotificationType::warning, 285);
  } else if (answer == LoginError::timeout) {
    widgets::Toast::toast(self, "Connect timeout, please retry again.", widgets::NotificationType::warning, 300);
  } else if (answer == LoginError::noAuthorization) {
    showEarlyAccessAlert(self);
  } else {
    widgets::Toast::toast(self, "Internal error.", widgets::NotificationType::warning, 160);
  }
  // Reached after each kind of failure. The typed texts are kept, so the user can correct them and
  // try again at once.
  self->loggingIn_ = false;
  self->refresh();
}

}  // namespace dorvel::account
