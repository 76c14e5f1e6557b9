/*
 * Converts a picture, sends its versions to the media store and hands back the addresses they are
 * read from. Each version goes through the same two steps in turn: ask the gateway for a pair of
 * addresses, then PUT the file to the presigned one. A running byte count is carried from one
 * transfer to the next, so that separate uploads report as a single progress.
 */
#include "dorvel/screenshot/screenshot_upload.h"

#include <QUuid>

#include <array>
#include <system_error>

#include "dorvel/screenshot/image_converter.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/wrapper.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/application.pb.h"
#include "korvan/src/backend_client.h"

namespace dorvel::screenshot {
namespace {

// Removes the converted files when the upload ends, however it ends.
struct ConvertedFilesRemover {
  std::filesystem::path folder;
  ~ConvertedFilesRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

QCoro::Task<Wrapper<GetMediaPresignedUrlReply>> askForUploadAddress() {
  GetMediaPresignedUrlArgs args;
  args.set_filename(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".png");
  co_return co_await korvan::backendClient()
      ->getMediaPresignedUrl(std::move(args))
      .withTimeout(korvan::gatewayCallBound())
      .withError();
}

engine::store::ActionTask<std::optional<UploadedPicture>> uploadPicture(QString path,
                                                                        std::shared_ptr<UploadProgress> progress) {
  const std::optional<ConvertedPicture> picture = co_await convertImageV2(path);
  if (!picture) co_return std::nullopt;
  // Lives in the coroutine frame, so its destructor runs at every co_return below; it has to be
  // declared before the first step that can fail.
  const ConvertedFilesRemover remover{picture->folder};

  std::array<std::uintmax_t, kPictureVersions.size()> sizes{};
  double totalBytes = 0;
  // All sizes are needed before the first transfer, because their sum divides every fraction. With
  // files of 600, 300 and 100 bytes, the second transfer starts from 600 / 1000 and ends at 0.9.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::error_code error;
    sizes[i] = std::filesystem::file_size(picture->files[i], error);
    if (error) co_return std::nullopt;
    totalBytes += static_cast<double>(sizes[i]);
  }

  std::array<std::string, kPictureVersions.size()> urls;
  double bytesDone = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const Wrapper<GetMediaPresignedUrlReply> reply = co_await askForUploadAddress();
    if (reply.error) {
      log("Get uploadContentUrl failed: code=" + escapeForLog(*reply.error, 200));
      co_return std::nullopt;
    }
    // The reply's success flag is not read: the addresses decide.
    if (reply.value->url().empty()) {
      log("Get uploadContentUrl failed: code=no picture address");
      co_return std::nullopt;
    }
    const bool uploaded =
        co_await uploadFileV2(reply.value->presignedurl(), totalBytes, bytesDone, picture->files[i], progress);
    if (!uploaded) co_return std::nullopt;
    bytesDone += static_cast<double>(sizes[i]);
    // Not the address the file was sent to: this one is for reading the picture, and it was
    // checked to be non-empty before the transfer.
    urls[i] = reply.value->url();
  }
  co_return UploadedPicture{urls[0], urls[1], urls[2]};
}

}  // namespace

QCoro::Task<std::optional<UploadedPicture>> uploadFiles(main_view::MainPageStore& store, QString path,
                                                        std::shared_ptr<UploadProgress> progress) {
  return store.uploadFilesAction().run(uploadPicture(std::move(path), std::move(progress)));
}

}  // namespace dorvel::screenshot
