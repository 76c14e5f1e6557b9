#pragma once

// The feedback dialog of the main window, opened from the user menu of the left column: a message
// of up to 1000 characters, up to three screenshots uploaded while the dialog is open, the kind
// (suggestion or bug) and "Send".
//
//   showFeedbackAlert(window(), storeFeedbackServices(store));  // the store's actions, the native picker
//   showFeedbackAlert(window(), testServices);                   // tests answer in their place

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/screenshot/screenshot_upload.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/screenshot_card.h"
#include "engine/store/event_stream.h"

namespace dorvel::main_view {

class MainPageStore;

enum class FeedbackType { bug, suggest };

// "BUG" or "SUGGESTION", as the gateway takes them.
std::string toCategory(FeedbackType type);

// What the dialog asks of the rest of the program.
struct FeedbackServices {
  // MainPageStore.feedback: category, message, screenshot addresses; true when it was taken.
  std::function<QCoro::Task<bool>(std::string, std::string, std::vector<std::string>)> sendFeedback;
  // MainPageStore's uploadFiles action.
  std::function<QCoro::Task<std::optional<screenshot::UploadedPicture>>(QString,
                                                                        std::shared_ptr<screenshot::UploadProgress>)>
      uploadFiles;
  // The native file dialog (modal); the empty text when nothing was chosen.
  std::function<QString()> pickFile;
  // Runs as the dialog closes itself (its close control, a successful send): over the tutorial page
  // the store's turns the browser's input on again. None does nothing.
  std::function<void()> closing;
  // Whether the session the dialog opened in goes on: once it has ended, an upload or a send that
  // ends changes nothing more. The store's compares the session's tickets; none: it goes on.
  std::function<bool()> inSession;
};

// The main store's feedback and upload actions, the desktop's file dialog, the tutorial browser's
// input on closing and the session signed in now; `store` outlives the dialog and its work.
FeedbackServices storeFeedbackServices(MainPageStore& store);

// One screenshot of the dialog, from the pick until it is removed.
struct FeedbackScreenshot {
  std::string url;  // "" until its upload succeeded
  bool isUploading = true;
  QString localPath;
  std::shared_ptr<screenshot::UploadProgress> progress;  // while uploading
};

// The 100 x 100 cell of one screenshot: the picture in an 89 x 89 frame at the bottom left; while
// uploading a veil over the part not yet sent and the percentage; afterwards a delete control at
// the top right while the pointer is over the cell.
class ScreenShotCard : public widgets::ScreenshotCard {
  Q_OBJECT
 public:
  ScreenShotCard(std::shared_ptr<FeedbackScreenshot> entity,
                 std::function<void(const std::shared_ptr<FeedbackScreenshot>&)> onDelete, QWidget* parent = nullptr);

  const std::shared_ptr<FeedbackScreenshot>& entity() const { return entity_; }
  // Takes the entity's state anew (its upload ended).
  void refresh();

 private:
  std::shared_ptr<FeedbackScreenshot> entity_;
  std::function<void(const std::shared_ptr<FeedbackScreenshot>&)> onDelete_;
  engine::store::EventSubscription progressSubscription_;
  bool listening_ = false;
};

// The dashed "Add picture" cell.
class AddPictureCard : public widgets::HoverControl {
  Q_OBJECT
 public:
  explicit AddPictureCard(QWidget* parent = nullptr);
};

// A radio mark and its label.
class TypeWidget : public widgets::HoverControl {
  Q_OBJECT
 public:
  TypeWidget(QString label, bool selected, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool selected_;
};

class FeedbackView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  explicit FeedbackView(FeedbackServices services, QWidget* parent = nullptr);

  // A message of 1 to 1000 UTF-16 code units, and no send under way.
  bool enableSend() const;
  bool sending() const { return sending_; }
  FeedbackType type() const { return type_; }
  widgets::TextController* message() const { return message_; }
  const std::vector<std::shared_ptr<FeedbackScreenshot>>& screenshots() const { return screenshots_; }

 private:
  static QCoro::Task<> addScreenshot(QPointer<FeedbackView> view);
  static QCoro::Task<> send(QPointer<FeedbackView> view);
  void chooseType(FeedbackType type);
  void removeScreenshot(const std::shared_ptr<FeedbackScreenshot>& entity);
  void rebuildCards();
  void refreshSend();

  FeedbackServices services_;
  bool sending_ = false;
  FeedbackType type_ = FeedbackType::suggest;
  widgets::TextController* message_;
  std::vector<std::shared_ptr<FeedbackScreenshot>> screenshots_;
  QWidget* cards_ = nullptr;
  std::vector<ScreenShotCard*> cardWidgets_;
  TypeWidget* suggestion_ = nullptr;
  TypeWidget* bug_ = nullptr;
  widgets::ConfirmButton* sendButton_ = nullptr;
};

// Opens the dialog over a half-transparent black barrier in the window of `context`; a click
// outside does not close it.
FeedbackView* showFeedbackAlert(QWidget* context, FeedbackServices services);

}  // namespace dorvel::main_view
