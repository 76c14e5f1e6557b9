#pragma once

#include <optional>
#include <string>
#include <string_view>

// The remembered sign-in session and the per-user first-synchronisation flag. The user id and the
// flags live in the preferences (SharedPreference); the access token lives only in the Secret
// Service (libsecret). When no Secret Service is reachable, or its keyring is locked, there is no
// session: the token reads as none and is never written anywhere else.
//
// Calls block briefly on D-Bus; use them on the UI loop like the preferences.
namespace dorvel::session {

// Stores the token in the Secret Service, then the user id in the preferences, replacing what was
// there. False (and nothing stored) when the token is not valid (isValidAccessToken) or the
// Secret Service cannot store it; false too when the user id could not be written.
bool persistSession(const std::string& userId, const std::string& accessToken);

// The remembered token, or none: none without a stored user id, without a usable Secret Service,
// or for a token that is not valid. A token that earlier versions kept in the plain
// preferences is moved into the Secret Service (and out of the preferences) and answered.
std::optional<std::string> recoverSession();

// The user id stored with the remembered session, or none.
std::optional<std::string> storedUserId();
// Deletes the user id, the token in the Secret Service and any token still in the preferences;
// missing entries are no error.
void removeSession();

// A usable access token: non-empty and printable ASCII (0x20-0x7E). gRPC aborts the process on
// metadata outside that range, so any other token is treated as invalid.
bool isValidAccessToken(std::string_view token);

bool hasUserMurmelInitialized(const std::string& userId);
void markUserMurmelInitialized(const std::string& userId);
// The next connection synchronises the user's chat data from the start again, as after a first
// sign-in (their local chat database had to start empty).
void clearUserMurmelInitialized(const std::string& userId);

}  // namespace dorvel::session
