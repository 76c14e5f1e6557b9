#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

namespace vellix::test {

// Takes, for its lifetime, the addresses of `scheme` that the program hands to the system browser
// (QDesktopServices::openUrl), so a test can read them instead of a browser opening.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  explicit OpenedUrls(QString scheme = QStringLiteral("https"));
  ~OpenedUrls() override;
  OpenedUrls(const OpenedUrls&) = delete;
  OpenedUrls& operator=(const OpenedUrls&) = delete;

  const std::vector<QUrl>& urls() const { return urls_; }

 public slots:
  void open(const QUrl& url);

 private:
  QString scheme_;
  std::vector<QUrl> urls_;
};

}  // namespace vellix::test
