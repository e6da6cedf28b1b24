// zorvel: the main window on the screen.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ZorvelApp.h"
#include "app/Resource.h"
#include "app/window/Artwork.h"
#include "platform/dialogs/qt/QtHost.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Zorvel");
  QApplication::setWindowIcon(QIcon(app::window::DrawResource(app::res::IDR_MAINFRAME, {48, 48})));
  platform::dialogs::qt::QtHost host(&app::window::DrawResource);
  app::CZorvelApp application(host);
  application.onWarning = [](const std::string& text) {
    std::fputs(("zorvel: " + text + "\n").c_str(), stderr);
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return application.Run(args);
}
