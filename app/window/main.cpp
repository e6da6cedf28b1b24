// zorvel: the main window on the screen.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ZorvelApp.h"
#include "app/Resource.h"
#include "app/Settings.h"
#include "app/window/Artwork.h"
#include "platform/dialogs/qt/QtHost.h"

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(signalPipe[1], &byte, 1);  // async-signal-safe; a full pipe is fine
  (void)ignored;
}

// SIGTERM, SIGINT and SIGHUP end the program the way "Выход" does, so that the device is
// switched off on the way out: the dialogs on top are cancelled first (a question thus gets
// No), then the main window. A report being taken is stopped as the stop question's Yes
// would, without asking; a short request is let finish.
void CloseOnTerminationSignals(platform::dialogs::qt::QtHost& host) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  auto* closer = new QTimer(qApp);
  closer->setInterval(100);
  QObject::connect(closer, &QTimer::timeout, [&host] {
    QWidget* top = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(top);
    if (!dialog) return;  // the window is not up yet
    // The main window goes only once no request runs; what a request opened goes at once.
    if (host.Busy() && !dialog->parentWidget()) return;
    dialog->reject();
  });
  QObject::connect(notifier, &QSocketNotifier::activated, [closer, &host] {
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (host.CanStop()) host.RequestStop();
    closer->start();
  });
}

}  // namespace

int main(int argc, char** argv) {
  app::KeepSecretsOutOfCoreDumps();  // before anything holds the password
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Zorvel");
  QApplication::setWindowIcon(QIcon(app::window::DrawResource(app::res::IDR_MAINFRAME, {48, 48})));
  platform::dialogs::qt::QtHost host(&app::window::DrawResource);
  CloseOnTerminationSignals(host);
  app::CZorvelApp application(host);
  application.onWarning = [](const std::string& text) {
    std::fputs(("zorvel: " + text + "\n").c_str(), stderr);
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return application.Run(args);
}
