#pragma once

// The game detail page: one space with its pictures, description and creator, and "Play", which
// starts the game launcher on it. The space is the one of MainPageStore::pageData(), set by a card
// of the play page or by the share landing page. The page is made anew at every rebuild of the main
// view's page area and then fetches the space again.

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/page_stores.h"
#include "engine/store/load_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace dorvel::main_view {

class GameDetailMainView;

class GameDetailView : public QWidget {
  Q_OBJECT
 public:
  explicit GameDetailView(PageStores stores, QWidget* parent = nullptr);

  bool loading() const { return load_.loading(); }
  bool success() const { return !load_.failed(); }
  // The content while the page shows it.
  GameDetailMainView* content() const { return content_; }
  // "Reload" of the failure view: fetches again with the same record.
  void reload();

 private:
  void fetch();
  static QCoro::Task<void> applyFetch(QPointer<GameDetailView> self, QCoro::Task<std::optional<GameDetail>> answer,
                                      engine::store::LoadTicket ticket);
  void showState();

  MainPageStore& store_;
  engine::store::LoadState<GameDetail> load_;
  QVBoxLayout* column_;
  QPointer<QWidget> body_;
  QPointer<GameDetailMainView> content_;
};

class InnerProfileView;

// The loaded content: back, title, carousel with its strip, description and the creator panel.
class GameDetailMainView : public QWidget {
  Q_OBJECT
 public:
  GameDetailMainView(MainPageStore& store, GameDetail detail, QWidget* parent = nullptr);

  int selectedIndex() const { return selected_; }
  bool isDraft() const { return draft_; }
  void selectGame(int index);
  void preGame(int index) { selectGame(index - 1); }
  void nextGame(int index) { selectGame(index + 1); }
  double calculateWidth() const;
  double calculateThumbnailWidth() const;
  InnerProfileView* profilePanel() const { return panel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();

  GameDetail detail_;
  bool draft_;
  int selected_ = 0;
  std::vector<std::string> urls_;
  QPointer<QWidget> row_;
  InnerProfileView* panel_ = nullptr;
};

// The creator panel: avatar, nickname, counts, last update, "Play" and, for a published space, share.
class InnerProfileView : public QWidget {
  Q_OBJECT
 public:
  InnerProfileView(MainPageStore& store, const GameDetail& detail, bool draft, QWidget* parent = nullptr);

  bool launching() const { return launching_; }
  // "Play": starts the game launcher unless a start of this panel is under way or it runs already.
  void play();
  // Puts the space's web link on the clipboard.
  void share();

 private:
  static QCoro::Task<void> launch(QPointer<InnerProfileView> self, QCoro::Task<bool> started);

  MainPageStore& store_;
  Game game_;
  bool draft_;
  bool launching_ = false;
};

// The landing page of a share link: it shows nothing and, once made, turns itself into the game
// detail page of the link's record without a second history entry.
class ShareGameView : public QWidget {
  Q_OBJECT
 public:
  explicit ShareGameView(MainPageStore& store, QWidget* parent = nullptr);
};

}  // namespace dorvel::main_view
