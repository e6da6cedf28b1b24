// SPDX-License-Identifier: MIT
// zorvel-screenshots DIR: pictures of the window on each tab and of its two dialogs, taken
// from the same widgets the program shows (run it under a real X server, e.g. xvfb-run).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "app/AboutDlg.h"
#include "app/FileExistsDlg.h"
#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelDlg.h"
#include "app/window/Artwork.h"
#include "driver/FiscalDriver.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/qt/QtHost.h"

namespace {

void Settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

bool Save(QWidget* w, const QString& path) {
  Settle();
  bool ok = w->grab().save(path);
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Zorvel");
  if (argc < 2) {
    std::fputs("usage: zorvel-screenshots DIR\n", stderr);
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) return 1;
  std::string why;
  platform::automation::Runtime::Initialize(&why);
  driver::FiscalDriver driver;
  if (!driver.Create(&why))
    std::fprintf(stderr, "no driver (%s); the window runs without\n", why.c_str());

  platform::dialogs::qt::QtHost host(&app::window::DrawResource);
  bool ok = true;
  {
    app::CZorvelDlg dlg(driver, app::DefaultAccessPassword().value);
    QDialog* w = host.Open(dlg);
    if (driver.IsCreated()) {
      // Switched on, with the register's state in the journal, as a user sees it at work.
      dlg.Click(app::res::IDC_DEVICE_ON);
      dlg.Click(app::res::IDC_KKM_STATE);
    }
    ok &= Save(w, dir.filePath("main-journal.png"));
    auto* tabs = qobject_cast<QTabWidget*>(
        platform::dialogs::qt::QtHost::Widget(w, app::res::IDC_PAGE_TABS));
    if (tabs) tabs->setCurrentIndex(1);
    ok &= Save(w, dir.filePath("main-parameters.png"));
    {
      app::CAboutDlg about(driver);
      ok &= Save(host.Open(about), dir.filePath("about.png"));
      host.Close(about);
    }
    {
      app::CFileExistsDlg exists;
      ok &= Save(host.Open(exists), dir.filePath("file-exists.png"));
      host.Close(exists);
    }
    host.Close(dlg);
  }
  driver.Release();
  return ok ? 0 : 1;
}
