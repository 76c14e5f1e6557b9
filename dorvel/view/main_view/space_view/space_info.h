#pragma once

// The two "Space Info" dialogs of a version: the edit dialog saves and stays open; the publish
// dialog saves, closes and hands over to the publish flow. Both hold one form: name, maximum
// players, the screenshot grid (a picked picture is checked, converted and uploaded with a
// visible progress; one screenshot is the featured one) and the description.
//
//   showEditSpaceInfoAlert(this, record, [page] { if (page) page->reload(); });
//   showPublishSpaceInfoAlert(this, version, mainVersion, onPublish, onChanged);

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QPolygonF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/screenshot/screenshot_upload.h"
#include "dorvel/view/main_view/space_view/space_dialogs.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"
#include "engine/store/event_stream.h"

class QHBoxLayout;
class QVBoxLayout;

namespace dorvel::widgets {
class TextController;
class TextField;
}  // namespace dorvel::widgets

namespace dorvel::main_view {

// One screenshot as a dialog holds it; the dialog's list owns the entries.
struct ScreenShotEntity {
  bool isFeatured = false;
  std::string defaultUrl;  // 1440 x 648; "" while uploading
  std::string desktopUrl;  // 720 x 324
  std::string mobileUrl;   // 360 x 162
  bool isUploading = false;
  QString localPath;  // the picked file; "" for screenshots that came with the record
  std::shared_ptr<screenshot::UploadProgress> progress;  // only while uploading
};
using ScreenShotRef = std::shared_ptr<ScreenShotEntity>;
using ScreenShots = std::vector<ScreenShotRef>;

// What the screenshot grid asks of the rest of the program.
struct ScreenShotServices {
  std::function<QCoro::Task<std::optional<screenshot::UploadedPicture>>(QString,
                                                                        std::shared_ptr<screenshot::UploadProgress>)>
      uploadFiles;
  // The native file dialog (modal); "" when nothing was chosen.
  std::function<QString()> pickFile;
};

// The main store's uploadFiles and the desktop's file dialog.
ScreenShotServices storeScreenShotServices();

inline constexpr int kMaxScreenShots = 10;

// The grid's rows for `count` entries: row 1 holds entries 0..3 (after the add tile), row 2
// entries 4..8, row 3 the rest. Indices into the list.
std::vector<std::vector<int>> screenShotRows(int count);
// 73, 146 or 219.
int screenShotGridHeight(int count);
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

// The grid over the dialog's list (the same list object).
class ScreenShotsView : public QWidget {
  Q_OBJECT
 public:
  ScreenShotsView(ScreenShots& screenShots, std::function<void(const ScreenShotRef&)> onDelete,
                  std::function<void(QString)> onAdd, std::function<QString()> pickFile, QWidget* parent = nullptr);

  // Makes `entity` the only featured one and redraws the cards whose mark changed.
  void setThumbnail(const ScreenShotRef& entity);
  // Brings the cells in line with the list: a new entry gets a cell, a gone one loses its own, the
  // others keep theirs, repainted only when their entry changed and moved only when their place did.
  void refresh();
  // In list order.
  const std::vector<SpaceScreenShotCard*>& cards() const { return cards_; }
  NewScreenShotCard* addTile() const { return addTile_; }

 private:
  // Appends a row: the first holds the required mark and the add tile before its cards.
  void addRow();
  // Puts each card into its row and place, touching only the rows whose cards changed.
  void placeCards();

  ScreenShots& screenShots_;
  std::function<void(const ScreenShotRef&)> onDelete_;
  std::function<void(QString)> onAdd_;
  std::function<QString()> pickFile_;
  NewScreenShotCard* addTile_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<QHBoxLayout*> rowLayouts_;
  std::vector<SpaceScreenShotCard*> cards_;
};

// The maximum players field between its two step buttons.
class MaxPlayers : public QWidget {
  Q_OBJECT
 public:
  MaxPlayers(widgets::TextController* text, int initialNumber, QWidget* parent = nullptr);

  // The field read as a whole number, or the initial number while it is empty.
  int getCurrentNumber() const;
  widgets::HoverControl* decreaseButton() const { return decrease_; }
  widgets::HoverControl* increaseButton() const { return increase_; }
  widgets::TextField* field() const { return field_; }
  // What leaving the field does: empty gives the initial number, below 2 gives "2", above 30 "30".
  void clampOnLeave();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  widgets::TextController* text_;
  int initialNumber_;
  widgets::TextField* field_;
  widgets::HoverControl* decrease_;
  widgets::HoverControl* increase_;
};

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

  SpaceInfoView(Kind kind, GameRecord source, GameRecord mainVersion, Callbacks callbacks,
                ScreenShotServices services = storeScreenShotServices(), QWidget* parent = nullptr);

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
  static QCoro::Task<> saveInfo(QPointer<SpaceInfoView> view, Kind kind, GameRecord source, GameRecord mainVersion,
                                Callbacks callbacks, std::string name, std::string description, int maxPlayers,
                                SavedUrls urls);
  // The picture's check, then its upload; the path travels in `entity`. Nothing is shown once
  // the dialog is gone.
  static QCoro::Task<> checkAndUpload(QPointer<SpaceInfoView> view, ScreenShotRef entity,
                                      ScreenShotServices services);

  Kind kind_;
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

SpaceInfoView* showEditSpaceInfoAlert(QWidget* context, GameRecord game, std::function<void()> onSaved,
                                      ScreenShotServices services = storeScreenShotServices());
SpaceInfoView* showPublishSpaceInfoAlert(QWidget* context, GameRecord version, GameRecord mainVersion,
                                         std::function<void()> onPublish, std::function<void()> onChanged,
                                         ScreenShotServices services = storeScreenShotServices());

}  // namespace dorvel::main_view
