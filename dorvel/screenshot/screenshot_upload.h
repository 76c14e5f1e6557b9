#pragma once

// A picked picture converted to the three versions and uploaded, one version after the other, each
// to a presigned address the gateway hands out under a random name:
//
//   auto progress = std::make_shared<screenshot::UploadProgress>("uploadProgress");
//   std::optional<screenshot::UploadedPicture> picture = co_await screenshot::uploadFiles(store, path, progress);
//   if (picture) use(picture->defaultUrl);

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "dorvel/screenshot/file_uploader.h"

namespace dorvel::main_view {
class MainPageStore;
}  // namespace dorvel::main_view

namespace dorvel::screenshot {

// Where the three versions are read from once uploaded.
struct UploadedPicture {
  std::string defaultUrl;
  std::string desktopUrl;
  std::string mobileUrl;
};

// The action "_MainPageStore.uploadFiles" of `store`: converts `path` (convertImageV2) and
// uploads default, desktop and mobile in that order; each asks the gateway for a presigned address
// (GetMediaPresignedUrl, "<random UUID>.png", bounded by the gateway call bound) and PUTs the file
// there (uploadFileV2), with `progress` rising over the bytes of all three files to 1. The first
// failure ends the upload: nothing more is asked or sent, and the answer is none. A gateway failure,
// or a reply without the address the picture is read from, is logged as
// "Get uploadContentUrl failed: code=<error>". The converted files are removed when the upload
// ends, whatever its outcome. `store` outlives the task.
QCoro::Task<std::optional<UploadedPicture>> uploadFiles(main_view::MainPageStore& store, QString path,
                                                        std::shared_ptr<UploadProgress> progress);

}  // namespace dorvel::screenshot
