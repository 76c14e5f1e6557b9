#pragma once

// The two "Space Info" dialogs of a version: the edit dialog saves and stays open; the publish
// dialog saves, closes and hands over to the publish flow. Both hold one form: name, maximum
// players, the screenshot grid (a picked picture is checked, converted and uploaded with a
// visible progress; one screenshot is the featured one) and the description.
//
//   showEditSpaceInfoAlert(this, store, record, [page] { if (page) page->reload(); },
//                          storeScreenShotServices(store));
//   showPublishSpaceInfoAlert(this, store, version, mainVersion, onPublish, onChanged,
//                             storeScreenShotServices(store));

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/screenshot/screenshot_upload.h"
#include "dorvel/view/main_view/space_view/max_players.h"
#include "dorvel/view/main_view/space_view/screen_shot_entity.h"
#include "dorvel/view/main_view/space_view/screen_shots_view.h"
#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialog_panel.h"

namespace dorvel::widgets {
class TextController;
}  // namespace dorvel::widgets

namespace dorvel::main_view {

class MainPageStore;

// What the screenshot grid asks of the rest of the program.
struct ScreenShotServices {
  std::function<QCoro::Task<std::optional<screenshot::UploadedPicture>>(QString,
                                                                        std::shared_ptr<screenshot::UploadProgress>)>
      uploadFiles;
  // The native file dialog (modal); "" when nothing was chosen.
  std::function<QString()> pickFile;
};

// The main store's uploadFiles and the desktop's file dialog.
ScreenShotServices storeScreenShotServices(MainPageStore& store);

// The form and its save, shared by both dialogs.
class SpaceInfoView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  enum class Kind { edit, publish };
  struct Callbacks {
    std::function<void()> onSaved;    // edit: after each successful save
    std::function<void()> onChanged;  // publish: first after the successful save
    std::function<void()> onPublish;  // publish: last
  };

  // `store` saves the information.
  SpaceInfoView(Kind kind, MainPageStore& store, GameRecord source, GameRecord mainVersion, Callbacks callbacks,
                ScreenShotServices services, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  // The enabling rule of "Save" and "Publish".
  bool enableSave() const;
  widgets::TextController* name() const { return name_; }
  widgets::TextController* description() const { return description_; }
  widgets::TextController* maxPlayers() const { return maxPlayersText_; }
  MaxPlayers* maxPlayersControl() const { return maxPlayersControl_; }
  ScreenShots& screenShots() { return screenShots_; }
  ScreenShotsView* grid() const { return grid_; }
  widgets::ConfirmButton* saveButton() const { return save_; }

  // The three address lists of a save: the featured entry first, the others in grid order.
  struct SavedUrls {
    std::vector<std::string> defaultUrls;
    std::vector<std::string> desktopUrls;
    std::vector<std::string> mobileUrls;
  };
  SavedUrls savedUrls() const;

  // Checks, adds and uploads one picked picture; returns at once.
  void addScreenShotsEntity(QString path);
  // Removes that entry (never others by a matching address) and keeps one featured.
  void deleteScreenShot(const ScreenShotRef& entity);
  // Presses "Save" or "Publish".
  void save();
  // Brings what follows the list up to date: the button state and the grid's cells.
  void rebuild();

 private:
  static QCoro::Task<> saveInfo(QPointer<SpaceInfoView> view, MainPageStore& store, Kind kind, GameRecord source,
                                GameRecord mainVersion, Callbacks callbacks, std::string name, std::string description,
                                int maxPlayers, SavedUrls urls);
  // The picture's check, then its upload; the path travels in `entity`. Nothing is shown once
  // the dialog is gone.
  static QCoro::Task<> checkAndUpload(QPointer<SpaceInfoView> view, ScreenShotRef entity, ScreenShotServices services);

  Kind kind_;
  MainPageStore& store_;
  GameRecord source_;
  GameRecord mainVersion_;
  Callbacks callbacks_;
  ScreenShotServices services_;
  widgets::TextController* name_;
  widgets::TextController* description_;
  widgets::TextController* maxPlayersText_;
  MaxPlayers* maxPlayersControl_ = nullptr;
  ScreenShots screenShots_;
  ScreenShotsView* grid_ = nullptr;
  widgets::ConfirmButton* save_ = nullptr;
};

// Writes what was saved into `game` in place.
void changeGameInfo(Game& game, const std::string& name, const std::string& description, double maxPlayers,
                    const SpaceInfoView::SavedUrls& urls);

SpaceInfoView* showEditSpaceInfoAlert(QWidget* context, MainPageStore& store, GameRecord game,
                                      std::function<void()> onSaved, ScreenShotServices services);
SpaceInfoView* showPublishSpaceInfoAlert(QWidget* context, MainPageStore& store, GameRecord version,
                                         GameRecord mainVersion, std::function<void()> onPublish,
                                         std::function<void()> onChanged, ScreenShotServices services);

}  // namespace dorvel::main_view
