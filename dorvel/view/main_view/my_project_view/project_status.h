#pragma once

// The status of a space as its cards show it, and the badge in a card's top-right corner.

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <string>

#include "dorvel/styles/icons.h"

namespace dorvel::main_view {

enum class ProjectStatus { Draft, Published, Deprecated, Rejected };

// "DRAFT", "PUBLISHED" and "DEPRECATED", compared exactly; every other text is Rejected.
ProjectStatus projectStatusOf(const std::string& status);

struct ProjectBadge {
  QString label;
  const styles::ColoredIcons* icon;
  int width;
};

ProjectBadge projectBadgeOf(ProjectStatus status);

// The picture of a space without one: the application's default image covering `size`, its top
// corners rounded like a card's picture; none when the assets do not hold it.
const QPixmap* defaultSpacePicture(QSize size);

// Paints the badge with its top-right corner at `topRight`.
void paintProjectBadge(QPainter& painter, QPointF topRight, ProjectStatus status);

// The badge as a widget of its own size.
class ProjectStateView : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectStateView(ProjectStatus status, QWidget* parent = nullptr);
  ProjectStatus status() const { return status_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ProjectStatus status_;
};

}  // namespace dorvel::main_view
