/*
 * Builds the callbacks the feedback dialog works with: a send or an upload is appended to a list
 * and stays pending until the test completes its outcome, while a pick is answered at once from a
 * queue. The callbacks keep a plain pointer to the fake, so it must outlive each call the dialog
 * can make.
 */
#include "tests/view/main_view/view/fake_feedback_services.h"

namespace vellix::test {
namespace {

// Adapts the engine's future to a QCoro task; taken by value, the future lives in the coroutine's
// frame for the whole wait.
QCoro::Task<std::optional<dorvel::screenshot::UploadedPicture>> awaitUpload(
    engine::async::Future<std::optional<dorvel::screenshot::UploadedPicture>> outcome) {
  co_return co_await outcome;
}

QCoro::Task<bool> awaitSend(engine::async::Future<bool> outcome) { co_return co_await outcome; }

}  // namespace

dorvel::main_view::FeedbackServices FakeFeedbackServices::services() {
  return dorvel::main_view::FeedbackServices{
      [this](std::string category, std::string message, std::vector<std::string> screenshots) {
        auto send = std::make_shared<Sent>(Sent{std::move(category), std::move(message), std::move(screenshots), {}});
        sent.push_back(send);
        return awaitSend(send->outcome.future());
      },
      [this](QString path, std::shared_ptr<dorvel::screenshot::UploadProgress> progress) {
        auto upload = std::make_shared<Upload>(Upload{std::move(path), std::move(progress), {}});
        uploads.push_back(upload);
        return awaitUpload(upload->outcome.future());
      },
      [this] {
        ++picks;
        if (pickAnswers.empty()) return QString();
        QString answer = pickAnswers.front();
        pickAnswers.pop_front();
        return answer;
      },
  };
}

dorvel::screenshot::UploadedPicture uploadedAs(const std::string& name) {
  const std::string base = "https://media.test/" + name;
  return {base + "-default.png", base + "-desktop.png", base + "-mobile.png"};
}

}  // namespace vellix::test
