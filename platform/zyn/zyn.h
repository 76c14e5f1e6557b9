#pragma once

// libzyn: the native SDK's C interface. Every function is thread-safe. Texts are zero-terminated
// UTF-8; texts passed in are only read during the call; texts returned are never NULL and are
// handed back with zyn_release.
//
// Context keys read by zyn_initialize:
//   "zyn.pipes.beta.host"        "true": this process creates the pipes; otherwise it connects to them
//   "zyn.pipes.beta.amount"      number of pipes, numbered from 0 (default 1)
//   "zyn.pipes.beta.<i>.name"    set by a host to each pipe's name; read by a client to connect
//   "zyn.pipes.beta.<i>.connected" set by a client to "true" or "false" after connecting
//   "zyn.pipes.id.range.begin", "zyn.pipes.id.range.end"  range of zyn_next_id, end excluded
//   "zyn.crash.log_file_path"    where the crash handler writes a crash report
// Pipes are Unix domain sockets (one message per packet) in a folder only this user can enter;
// a peer running as another user is refused and leaves the accepted peer in place. A host serves one
// peer per pipe: a new connection of this user replaces the one before it. Calling zyn_initialize
// again replaces the pipes (readers of the old ones are stopped). A client's zyn_inhale answers 0 at
// once when it is not connected.

#include <stdint.h>

#define ZYN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*zyn_receive_callback)(void* data, uint32_t length);
typedef void (*zyn_download_completed_callback)(void* handle, const char* url);
typedef void (*zyn_cursor_scan_callback)(void* cursor, const char* url, const char* path, uint64_t size,
                                         uint64_t start);

ZYN_EXPORT void zyn_initialize(void);
ZYN_EXPORT void zyn_context_set(const char* key, const char* value);
// The value of `key`, or the empty text when the key is unknown.
ZYN_EXPORT char* zyn_context_get(const char* key);
ZYN_EXPORT void zyn_release(void* text);
ZYN_EXPORT int32_t zyn_next_id(void);

// Blocks reading `pipe` (one thread at a time), calling `callback` on this thread for each message.
// Answers 0 when the peer went away (call again to wait for the next one) and non-zero once
// zyn_stop_inhale was called for the pipe, or when the pipe does not exist.
ZYN_EXPORT int32_t zyn_inhale(int32_t pipe, zyn_receive_callback callback);
// For reading `pipe` from an event loop instead: a descriptor that polls readable whenever the pipe
// has something for zyn_inhale_ready (a message, a new peer, a peer gone, the stop), or -1 when the
// pipe does not exist or cannot be read. It closes when zyn_initialize replaces the pipes: stop
// watching it first.
ZYN_EXPORT int32_t zyn_inhale_descriptor(int32_t pipe);
// Does without blocking one step of what zyn_inhale does, for what is ready now: admits a new peer,
// lets a departed one go, or hands one message to `callback` on this thread. While more waits the
// descriptor stays readable, so an event loop reads a burst a message per turn. Answers 0 while the
// pipe is open and non-zero once zyn_stop_inhale was called for it (stop watching the descriptor,
// which stays readable), or when the pipe does not exist. A pipe is read this way or by zyn_inhale,
// not both; a callback may call it again (from a nested event loop).
ZYN_EXPORT int32_t zyn_inhale_ready(int32_t pipe, zyn_receive_callback callback);
// For an event loop that watches the connected peer's socket itself, beside zyn_inhale_descriptor,
// so that a message wakes it straight from the socket, with no wait on the pipe's descriptor: that
// socket (it polls readable for a message or when the peer went away), or -1 when no peer is
// connected. From the first call on, zyn_inhale_descriptor turns readable for the stop and
// newcomers only, and the messages are read by zyn_inhale_peer_ready; zyn_inhale is not used for
// the pipe. Ask again after every step of either kind: a step that admits a peer or lets one go
// changes the answer, and the socket of a peer let go is closed when the step returns (as it is
// when zyn_initialize replaces the pipes: stop watching it first).
ZYN_EXPORT int32_t zyn_inhale_peer_descriptor(int32_t pipe);
// Does without blocking the step of zyn_inhale_ready for the peer's socket alone: hands the messages
// waiting there (up to 64; the socket stays readable while more wait) to `callback` on this thread,
// in order, and lets the peer go when it went away. Answers as zyn_inhale_ready.
ZYN_EXPORT int32_t zyn_inhale_peer_ready(int32_t pipe, zyn_receive_callback callback);
// Makes a blocked (or later) zyn_inhale of `pipe` answer non-zero; a stopped pipe stays stopped. A
// host's socket file is removed at once (the connected peer stays connected until the pipe goes).
ZYN_EXPORT void zyn_stop_inhale(int32_t pipe);
// Sends one message without blocking. Messages to a connected peer all arrive, in order: those that
// find its socket full wait in the pipe's queue for a sender thread. A message is dropped only when
// no peer is connected, or with a line on standard error when it is larger than a socket takes as
// one message (the system's send buffer, 208 KiB by default); a peer that leaves 64 MiB waiting
// unread is disconnected, with a line on standard error.
ZYN_EXPORT void zyn_exhale(int32_t pipe, const void* data, int32_t size);
// Sends one message on a named channel ("tolv_to_launcher" is pipe 1); unknown channels drop it.
ZYN_EXPORT void zyn_push(const char* channel, const void* data, int32_t size);

// A modal dialog choosing one file; the empty text when nothing was chosen. `filter` is a comma
// separated list of extensions ("jpg,png"). The environment variable VELLIX_TEST_OPEN_FILE_ANSWER,
// when set, is answered instead of showing the dialog (tests).
ZYN_EXPORT char* zyn_desktop_modal_open_file(const char* title, const char* filter);

// Downloads. Sizes and offsets cross as two 32-bit halves (low, high).
ZYN_EXPORT void* zyn_new_download_handle(void);
ZYN_EXPORT void zyn_add_download_item(void* handle, const char* url, const char* path, int32_t sizeLow,
                                      int32_t sizeHigh, int32_t startLow, int32_t startHigh);
ZYN_EXPORT void zyn_set_download_item_completed_task(void* handle, zyn_download_completed_callback callback);
// Blocks until every item finished, one failed for good, or zyn_stop_download was called; answers a
// cursor over the unfinished items, each with the offset its file has reached.
ZYN_EXPORT void* zyn_start_download(void* handle);
ZYN_EXPORT int32_t zyn_cursor_move_next(void* cursor);
ZYN_EXPORT void zyn_cursor_scan(void* cursor, zyn_cursor_scan_callback callback);
ZYN_EXPORT void zyn_cursor_close(void* cursor);
// Bytes written so far by the current or last run of `handle`.
ZYN_EXPORT void zyn_get_download_finished(void* handle, uint64_t* finished);
ZYN_EXPORT void zyn_stop_download(void* handle, int32_t reason);
// "reason": "0" when the run finished everything, the stop reason when it was stopped, "1" when an
// item failed; "error": the first failure, "<file>: <why>" (empty when none). A file is written
// where its item says, made 0600 when new; a link, folder or FIFO in its place is removed first.
ZYN_EXPORT char* zyn_get_extra_data(void* handle, const char* key);

#ifdef __cplusplus
}
#endif
