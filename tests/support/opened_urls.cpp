/*
 * Registers itself with QDesktopServices as the handler of one scheme, collects each address it is
 * handed, and unregisters when destroyed.
 */
#include "tests/support/opened_urls.h"

#include <QDesktopServices>

namespace vellix::test {

OpenedUrls::OpenedUrls(QString scheme) : scheme_(std::move(scheme)) {
  QDesktopServices::setUrlHandler(scheme_, this, "open");
}

OpenedUrls::~OpenedUrls() { QDesktopServices::unsetUrlHandler(scheme_); }

void OpenedUrls::open(const QUrl& url) { urls_.push_back(url); }

}  // namespace vellix::test
