#pragma once

// The observable-store layer: atoms and observable fields and collections (state), typed event
// streams (one-off events), named actions (also asynchronous), reactions and views that rebuild
// when what they read changes.

#include "engine/store/action.h"
#include "engine/store/atom.h"
#include "engine/store/event_stream.h"
#include "engine/store/observable.h"
#include "engine/store/observer.h"
#include "engine/store/reaction.h"
