// SPDX-License-Identifier: MIT
// zorvel-render-icon DIR SIZE...: writes the program's icon, drawn by the same code as the
// window's own, to DIR/zorvel-SIZE.png for each size, for the desktop's icon theme.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "app/Resource.h"
#include "app/window/Artwork.h"

int main(int argc, char** argv) {
  // Drawing needs no screen; the build machine may have none.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  if (argc < 3) {
    std::fputs("usage: zorvel-render-icon DIR SIZE...\n", stderr);
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) {
    std::fprintf(stderr, "zorvel-render-icon: cannot make %s\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    long size = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "zorvel-render-icon: bad size %s\n", argv[i]);
      return 2;
    }
    QPixmap pm = app::window::DrawResource(app::res::IDR_MAINFRAME,
                                           QSize(static_cast<int>(size), static_cast<int>(size)));
    QString path = dir.filePath(QStringLiteral("zorvel-%1.png").arg(size));
    if (pm.isNull() || !pm.save(path, "PNG")) {
      std::fprintf(stderr, "zorvel-render-icon: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
