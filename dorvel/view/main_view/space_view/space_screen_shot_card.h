#pragma once

// The 152 x 73 cell of one screenshot of the space information dialog, following its entry in the
// dialog's list: the picture (the picked file, or the address), the upload's progress while the
// entry uploads, the "Featured" ribbon of the featured entry; under the pointer the delete and
// "Set as featured" controls, which hand the entry to the callbacks.
//
//   auto* card = new SpaceScreenShotCard(entity, setFeatured, remove, grid);

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

#include "dorvel/view/main_view/space_view/screen_shot_entity.h"
#include "dorvel/widgets/screenshot_card.h"
#include "engine/store/event_stream.h"

namespace dorvel::main_view {

class SpaceScreenShotCard : public widgets::ScreenshotCard {
  Q_OBJECT
 public:
  SpaceScreenShotCard(ScreenShotRef entity, std::function<void(const ScreenShotRef&)> onSetFeatured,
                      std::function<void(const ScreenShotRef&)> onDelete, QWidget* parent = nullptr);

  const ScreenShotRef& entity() const { return entity_; }
  // Follows the entity after its upload ended or its featured mark changed; repaints only then.
  void sync();

 private:
  static QCoro::Task<> loadPicture(QPointer<SpaceScreenShotCard> card, QString localPath, std::string url);

  ScreenShotRef entity_;
  engine::store::EventSubscription progressSubscription_;
  // The entity's state as last drawn.
  bool shownUploading_;
  bool shownFeatured_;
};

}  // namespace dorvel::main_view
