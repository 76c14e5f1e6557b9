#pragma once

// The round share button of the version cards and of the game detail page's creator panel. It
// draws itself and its hover state only; the caller connects `clicked` to what sharing does.
//
//   auto* share = new ShareIcon;
//   connect(share, &ShareIcon::clicked, this, [this] { copyShareLink(); });

#include "dorvel/widgets/buttons.h"

namespace dorvel::widgets {

class ShareIcon : public HoverControl {
  Q_OBJECT
 public:
  static constexpr int kSize = 40;

  explicit ShareIcon(QWidget* parent = nullptr);

  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorvel::widgets
