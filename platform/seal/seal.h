#pragma once

#include <stdint.h>

// libseal: tells whether a seal.json file is genuine.
//
// A sealed file is UTF-8 JSON whose last member carries an Ed25519 signature:
//
//   <message>,"seal":"<signature>"}
//
// where <signature> is the 64-byte signature in standard base64 (88 characters, "==" padded,
// canonical) and the file ends right after the closing brace: no whitespace, no line break. The
// signature covers <message>, every byte of the file before `,"seal":"`. The check works on the
// bytes alone, before anything is parsed as JSON; the application's JSON parser simply ignores
// the "seal" member. The public key is fixed when libseal is built.

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when `data` holds `length` bytes of a file sealed with the trusted key; zero for any
// other content, for NULL data and for a negative length. Reads no byte outside data[0, length).
// Thread-safe.
__attribute__((visibility("default"))) int32_t seal_verify(const uint8_t* data, int32_t length);

#ifdef __cplusplus
}
#endif
