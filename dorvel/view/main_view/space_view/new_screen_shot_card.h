#pragma once

// The dashed add tile of the screenshot grid: a click asks for a picture through `pickFile` and
// hands its path to `onAdd`; an eleventh screenshot is refused with a toast.
//
//   auto* tile = new NewScreenShotCard(screenShots, addPicked, services.pickFile);

#include <QString>

#include <functional>

#include "dorvel/view/main_view/space_view/screen_shot_entity.h"
#include "dorvel/widgets/buttons.h"

namespace dorvel::main_view {

// The dashed add tile; refuses an eleventh screenshot.
class NewScreenShotCard : public widgets::HoverControl {
  Q_OBJECT
 public:
  NewScreenShotCard(const ScreenShots& screenShots, std::function<void(QString)> onAdd,
                    std::function<QString()> pickFile, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void add();

  const ScreenShots& screenShots_;
  std::function<void(QString)> onAdd_;
  std::function<QString()> pickFile_;
};

}  // namespace dorvel::main_view
