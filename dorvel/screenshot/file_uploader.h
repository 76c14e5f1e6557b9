#pragma once

// Sending one file to the media store through a presigned address that the gateway named.
//
//   auto progress = std::make_shared<screenshot::UploadProgress>("uploadProgress");
//   auto subscription = progress->listen([](double fraction) { ... });
//   bool uploaded = co_await screenshot::uploadFileV2(presignedUrl, total, before, file, progress);

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/store/event_stream.h"

namespace dorvel::screenshot {

// Fractions (0 to 1) of the bytes of an upload sent so far; published on the UI loop.
using UploadProgress = engine::store::EventStream<double>;

// True for an absolute https address with a host: the only kind an upload is sent to.
bool isUploadAddress(const std::string& url);

// PUTs `file` to `presignedUrl` as "application/octet-stream" with its length, streamed from the
// disk in chunks on a worker thread. After each chunk `progress` gets (bytes of this file sent +
// `bytesBefore`) / `totalBytes`; when chunks outrun the UI loop the loop gets the latest fraction,
// so the values rise and the last one is always delivered, before the task ends. True when the
// answer's status is exactly 200. Anything else, an address that is not https, an unreadable file,
// a refused certificate or a transfer that moves nothing for VELLIX_UPLOAD_STALL_MS (30 s) answers false after "upload error <reason>" on
// standard output; the address is never written anywhere. TLS is verified against the system roots
// or, outside a release build, the bundle VELLIX_CA_FILE names.
QCoro::Task<bool> uploadFileV2(std::string presignedUrl, double totalBytes, double bytesBefore,
                               std::filesystem::path file, std::shared_ptr<UploadProgress> progress);

}  // namespace dorvel::screenshot
