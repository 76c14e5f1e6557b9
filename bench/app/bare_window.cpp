// The floor of the start-up measure: a bare frameless Qt Widgets window, 600 x 500, shown from the
// event loop's first turn. Like the program, it writes a line ("shown") to a file (the first
// argument) just before it shows the window, and then waits to be ended. Any further arguments are
// shared libraries it opens before it makes its window, so the floor can also carry the loading of
// the libraries the program's start-up cannot do without.

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <dlfcn.h>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 2;
  const QString marker = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (::dlopen(argv[i], RTLD_LAZY | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "vellix_bare_window: %s\n", ::dlerror());
      return 3;
    }
  }
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setMinimumSize(600, 500);
  window.resize(600, 500);
  QTimer::singleShot(0, &window, [&window, marker] {
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write("shown\n");
    file.close();
    window.show();
  });
  return QApplication::exec();
}
