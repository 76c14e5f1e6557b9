#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QThread>
#include <cstdlib>

#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

// "jpg,png" becomes "Files (*.jpg *.png)".
QString nameFilter(const char* extensions) {
  QStringList patterns;
  for (const QString& extension : QString::fromUtf8(extensions).split(',', Qt::SkipEmptyParts)) {
    patterns << QStringLiteral("*.") + extension.trimmed();
  }
  return patterns.isEmpty() ? QString() : QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

}  // namespace

extern "C" char* zyn_desktop_modal_open_file(const char* title, const char* filter) {
  if (const char* answer = std::getenv("VELLIX_TEST_OPEN_FILE_ANSWER")) return zyn_internal::copyText(answer);
  // A dialog needs the widget application and its thread; anywhere else nothing can be chosen.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return zyn_internal::copyText("");
  }
  QFileDialog dialog(nullptr, QString::fromUtf8(title != nullptr ? title : ""), QString(),
                     nameFilter(filter != nullptr ? filter : ""));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return zyn_internal::copyText("");
  // Even in this mode the name box takes several quoted names ("a.png" "b.png"); the caller gets one
  // file or none, never the first of several.
  const QStringList chosen = dialog.selectedFiles();
  return zyn_internal::copyText(chosen.size() == 1 ? chosen.first().toUtf8().toStdString() : "");
}
