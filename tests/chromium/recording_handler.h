#pragma once

#include <QSize>

#include <memory>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"

namespace chromium::test {

// A browser's handler of the test's own, in place of the plugin's: it lets the page's context menu
// open or not, as told, and records what the kit tells it.
class RecordingHandler : public kit::BrowserHandler {
 public:
  explicit RecordingHandler(bool allowsContextMenu, QSize view = QSize(320, 200))
      : allowsContextMenu_(allowsContextMenu), view_(view) {}

  kit::Rect viewRect() const override { return {0, 0, view_.width(), view_.height()}; }
  float deviceScaleFactor() const override { return 1.0f; }
  void onPaint(kit::PaintElement, const uint8_t*, int, int, int, const std::vector<kit::Rect>&) override { ++frames; }
  void onPopupShow(bool) override {}
  void onPopupSize(const kit::Rect&) override {}
  void onCursorChange(Qt::CursorShape) override {}
  bool onBeforeContextMenu() override {
    ++contextMenuQuestions;
    return allowsContextMenu_;
  }
  void onAfterCreated(std::shared_ptr<kit::Browser> made) override { browser = std::move(made); }
  void onBeforeClose() override { closed = true; }
  void onLoadEnd() override { ++loadEnds; }
  void onPageMessage(const std::string&, bool, const std::string&, const std::string&) override {}

  std::shared_ptr<kit::Browser> browser;
  int frames = 0;
  int loadEnds = 0;
  int contextMenuQuestions = 0;
  bool closed = false;

 private:
  bool allowsContextMenu_;
  QSize view_;
};

}  // namespace chromium::test
