// quorral-gui: the converter window.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstring>

#include "app/dlg_name.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorral"));
  TdlgName window;
  window.show();
  // --screenshot FILE: draw the window into a PNG and quit (to check the layout without a desktop)
  if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0) {
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
      std::fprintf(stderr, "quorral-gui: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  return app.exec();
}
