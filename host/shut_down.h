#pragma once

namespace host {

// The host's steps at quit, on the UI thread while the application object still exists: the
// browser kit shuts down first (its views closed, its work drained), then the application's readers
// of pipe 0 (studio) and pipe 1 (game launcher) are stopped, each once. Without libzyn in the
// process the pipes are left alone.
void shutDown();

}  // namespace host
