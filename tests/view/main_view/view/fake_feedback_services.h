#pragma once

// Services for the feedback dialog that the test answers by hand: every pick, upload and send waits
// until the test says how it ends.

#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/view/main_view/view/feedback_view.h"
#include "engine/async/completer.h"

namespace vellix::test {

class FakeFeedbackServices {
 public:
  struct Upload {
    QString path;
    std::shared_ptr<dorvel::screenshot::UploadProgress> progress;
    engine::async::Completer<std::optional<dorvel::screenshot::UploadedPicture>> outcome;
  };
  struct Sent {
    std::string category;
    std::string message;
    std::vector<std::string> screenshots;
    engine::async::Completer<bool> outcome;
  };

  // The answers of the next picks, in order; a pick with none left answers "" (cancelled).
  std::deque<QString> pickAnswers;
  int picks = 0;
  std::vector<std::shared_ptr<Upload>> uploads;
  std::vector<std::shared_ptr<Sent>> sent;

  dorvel::main_view::FeedbackServices services();
};

// Ends an upload with the three addresses "https://media.test/<name>-default.png" and so on.
dorvel::screenshot::UploadedPicture uploadedAs(const std::string& name);

}  // namespace vellix::test
