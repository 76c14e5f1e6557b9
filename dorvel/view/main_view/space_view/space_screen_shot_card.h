#pragma once

// The 152 x 73 cell of one screenshot of the space information dialog: the picture (the picked
// file, or the address), while uploading a veil over the part not yet sent and the percentage,
// afterwards the "Featured" ribbon or, under the pointer, the delete and "Set as featured" controls.
//
//   auto* card = new SpaceScreenShotCard(entity, setFeatured, remove, grid);

#include <QImage>
#include <QPointer>
#include <QPolygonF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

#include "dorvel/view/main_view/space_view/screen_shot_entity.h"
#include "dorvel/widgets/buttons.h"
#include "engine/store/event_stream.h"

namespace dorvel::main_view {

// The ribbon band of a featured thumbnail `width` wide.
QPolygonF featureClipper(double width);
// "42.5%" for 0.425.
QString progressText(double fraction);

// The 152 x 73 cell of one screenshot.
class SpaceScreenShotCard : public widgets::HoverControl {
  Q_OBJECT
 public:
  SpaceScreenShotCard(ScreenShotRef entity, std::function<void(const ScreenShotRef&)> onSetFeatured,
                 std::function<void(const ScreenShotRef&)> onDelete, QWidget* parent = nullptr);

  const ScreenShotRef& entity() const { return entity_; }
  double progress() const { return progress_; }
  // Height of the veil over the part not yet sent.
  double veilHeight() const { return (1 - progress_) * 63; }
  QWidget* deleteControl() const { return delete_; }
  QWidget* featureBar() const { return featureBar_; }
  // Follows the entity after its upload ended or its featured mark changed; repaints only then.
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> loadPicture(QPointer<SpaceScreenShotCard> card, QString localPath, std::string url);
  void showHoverControls();

  ScreenShotRef entity_;
  engine::store::EventSubscription progressSubscription_;
  // The entity's state as last drawn.
  bool shownUploading_;
  bool shownFeatured_;
  double progress_ = 0;
  QImage picture_;
  widgets::HoverControl* delete_ = nullptr;
  widgets::HoverControl* featureBar_ = nullptr;
};

}  // namespace dorvel::main_view
