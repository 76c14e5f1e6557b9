#pragma once

// One screenshot of the space information dialog as the dialog's list holds it, from the pick
// (uploading, with its progress feed) or from the record, and the size of the cell that shows one.
//
//   auto entity = std::make_shared<ScreenShotEntity>();
//   entity->localPath = pickedPath;

#include <QSize>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "dorvel/screenshot/screenshot_upload.h"

namespace dorvel::main_view {

// One screenshot as a dialog holds it; the dialog's list owns the entries.
struct ScreenShotEntity {
  bool isFeatured = false;
  std::string defaultUrl;  // 1440 x 648; "" while uploading
  std::string desktopUrl;  // 720 x 324
  std::string mobileUrl;   // 360 x 162
  bool isUploading = false;
  QString localPath;  // the picked file; "" for screenshots that came with the record
  std::shared_ptr<screenshot::UploadProgress> progress;  // only while uploading
};
using ScreenShotRef = std::shared_ptr<ScreenShotEntity>;
using ScreenShots = std::vector<ScreenShotRef>;

inline constexpr int kMaxScreenShots = 10;

// A cell of the grid, the add tile's too: the picture at its bottom left, room for the delete
// control at its top right.
inline constexpr int kScreenShotCellWidth = 152;
inline constexpr int kScreenShotCellHeight = 73;
inline constexpr QSize kScreenShotPicture{140, 63};

}  // namespace dorvel::main_view
