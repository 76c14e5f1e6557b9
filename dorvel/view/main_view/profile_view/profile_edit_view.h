#pragma once

// The editor of the signed-in user's profile: presence, nickname, username and biography. Save
// sends what differs (the presence to the chat service, the rest through the main store) and
// returns to the display on success; the back button returns without saving.

#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/input_boxes.h"
#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace dorvel::main_view {

enum class ChangeUserInfoError;

// A presence choice: the amber ring, with a dot in it when selected, then the presence's dot and label.
class PresenceRadio : public widgets::HoverControl {
  Q_OBJECT
 public:
  PresenceRadio(bool selected, QRgb dotColor, QString label, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  QRgb dotColor_;
  QString label_;
};

class ProfileEditView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNicknameLength = 30;
  static constexpr int kUsernameLength = 15;
  static constexpr int kAboutLength = 200;

  ProfileEditView(PageStores stores, std::function<void()> onEdit, QWidget* parent = nullptr);

  Murmel::UserStateType state() const { return state_; }
  bool idle() const { return idle_; }
  // Both names hold something besides blanks and no save is running.
  bool enableSave() const;
  widgets::TextController* nickname() const { return nickname_; }
  widgets::TextController* username() const { return username_; }
  widgets::TextController* about() const { return about_; }
  // The presence radios' choice; nothing is sent until Save.
  void choose(Murmel::UserStateType state);
  void save();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  static QCoro::Task<void> applySave(QPointer<ProfileEditView> self, QCoro::Task<ChangeUserInfoError> answer);

  PageStores stores_;
  std::function<void()> onEdit_;
  Murmel::UserStateType state_;
  bool idle_ = true;
  widgets::TextController* nickname_;
  widgets::TextController* username_;
  widgets::TextController* about_;
  PresenceRadio* online_ = nullptr;
  PresenceRadio* offline_ = nullptr;
  widgets::SingleLineInputBox* nicknameBox_ = nullptr;
  widgets::SingleLineInputBox* usernameBox_ = nullptr;
  widgets::MultiLineInputBox* aboutBox_ = nullptr;
  QLabel* nicknameEmpty_ = nullptr;
  QLabel* usernameEmpty_ = nullptr;
  widgets::ConfirmButton* saveButton_ = nullptr;
};

}  // namespace dorvel::main_view
