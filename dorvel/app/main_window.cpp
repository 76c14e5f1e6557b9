/*
 * MainWindow hands its base class two functions, one that reads the shown value from the store and
 * one that makes the page for it, and listens for the end of a session to clear what lies over the
 * window. EnvironmentBanner puts a widget in a layout without margins and floats a Ribbon above
 * it, outside that layout. getWrapFn picks by environment name whether a view gets the banner or
 * stays as it is.
 */
#include "dorvel/app/main_window.h"

#include "dorvel/view/account_view/account_store.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace dorvel {

namespace {

// The ribbon of a corner banner: 40 px from the corner along both edges, 12 px wide at the base.
constexpr double kRibbonOffset = 40;
constexpr double kRibbonHeight = 12;
constexpr double kRibbonSpan = 120;
constexpr double kBannerTextPixels = 10.2;
constexpr QRgb kBannerColor = 0xA0B71C1C;
constexpr QRgb kShadowColor = 0x7F000000;

class Ribbon : public QWidget {
 public:
  Ribbon(QString message, QWidget* parent) : QWidget(parent), message_(std::move(message)) {
    setObjectName("banner");
    // The widget is a 120 px square but paints only a diagonal strip, so clicks have to pass
    // through to the controls beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(static_cast<int>(kRibbonSpan), static_cast<int>(kRibbonSpan));
    // 10.2 logical pixels: a pixel size is whole, so the size is given in points at this DPI.
    QFont font(widgets::kFontFamily);
    // At 96 DPI this gives 10.2 * 72 / 96 = 7.65 points.
    font.setPointSizeF(kBannerTextPixels * 72.0 / logicalDpiY());
    font.setBold(true);
    setFont(font);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A strip across the corner at 45 degrees whose centre line passes `kRibbonOffset` from it.
    const double centre = kRibbonOffset / std::sqrt(2.0);
    painter.translate(centre, centre);
    painter.rotate(-45);
    // Local (0, 0) now lies at about (28.3, 28.3), and the strip is symmetric about it, so centred
    // text lands in the middle of the visible part. The strip's ends run past the widget's edges
    // and are cut there.
    const QRectF strip(-kRibbonSpan, -kRibbonHeight / 2, 2 * kRibbonSpan, kRibbonHeight);
    // The shift is in rotated coordinates, so the shadow sticks out 1 px on the side away from the
    // corner. fromRgba keeps the alpha byte, which QColor(QRgb) would drop.
    painter.fillRect(strip.translated(0, 1), QColor::fromRgba(kShadowColor));
    painter.fillRect(strip, QColor::fromRgba(kBannerColor));
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(strip, Qt::AlignCenter, message_.toUpper());
  }

 private:
  QString message_;
};

}  // namespace

MainWindow::MainWindow(const GlobalStore& global, account::AccountStore& accounts, RootPages pages, QWidget* parent)
    : engine::store::ObserverWidget(
          std::function<Current()>([&global] { return global.current(); }),
          std::function<QWidget*(const Current&)>([pages = std::move(pages)](const Current& current) -> QWidget* {
            // Stays null when no case matches; that, or an empty function in RootPages, gives no
            // page instead of a bad_function_call.
            const std::function<QWidget*()>* make = nullptr;
            switch (current) {
              case Current::loading: make = &pages.loading; break;
              case Current::account: make = &pages.account; break;
              case Current::main: make = &pages.main; break;
              case Current::update: make = &pages.update; break;
            }
            return (make != nullptr && *make) ? (*make)() : nullptr;
          }),
          parent, "MainWindow") {
  setObjectName("MainWindow");
  signedOut_ = accounts.signedOut().listen([this](account::SignOut how) {
    // Closing comes first, or it would take the kicked-out alert down as well.
    widgets::closeMenusAndDialogs(this);
    if (how == account::SignOut::kickedOut) widgets::showKickedOutAlert(this, [] {});
  });
}

EnvironmentBanner::EnvironmentBanner(QString message, QWidget* child, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), child_(child) {
  setObjectName("EnvironmentBanner");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the child a child of this widget, so the banner deletes it.
  layout->addWidget(child_);
  ribbon_ = new Ribbon(message_, this);
  ribbon_->move(0, 0);
  ribbon_->raise();
}

void EnvironmentBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ribbon_->raise();
}

WrapFn getWrapFn(const std::string& environment) {
  QString message;
  if (environment == "staging") message = "STG";
  if (environment == "integration") message = "INTG";
  if (message.isEmpty()) return [](QWidget* view) { return view; };
  return [message](QWidget* view) -> QWidget* { return new EnvironmentBanner(message, view); };
}

}  // namespace dorvel
