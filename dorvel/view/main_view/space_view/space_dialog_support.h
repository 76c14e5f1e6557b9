#pragma once

// What the small dialogs of a space's versions share: the record they work on, their width, how
// they open and close, and the publish flow's end when one of them goes unanswered. Each dialog
// opens over a fully transparent barrier that a click outside does not close; every button first
// closes its dialog and then calls its callback once, so whatever the callback shows lands on the
// page, not on the dialog.
//
//   openSpaceDialog(this, new ReplaceDraftView([card] { if (card) card->backUp(); }));

#include <QString>

#include <functional>
#include <memory>

#include "korvan/src/game.pb.h"

class QWidget;

namespace dorvel::main_view {

class MainPageStore;

// A version record that a page and its dialogs share: a change made through one (a new share id,
// saved information) is seen by the others.
using GameRecord = std::shared_ptr<Game>;

inline constexpr int kSpaceDialogWidth = 460;

// The version's name in straight double quotes.
QString quotedName(const Game& game);

// Opens `panel` as a modal dialog of the window of `context` over a fully transparent barrier.
void openSpaceDialog(QWidget* context, QWidget* panel);

// Closes the dialog holding `inside`, then runs `then` (if any): the dialog is gone before the
// callback starts.
void closeThen(QWidget* inside, const std::function<void()>& then);

// A dialog of the publish flow that goes away without any of its buttons pressed (its window
// closed, a logout) ends the flow: `store`'s `publishing` is cleared.
void clearPublishingUnlessAnswered(QWidget* dialog, MainPageStore& store);

}  // namespace dorvel::main_view
